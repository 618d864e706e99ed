// The run's lock on a file, and the write lease that holds back writers
// that open the log for each line.
#pragma once

#include <csignal>
#include <cstdint>

#include "platform/file.h"
#include "platform/outcome.h"

namespace platform {

// Takes an exclusive lock on `f` without waiting: 33 when another run holds
// it. `f` must be open for reading and writing: where flock(2) is not
// supported (NFS without it, some FUSE file systems) an fcntl(2) write
// lock serves, and that needs write access (6 on a read-only descriptor).
// The fcntl lock is the process's: closing any other descriptor of the same
// file drops it, so the file must have this one descriptor only.
Outcome LockForRun(File& f);

// The same with the flock(2) call given, so that a test can refuse it.
using FlockCall = int (*)(int fd, int op);
Outcome LockForRun(File& f, FlockCall flock_call);

// The fcntl(2) whole-file write lock alone, without waiting.
Outcome LockRecord(File& f);

// Errors by which flock(2) says it cannot lock here at all, as opposed to
// "held by another".
bool FlockUnsupported(int err);

// A write lease (F_SETLEASE, F_WRLCK) on a file: while it is held, another
// process's open(2) of the file waits until it is released (at most the
// system's lease-break-time). SIGIO, which the system sends to the holder
// when an open waits, is blocked while the lease is held and discarded at
// its release, so that it does not end the run.
// How long a lease is tried for at most, and how often another process
// must be seen holding the file to count as keeping it open.
constexpr double kLeaseWait = 2.0;
constexpr int kKeptOpenLooks = 3;

class WriteLease {
 public:
  WriteLease() = default;
  ~WriteLease() { Release(); }
  WriteLease(const WriteLease&) = delete;
  WriteLease& operator=(const WriteLease&) = delete;

  // True when the lease was had. False when another process (or another
  // descriptor of this one) has the file open, the caller does not own it
  // and lacks CAP_LEASE, or the file system has no leases: go on without.
  bool Take(const File& f);
  // The same, tried again while another process has the file open only for
  // a moment (a writer that opens it for each line): until the lease is had,
  // the same descriptor of another process is seen holding the file at
  // kKeptOpenLooks looks in a row (a writer that keeps it open: no lease
  // can be had), or kLeaseWait seconds have passed. `dev` and `ino` are the
  // file's, for those looks.
  bool TakeWaiting(const File& f, uint64_t dev, uint64_t ino);
  bool Held() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
  sigset_t saved_;
};

}  // namespace platform
