// Files named by a user that the run must not be led astray by: the -t
// work file, and the log's name once its file is locked.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "platform/file.h"
#include "platform/identity.h"
#include "platform/outcome.h"

namespace platform {

// How OpenNamedWork came by the file.
enum class WorkOrigin { None, Created, Reused };

// Opens the work file at the end of `road` (traced with Links::Guarded) for
// reading and writing, relative to the road's directory and never by its
// path again, locked for the run (LockForRun) on the returned descriptor. A
// new file is created with O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600. An
// existing one is used only when it is a regular file, not a link, with one
// name, owned by `owner`, empty, and not locked by another run; otherwise 5
// (33 when locked) and `f` stays closed. `origin` says whether the run
// created the file and so may delete it; a file that another run locked
// first is never the caller's.
Outcome OpenNamedWork(const Road& road, uid_t owner, File& f, WorkOrigin& origin);

// Opens the archive at the end of `road` like OpenNamedWork, locked for the
// run, whatever its size: an existing one is appended to.
Outcome OpenArchive(const Road& road, uid_t owner, File& f);

// The file at the end of `road`: its identity (false when there is none),
// and its removal, both relative to the road's directory.
bool IdentityOnRoad(const Road& road, uint64_t& dev, uint64_t& ino);
Outcome RemoveOnRoad(const Road& road);
// Flushes the road's directory (its entries) to disk.
Outcome SyncRoadDir(const Road& road);

// Whether `path` still leads (links followed) to the file whose identity
// was taken before: false after a rotation, a rename over it or its
// deletion. No call on the file itself, so that nothing looks at it
// between its size and its emptying.
bool PathNames(const std::string& path, uint64_t dev, uint64_t ino);

}  // namespace platform
