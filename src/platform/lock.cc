#include "platform/lock.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/openers.h"
#include "platform/retry.h"
#include "platform/system.h"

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
    int err = errno;
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
    errno = err;
    return false;
  }
  fd_ = f.Fd();
  return true;
}

namespace {

// A pause between tries: a line's open, write and close take microseconds.
constexpr long kNanosPerMilli = 1000000;
constexpr struct timespec kLeasePause = {0, kNanosPerMilli};
// Tries between two looks at who holds the file.
constexpr int kTriesPerLook = 5;

using Holders = std::vector<std::pair<pid_t, int>>;

// The descriptors of other processes on the file now that were there at
// the last look too (all of them at a first look).
Holders StillHolding(const Holders& before, uint64_t dev, uint64_t ino) {
  Holders now, both;
  for (const Opener& o : FindOpeners(dev, ino)) now.emplace_back(o.Pid, o.Fd);
  std::sort(now.begin(), now.end());
  std::set_intersection(before.begin(), before.end(), now.begin(), now.end(),
                        std::back_inserter(both));
  return before.empty() ? now : both;
}

}  // namespace

bool WriteLease::TakeWaiting(const File& f, uint64_t dev, uint64_t ino) {
  double until = Seconds() + kLeaseWait;
  Holders held;
  int looks = 0;
  for (int tries = 1;; ++tries) {
    if (Take(f)) return true;
    if (errno != EAGAIN || Seconds() >= until) return false;
    if (tries % kTriesPerLook == 0) {
      held = StillHolding(held, dev, ino);
      looks = held.empty() ? 0 : looks + 1;
      if (looks >= kKeptOpenLooks) return false;
    }
    nanosleep(&kLeasePause, nullptr);
  }
}

void WriteLease::Release() {
  if (fd_ < 0) return;
  ::fcntl(fd_, F_SETLEASE, F_UNLCK);
  fd_ = -1;
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  const struct timespec now = {0, 0};
  // Drained after the lease is gone and before the old mask returns, as a SIGIO still pending
  // would be delivered then.
  while (sigtimedwait(&io, nullptr, &now) == SIGIO) {
  }
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace platform
