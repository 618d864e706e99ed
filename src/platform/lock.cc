#include "platform/lock.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>

#include "platform/retry.h"

namespace platform {

bool FlockUnsupported(int err) {
  return err == EOPNOTSUPP || err == ENOTSUP || err == ENOLCK || err == EINVAL;
}

Outcome LockRecord(File& f) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long
  int r = RetryOnSignal([&] { return ::fcntl(f.Fd(), F_SETLK, &fl); });
  if (r == 0) return {};
  // A lock held by another process is EAGAIN or EACCES, as the system likes.
  if (errno == EAGAIN || errno == EACCES) return Outcome{kLockViolation, static_cast<int16_t>(errno)};
  return Fail(errno, Op::Other);
}

Outcome LockForRun(File& f, FlockCall flock_call) {
  int r = RetryOnSignal([&] { return flock_call(f.Fd(), LOCK_EX | LOCK_NB); });
  if (r == 0) return {};
  if (FlockUnsupported(errno)) return LockRecord(f);
  return Fail(errno, Op::Other);
}

Outcome LockForRun(File& f) { return LockForRun(f, ::flock); }

bool WriteLease::Take(const File& f) {
  Release();
  if (!f.IsOpen()) return false;
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  if (sigprocmask(SIG_BLOCK, &io, &saved_) != 0) return false;
  if (::fcntl(f.Fd(), F_SETLEASE, F_WRLCK) != 0) {
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
    return false;
  }
  fd_ = f.Fd();
  return true;
}

void WriteLease::Release() {
  if (fd_ < 0) return;
  ::fcntl(fd_, F_SETLEASE, F_UNLCK);
  fd_ = -1;
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  const struct timespec now = {0, 0};
  while (sigtimedwait(&io, nullptr, &now) == SIGIO) {
  }
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace platform
