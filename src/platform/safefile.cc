#include "platform/safefile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/lock.h"

namespace platform {

namespace {

constexpr Outcome kRefused{5, 0};

// The checks an existing work file must pass, on the open descriptor.
bool Usable(const struct stat& st, uid_t owner) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == owner && st.st_size == 0;
}

Outcome Reuse(const std::string& path, uid_t owner, File& f) {
  // A look before the open, so that no device or FIFO is ever opened; the
  // descriptor's own facts decide after it.
  struct stat before;
  if (::lstat(path.c_str(), &before) != 0) return Fail(errno, Op::Other, path);
  if (!Usable(before, owner)) return kRefused;
  Outcome o = f.Open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!o.Ok()) return o.Sys == ELOOP ? kRefused : o;
  struct stat st;
  if (::fstat(f.Fd(), &st) != 0 || st.st_dev != before.st_dev || st.st_ino != before.st_ino ||
      !Usable(st, owner)) {
    f.Close();
    return kRefused;
  }
  if (!(o = LockForRun(f)).Ok()) {
    f.Close();
    return o;
  }
  // Locked now: a run that held it before may have written to it or
  // deleted it meanwhile.
  if (::fstat(f.Fd(), &st) != 0 || !Usable(st, owner) || !PathNames(path, f)) {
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

}  // namespace

Outcome OpenNamedWork(const std::string& path, uid_t owner, File& f, WorkOrigin& origin) {
  origin = WorkOrigin::None;
  f.Close();
  Outcome o = f.Open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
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
  if (!(o = Reuse(path, owner, f)).Ok()) return o;
  origin = WorkOrigin::Reused;
  return {};
}

bool PathNames(const std::string& path, const File& f) {
  uint64_t dev, ino;
  return f.Identity(dev, ino) && PathNames(path, dev, ino);
}

bool PathNames(const std::string& path, uint64_t dev, uint64_t ino) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

}  // namespace platform
