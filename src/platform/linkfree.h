// A file named by a path that others may have had a hand in (the work file
// a journal names): reached from "/" one directory at a time without
// following any link, checked on its descriptor, and removed from the
// directory that was opened, never by its name again.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "platform/file.h"
#include "platform/fsinfo.h"
#include "platform/outcome.h"

namespace platform {

// The directory holding the absolute `path`, open for reading in `dir`, and
// the file's name in it. Every directory on the way is opened O_NOFOLLOW
// from the one before: a symbolic link on the way fails with ELOOP, a file
// that is no directory with ENOTDIR, a missing one with ENOENT.
Outcome OpenParentWithoutLinks(const std::string& path, File& dir, std::string& name);

// openat(2) of `name` in `dir` with `flags` and O_NOFOLLOW: a link in its
// place fails with ELOOP.
Outcome OpenInDir(const File& dir, const std::string& name, int flags, File& f);

// Whether the open file is a regular file with one link, owned by `owner`,
// and the file `recorded` (SameFile: its device may have changed since).
bool IsTheFile(const File& f, uid_t owner, const FileIdentity& recorded);

// Removes `name` from `dir` when it still names the file `dev`, `ino`
// (not followed if a link), then flushes the directory. Code 5 when the
// name leads elsewhere; a name already gone is no failure.
Outcome RemoveFromDir(const File& dir, const std::string& name, uint64_t dev, uint64_t ino);

}  // namespace platform
