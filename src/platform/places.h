// The directories the run keeps its files in when the log's own cannot
// take them: whether a place takes new files, a private state directory,
// and the work files earlier runs left in a place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/outcome.h"

namespace platform {

// Whether the effective user may create files in `dir` now: write and
// search access, on a file system mounted writable.
bool MayCreateIn(const std::string& dir);

// The same, false only for a refusal of this user's rights (EACCES,
// EPERM): a missing or read-only place is not the identity's fault.
bool DeniedIn(const std::string& dir);

// The home directory the passwd entry of `uid` gives; false when none.
bool HomeOf(uid_t uid, std::string& home);

// Makes `path` (absolute, no trailing separator) mode 0700 when it is
// missing, its missing parents too (0700) with `parents`, then checks it:
// a directory that is no symbolic link, owned by the effective user and
// writable by neither its group nor others. A failed check is code 5 with
// `why` saying which.
Outcome MakePrivateDir(const std::string& path, bool parents, std::string& why);
// The check alone, on a directory that exists.
Outcome CheckPrivateDir(const std::string& path, std::string& why);

// A regular file of the effective user's in a place, as a look found it.
struct LeftFile {
  std::string Name;  // in the directory
  uint64_t Size = 0;
  int64_t Modified = 0;  // seconds since the epoch
  uint64_t Dev = 0, Ino = 0;
};

// The regular files of the effective user in `dir` whose names `keep`
// accepts, with one link, changed last before `before` and held open by no
// run: another run keeps a lock on its work file, so one that can be locked
// is held by none.
Outcome FindLeftFiles(const std::string& dir, bool (*keep)(std::string_view name), int64_t before,
                      std::vector<LeftFile>& found);

// The names in `dir` that `keep` accepts; none when the directory is
// missing.
Outcome NamesIn(const std::string& dir, bool (*keep)(std::string_view name),
                std::vector<std::string>& names);

// Whether `name` is one the unique work files get: "logsieve" and six
// letters or digits.
bool IsUniqueWorkName(std::string_view name);

// Seconds since the epoch, by the wall clock.
int64_t WallSeconds();

// Takes a shared lock on the open file that lets a look from another run
// see it held; false where the file system has no such locks.
bool HoldAsInUse(int fd);

}  // namespace platform
