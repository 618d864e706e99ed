// The interposed calls of the fault injector: each counts itself through
// Hit (faultinject.cc), fails or goes on to the next definition, or to the
// raw system call while that is not yet resolved. Async-signal-safe and
// free of allocation, as the program's own calls are expected to be.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "faultinject_internal.h"

namespace faultinject {
namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using Openat2Fn = int (*)(int, const char*, int);
using ReadFn = ssize_t (*)(int, void*, size_t);
using ReadChkFn = ssize_t (*)(int, void*, size_t, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using FdFn = int (*)(int);
using UnlinkFn = int (*)(const char*);
using UnlinkatFn = int (*)(int, const char*, int);
using FtruncateFn = int (*)(int, off_t);
using Ftruncate64Fn = int (*)(int, off64_t);
using FlockFn = int (*)(int, int);
using MkstempFn = int (*)(char*);
using LinkatFn = int (*)(int, const char*, int, const char*, int);
using FcntlFn = int (*)(int, int, ...);
using LseekFn = off_t (*)(int, off_t, int);
using Lseek64Fn = off64_t (*)(int, off64_t, int);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using Pread64Fn = ssize_t (*)(int, void*, size_t, off64_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using RenameFn = int (*)(const char*, const char*);
using Pwrite64Fn = ssize_t (*)(int, const void*, size_t, off64_t);
using IoctlFn = int (*)(int, unsigned long, ...);
using CopyRangeFn = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned);

// The slots have static storage, so they begin null without any constructor having run. Real fills
// one on the first call that reaches it; if Next gives null the slot stays null, that call takes
// the raw system call, and the next call asks again.
OpenFn r_open, r_open64;
OpenatFn r_openat, r_openat64;
Open2Fn r_open_2, r_open64_2;
Openat2Fn r_openat_2, r_openat64_2;
ReadFn r_read;
ReadChkFn r_read_chk;
WriteFn r_write;
FdFn r_fsync, r_close;
UnlinkFn r_unlink;
UnlinkatFn r_unlinkat;
FtruncateFn r_ftruncate;
Ftruncate64Fn r_ftruncate64;
FlockFn r_flock;
MkstempFn r_mkstemp, r_mkstemp64;
LinkatFn r_linkat;
FcntlFn r_fcntl, r_fcntl64;
LseekFn r_lseek;
using SyncFileRangeFn = int (*)(int, off64_t, off64_t, unsigned int);
SyncFileRangeFn r_sync_file_range;
Lseek64Fn r_lseek64;
PreadFn r_pread;
Pread64Fn r_pread64;
PwriteFn r_pwrite;
RenameFn r_rename;
Pwrite64Fn r_pwrite64;
IoctlFn r_ioctl;
CopyRangeFn r_copy_file_range;

// Every command's argument is an int or a pointer: one register either way.
int DoFcntl(FcntlFn real, int fd, int cmd, unsigned long arg) {
  // A lease request is counted under its own name, so it does not shift the numbering of the other
  // fcntl commands: after one F_SETLEASE, the next F_GETFL is still the first kFcntl.
  if (Hit(cmd == F_SETLEASE ? kLease : kFcntl, FdMatches(fd))) return -1;
  int r = real ? real(fd, cmd, arg) : static_cast<int>(syscall(SYS_fcntl, fd, cmd, arg));
  AfterCall();
  return r;
}

// O_TMPFILE contains the O_DIRECTORY bit, so a plain `flags & O_TMPFILE` would be nonzero for an
// ordinary directory open. Comparing with the whole mask keeps such an open from claiming a mode
// its caller never passed.
bool NeedsMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// Common tail of openat and openat64. Both resolve `real` before coming here, so the lookup
// precedes the count, whereas open counts first and looks up only when the call is to go on.
int DoOpenat(OpenatFn real, int dir, const char* path, int flags, mode_t mode) {
  char joined[4096];
  // The joined path serves the filter alone; the call below still gets `dir` and `path` as the
  // caller gave them. The buffer is on the stack because nothing here may allocate.
  if (Hit(kOpen, PathMatches(JoinedPath(dir, path, joined, sizeof joined)))) return -1;
  int r = real ? real(dir, path, flags, mode)
          : static_cast<int>(syscall(SYS_openat, dir, path, flags, mode));
  // Comes after the call has been performed, so a stop here finds its effect in place: the file is
  // already open, or created.
  AfterCall();
  return r;
}

// Reads the mode only when the flags say one was passed, as fetching an absent argument is
// undefined; otherwise 0, which the kernel ignores. The caller's `ap` may not be read again after
// this, only ended.
mode_t ModeArg(int flags, va_list ap) { return NeedsMode(flags) ? va_arg(ap, mode_t) : 0; }

}  // namespace
}  // namespace faultinject

using namespace faultinject;

extern "C" {

// The variable argument is taken first, then the call is counted, and only a call that is not to
// fail looks up the next definition. The fallback is openat with AT_FDCWD, which means the same as
// open and also exists on architectures without an open system call.
int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  if (Hit(kOpen, PathMatches(path))) return -1;
  OpenFn real = Real(r_open, "open");
  int r = real ? real(path, flags, mode)
          : static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
  AfterCall();
  return r;
}

// Has its own slot but shares kOpen with open, openat and the checked variants: one open followed
// by one open64, both matching, are numbers 1 and 2 of the same count.
int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  if (Hit(kOpen, PathMatches(path))) return -1;
  OpenFn real = Real(r_open64, "open64");
  int r = real ? real(path, flags, mode)
          : static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
  AfterCall();
  return r;
}

int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return DoOpenat(Real(r_openat, "openat"), dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return DoOpenat(Real(r_openat64, "openat64"), dir, path, flags, mode);
}

// glibc's fortified headers can turn an open without a mode into this entry point, so a program
// built that way would otherwise pass by the count. There is no mode to hand on, hence the 0 in
// the fallback.
int __open_2(const char* path, int flags) {
  if (Hit(kOpen, PathMatches(path))) return -1;
  Open2Fn real = Real(r_open_2, "__open_2");
  int r = real ? real(path, flags)
          : static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, 0));
  AfterCall();
  return r;
}

int __open64_2(const char* path, int flags) {
  if (Hit(kOpen, PathMatches(path))) return -1;
  Open2Fn real = Real(r_open64_2, "__open64_2");
  int r = real ? real(path, flags)
          : static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, 0));
  AfterCall();
  return r;
}

// The checked form of openat; the name is joined to the directory's path for the filter just as in
// DoOpenat, which it cannot use because the next definition takes no mode.
int __openat_2(int dir, const char* path, int flags) {
  char joined[4096];
  if (Hit(kOpen, PathMatches(JoinedPath(dir, path, joined, sizeof joined)))) return -1;
  Openat2Fn real = Real(r_openat_2, "__openat_2");
  int r = real ? real(dir, path, flags)
          : static_cast<int>(syscall(SYS_openat, dir, path, flags, 0));
  AfterCall();
  return r;
}

int __openat64_2(int dir, const char* path, int flags) {
  char joined[4096];
  if (Hit(kOpen, PathMatches(JoinedPath(dir, path, joined, sizeof joined)))) return -1;
  Openat2Fn real = Real(r_openat64_2, "__openat64_2");
  int r = real ? real(dir, path, flags)
          : static_cast<int>(syscall(SYS_openat, dir, path, flags, 0));
  AfterCall();
  return r;
}

// One rename is one count even when both names match; a match on either is enough, so a filter on
// a file catches it being moved away as well as being replaced.
int rename(const char* from, const char* to) {
  if (Hit(kRename, PathMatches(from) || PathMatches(to))) return -1;
  RenameFn real = Real(r_rename, "rename");
  int r = real ? real(from, to)
               : static_cast<int>(syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
  AfterCall();
  return r;
}

ssize_t read(int fd, void* buf, size_t n) {
  if (Hit(kRead, FdMatches(fd))) return -1;
  // Shortened asks about the current call, so it must follow Hit, which counts it. A read of 4096
  // bytes that is to be short asks for 2048, and the caller sees an ordinary short count.
  n = Shortened(n);
  ReadFn real = Real(r_read, "read");
  ssize_t r = real ? real(fd, buf, n) : syscall(SYS_read, fd, buf, n);
  AfterCall();
  return r;
}

// `size` is the room in the caller's buffer, which the next definition checks against `n`. The
// system call has no such argument, so the fallback passes only the first three.
ssize_t __read_chk(int fd, void* buf, size_t n, size_t size) {
  if (Hit(kRead, FdMatches(fd))) return -1;
  n = Shortened(n);
  ReadChkFn real = Real(r_read_chk, "__read_chk");
  ssize_t r = real ? real(fd, buf, n, size) : syscall(SYS_read, fd, buf, n);
  AfterCall();
  return r;
}

// The other program's append follows the real write, so its bytes come after those just written,
// and AfterCall follows both, so a stop at this call finds the foreign line already in the file.
ssize_t write(int fd, const void* buf, size_t n) {
  if (Hit(kWrite, FdMatches(fd))) return -1;
  n = Shortened(n);
  WriteFn real = Real(r_write, "write");
  ssize_t r = real ? real(fd, buf, n) : syscall(SYS_write, fd, buf, n);
  // The append makes system calls of its own, which may change errno; the caller must see the
  // value its own write left when `r` is -1.
  int saved = errno;
  AppendForeign(fd);
  errno = saved;
  AfterCall();
  return r;
}

// The foreign append comes after the sync, so this fsync does not cover those bytes.
int fsync(int fd) {
  if (Hit(kFsync, FdMatches(fd))) return -1;
  FdFn real = Real(r_fsync, "fsync");
  int r = real ? real(fd) : static_cast<int>(syscall(SYS_fsync, fd));
  int saved = errno;
  AppendForeign(fd);
  errno = saved;
  AfterCall();
  return r;
}

int close(int fd) {
  // The filter has to look at the descriptor before the real close, since afterwards it no longer
  // names the file.
  if (Hit(kClose, FdMatches(fd))) return -1;
  FdFn real = Real(r_close, "close");
  int r = real ? real(fd) : static_cast<int>(syscall(SYS_close, fd));
  AfterCall();
  return r;
}

int unlink(const char* path) {
  if (Hit(kUnlink, PathMatches(path))) return -1;
  UnlinkFn real = Real(r_unlink, "unlink");
  // With flags 0, unlinkat removes a file name just as unlink does.
  int r = real ? real(path) : static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
  AfterCall();
  return r;
}

// Counts as kUnlink whatever the flags, so removing a directory with AT_REMOVEDIR takes a number
// in the same count as removing a file.
int unlinkat(int dir, const char* path, int flags) {
  char joined[4096];
  if (Hit(kUnlink, PathMatches(JoinedPath(dir, path, joined, sizeof joined)))) return -1;
  UnlinkatFn real = Real(r_unlinkat, "unlinkat");
  int r = real ? real(dir, path, flags)
          : static_cast<int>(syscall(SYS_unlinkat, dir, path, flags));
  AfterCall();
  return r;
}

int ftruncate(int fd, off_t len) {
  if (Hit(kFtruncate, FdMatches(fd))) return -1;
  FtruncateFn real = Real(r_ftruncate, "ftruncate");
  int r = real ? real(fd, len) : static_cast<int>(syscall(SYS_ftruncate, fd, len));
  AfterCall();
  return r;
}

// Shares kFtruncate with ftruncate; only the type of the length and the slot differ.
int ftruncate64(int fd, off64_t len) {
  if (Hit(kFtruncate, FdMatches(fd))) return -1;
  Ftruncate64Fn real = Real(r_ftruncate64, "ftruncate64");
  int r = real ? real(fd, len) : static_cast<int>(syscall(SYS_ftruncate, fd, len));
  AfterCall();
  return r;
}

// `op` plays no part in the count: an explicit LOCK_UN takes a number just as taking the lock
// does.
int flock(int fd, int op) {
  if (Hit(kFlock, FdMatches(fd))) return -1;
  FlockFn real = Real(r_flock, "flock");
  int r = real ? real(fd, op) : static_cast<int>(syscall(SYS_flock, fd, op));
  AfterCall();
  return r;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  // The argument is fetched before the request is known, as one unsigned long that can carry
  // either a pointer or a descriptor, such as FICLONE's source.
  unsigned long arg = va_arg(ap, unsigned long);
  va_end(ap);
  bool clone = request == FICLONE;
  // The order of the test matters: a request other than FICLONE never reaches Hit, so it is
  // neither counted nor failed, and it skips AfterCall below too. For a clone `fd` is the
  // destination, so the path filter applies to the file being written.
  if (clone && Hit(kClone, FdMatches(fd))) return -1;
  IoctlFn real = Real(r_ioctl, "ioctl");
  int r = real ? real(fd, request, arg) : static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
  if (clone) AfterCall();
  return r;
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  unsigned long arg = va_arg(ap, unsigned long);
  va_end(ap);
  return DoFcntl(Real(r_fcntl, "fcntl"), fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  unsigned long arg = va_arg(ap, unsigned long);
  va_end(ap);
  return DoFcntl(Real(r_fcntl64, "fcntl64"), fd, cmd, arg);
}

int sync_file_range(int fd, off64_t offset, off64_t n, unsigned int flags) {
  if (Hit(kSyncFileRange, FdMatches(fd))) return -1;
  SyncFileRangeFn real = Real(r_sync_file_range, "sync_file_range");
  int r = real ? real(fd, offset, n, flags)
               : static_cast<int>(syscall(SYS_sync_file_range, fd, offset, n, flags));
  AfterCall();
  return r;
}

// The append follows the seek, so a SEEK_END answer can be out of date at once: with 1000 bytes in
// the file and 50 appended here, the caller is told 1000 while the file holds 1050.
off_t lseek(int fd, off_t offset, int whence) {
  if (Hit(kLseek, FdMatches(fd))) return -1;
  LseekFn real = Real(r_lseek, "lseek");
  off_t r = real ? real(fd, offset, whence) : syscall(SYS_lseek, fd, offset, whence);
  int saved = errno;
  AppendForeign(fd);
  errno = saved;
  AfterCall();
  return r;
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  if (Hit(kLseek, FdMatches(fd))) return -1;
  Lseek64Fn real = Real(r_lseek64, "lseek64");
  off64_t r = real ? real(fd, offset, whence) : syscall(SYS_lseek, fd, offset, whence);
  int saved = errno;
  AppendForeign(fd);
  errno = saved;
  AfterCall();
  return r;
}

// Unlike read, the length is passed on whole: Shortened is not asked. SYS_pread64 is the kernel's
// one positioned read, so both this and pread64 fall back to it.
ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  if (Hit(kPread, FdMatches(fd))) return -1;
  PreadFn real = Real(r_pread, "pread");
  ssize_t r = real ? real(fd, buf, n, offset) : syscall(SYS_pread64, fd, buf, n, offset);
  AfterCall();
  return r;
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t offset) {
  if (Hit(kPread, FdMatches(fd))) return -1;
  Pread64Fn real = Real(r_pread64, "pread64");
  ssize_t r = real ? real(fd, buf, n, offset) : syscall(SYS_pread64, fd, buf, n, offset);
  AfterCall();
  return r;
}

// Neither shortened nor followed by a foreign append, unlike write; it can fail through Hit or be
// stopped in AfterCall. It has a count apart from write, so tests can tell writing in place from
// appending.
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (Hit(kPwrite, FdMatches(fd))) return -1;
  PwriteFn real = Real(r_pwrite, "pwrite");
  ssize_t r = real ? real(fd, buf, n, offset) : syscall(SYS_pwrite64, fd, buf, n, offset);
  AfterCall();
  return r;
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
  if (Hit(kPwrite, FdMatches(fd))) return -1;
  Pwrite64Fn real = Real(r_pwrite64, "pwrite64");
  ssize_t r = real ? real(fd, buf, n, offset) : syscall(SYS_pwrite64, fd, buf, n, offset);
  AfterCall();
  return r;
}

int mkstemp(char* tmpl) {
  // The filter sees the template with its X's still in place, as the final name is chosen only by
  // the real call; a filter on a finished temporary name cannot match here.
  if (Hit(kMkstemp, PathMatches(tmpl))) return -1;
  MkstempFn real = Real(r_mkstemp, "mkstemp");
  // No single system call does what mkstemp does, so without a next definition the call fails with
  // ENOSYS; the comma expression sets errno and yields -1.
  int r = real ? real(tmpl) : (errno = ENOSYS, -1);
  AfterCall();
  return r;
}

int mkstemp64(char* tmpl) {
  if (Hit(kMkstemp, PathMatches(tmpl))) return -1;
  MkstempFn real = Real(r_mkstemp64, "mkstemp64");
  int r = real ? real(tmpl) : (errno = ENOSYS, -1);
  AfterCall();
  return r;
}

ssize_t copy_file_range(int in, off64_t* in_at, int out, off64_t* out_at, size_t n,
                        unsigned flags) {
  // Only the destination is held against the filter; a copy out of the watched file into another
  // one does not match.
  if (Hit(kCopyRange, FdMatches(out))) return -1;
  // Copying fewer bytes than asked is a normal result of this call, so a halved length tests
  // whether the caller goes on with the rest.
  n = Shortened(n);
  CopyRangeFn real = Real(r_copy_file_range, "copy_file_range");
  ssize_t r = real ? real(in, in_at, out, out_at, n, flags)
                   : syscall(SYS_copy_file_range, in, in_at, out, out_at, n, flags);
  AfterCall();
  return r;
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
  char joined[4096];
  // Only the new name is matched, resolved against `newdir`; the old one is not looked at. When
  // Hit fails the call, no new name has been made.
  if (Hit(kLinkat, PathMatches(JoinedPath(newdir, newpath, joined, sizeof joined)))) return -1;
  LinkatFn real = Real(r_linkat, "linkat");
  int r = real ? real(olddir, oldpath, newdir, newpath, flags)
               : static_cast<int>(syscall(SYS_linkat, olddir, oldpath, newdir, newpath, flags));
  AfterCall();
  return r;
}

}  // extern "C"
