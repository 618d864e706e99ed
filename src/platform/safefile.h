// Files named by a user that the run must not be led astray by: the -t
// work file, and the log's name once its file is locked.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "platform/file.h"
#include "platform/outcome.h"

namespace platform {

// How OpenNamedWork came by the file.
enum class WorkOrigin { None, Created, Reused };

// Opens the work file named `path` for reading and writing, locked for the
// run (LockForRun) on the returned descriptor. A new file is created with
// O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600. An existing one is used only when
// it is a regular file, not a link, with one name, owned by `owner`, empty,
// and not locked by another run; otherwise 5 (33 when locked) and `f`
// stays closed. `origin` says whether the run created the file and so may
// delete it; a file that another run locked first is never the caller's.
Outcome OpenNamedWork(const std::string& path, uid_t owner, File& f, WorkOrigin& origin);

// Whether `path` still leads (links followed) to the open file `f`: false
// after a rotation, a rename over it or its deletion.
bool PathNames(const std::string& path, const File& f);
// The same against the file's identity taken before: no call on the file
// itself, so that nothing looks at it between its size and its emptying.
bool PathNames(const std::string& path, uint64_t dev, uint64_t ino);

}  // namespace platform
