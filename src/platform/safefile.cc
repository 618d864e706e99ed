#include "platform/safefile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/lock.h"
#include "platform/retry.h"

namespace platform {

namespace {

constexpr Outcome kRefused{kAccessDenied, 0};

// The checks an existing work file must pass, on the open descriptor.
bool Usable(const struct stat& st, uid_t owner, bool empty) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == owner &&
         (!empty || st.st_size == 0);
}

// The road's name, not followed if a link.
bool StatOnRoad(const Road& road, struct stat& st) {
  return ::fstatat(road.Dir.Fd(), road.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Outcome Reuse(const Road& road, uid_t owner, File& f, bool empty) {
  // A look before the open, so that no device or FIFO is ever opened; the
  // descriptor's own facts decide after it.
  struct stat before;
  if (!StatOnRoad(road, before)) return Fail(errno, Op::Other, road.Path);
  if (!Usable(before, owner, empty)) return kRefused;
  Outcome o = OpenOnRoad(road, O_RDWR | O_NONBLOCK | O_NOCTTY, f);
  if (!o.Ok()) return o.Sys == ELOOP ? kRefused : o;
  struct stat st;
  if (::fstat(f.Fd(), &st) != 0 || st.st_dev != before.st_dev || st.st_ino != before.st_ino ||
      !Usable(st, owner, empty)) {
    f.Close();
    return kRefused;
  }
  if (!(o = LockForRun(f)).Ok()) {
    f.Close();
    return o;
  }
  // Locked now: a run that held it before may have written to it or
  // deleted it meanwhile.
  struct stat now;
  if (::fstat(f.Fd(), &st) != 0 || !Usable(st, owner, empty) || !StatOnRoad(road, now) ||
      now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    f.Close();
    return kRefused;
  }
  int flags = ::fcntl(f.Fd(), F_GETFL);
  if (flags < 0 || ::fcntl(f.Fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    o = Fail(errno, Op::Other);
    f.Close();
    return o;
  }
  return {};
}

// Created new, or an existing file that passes Usable; locked either way.
Outcome OpenChecked(const Road& road, uid_t owner, File& f, WorkOrigin& origin, bool empty) {
  origin = WorkOrigin::None;
  f.Close();
  Outcome o = OpenOnRoad(road, O_RDWR | O_CREAT | O_EXCL, f);
  if (o.Ok()) {
    // Between the creation and the lock another run may have found the
    // empty file and locked it: then it is that run's.
    if (!(o = LockForRun(f)).Ok()) {
      f.Close();
      return o;
    }
    origin = WorkOrigin::Created;
    return {};
  }
  if (o.Sys != EEXIST) return o.Sys == ELOOP ? kRefused : o;
  if (!(o = Reuse(road, owner, f, empty)).Ok()) return o;
  origin = WorkOrigin::Reused;
  return {};
}

}  // namespace

Outcome OpenNamedWork(const Road& road, uid_t owner, File& f, WorkOrigin& origin) {
  return OpenChecked(road, owner, f, origin, true);
}

Outcome OpenArchive(const Road& road, uid_t owner, File& f) {
  WorkOrigin origin;
  return OpenChecked(road, owner, f, origin, false);
}

bool IdentityOnRoad(const Road& road, uint64_t& dev, uint64_t& ino) {
  struct stat st;
  if (!road.Dir.IsOpen() || !StatOnRoad(road, st)) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

Outcome RemoveOnRoad(const Road& road) {
  if (::unlinkat(road.Dir.Fd(), road.Name.c_str(), 0) != 0)
    return Fail(errno, Op::Other, road.Path);
  return {};
}

Outcome SyncRoadDir(const Road& road) {
  int fd = RetryOnSignal([&] { return ::openat(road.Dir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return Fail(errno, Op::Other, road.Path);
  File dir;
  dir.Adopt(fd);
  Outcome o = dir.Sync();
  dir.Close();
  return o;
}

bool PathNames(const std::string& path, uint64_t dev, uint64_t ino) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

}  // namespace platform
