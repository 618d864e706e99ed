// Fault injector, loaded with LD_PRELOAD into the built binary by the tests.
//
// Wrapped calls: open (open, open64, openat, openat64 and their _2 forms),
// read, write, fsync, close, unlink (unlink and unlinkat), ftruncate, flock,
// mkstemp (mkstemp and mkstemp64; it counts as its own call, not as an
// open), fcntl (fcntl and fcntl64, every command but F_SETLEASE), lease
// (fcntl with F_SETLEASE), lseek (lseek and lseek64, SEEK_DATA and
// SEEK_HOLE included), pread (pread and pread64), pwrite (pwrite and
// pwrite64), sync_file_range, rename (a path filter matches either name), linkat
// (the naming of a file made without a name; its new path counts).
//
// Environment:
//   LOGSIEVE_FI_CALL=NAME    the call to act on (one of the names above);
//                            without it the library only counts.
//   LOGSIEVE_FI_NTH=N        act on the Nth counted call of NAME (1-based);
//                            N+ fails the Nth and every later one (a disk
//                            that stays full), for errno actions only.
//   LOGSIEVE_FI_PATH=TEXT    count only calls on a path containing TEXT: the
//                            path argument of open, unlink, mkstemp and linkat, the
//                            path a descriptor was opened with for the rest.
//   LOGSIEVE_FI_ACTION=WHAT  an errno name (ENOSPC, EIO, EACCES, EROFS,
//                            EDQUOT, EINTR, EBUSY, EWOULDBLOCK, ...): the
//                            call returns -1 with that errno, not performed;
//                            sigterm: raise SIGTERM, then perform the call;
//                            sigkill: die by SIGKILL before the call;
//                            short: read or write only half the bytes asked
//                            for (at least one), as a pipe or signal may;
//                            stop: perform the call, then stop the process
//                            with SIGSTOP until it is continued (SIGCONT),
//                            so that a test can act at that point.
//   LOGSIEVE_FI_APPEND=TEXT  after the acted-on write has been performed,
//                            append TEXT to its file through a descriptor of
//                            its own, as another program appending would.
//   LOGSIEVE_FI_KILL=M       besides the action, die by SIGKILL before the
//                            Mth counted call of NAME: a crash after an
//                            early end that the action caused.
//   LOGSIEVE_FI_KILL_AFTER=M die by SIGKILL before the Mth wrapped call of
//                            any name, on any file, after the action: a
//                            crash at any step of what the action began.
//   LOGSIEVE_FI_COUNT=FILE   at exit append the counts seen, one line per
//                            call name: "write 17", then "after N": the
//                            wrapped calls of any name after the action.
//
// The wrappers allocate nothing; the setup reads the environment once.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum Call {
  kOpen, kRead, kWrite, kFsync, kClose, kUnlink, kFtruncate, kFlock, kMkstemp,
  kFcntl, kLease, kLseek, kPread, kPwrite, kSyncFileRange, kRename, kLinkat, kCalls
};
const char* const kNames[kCalls] = {"open",   "read",      "write", "fsync",   "close",
                                    "unlink", "ftruncate", "flock", "mkstemp", "fcntl",
                                    "lease",  "lseek",     "pread", "pwrite",
                                    "sync_file_range", "rename",
                                    "linkat"};

struct Errno {
  const char* Name;
  int Value;
};
const Errno kErrnos[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES}, {"EROFS", EROFS},
    {"EDQUOT", EDQUOT}, {"EINTR", EINTR},   {"EPERM", EPERM},   {"ENOENT", ENOENT},
    {"EBUSY", EBUSY},   {"EAGAIN", EAGAIN}, {"EWOULDBLOCK", EWOULDBLOCK},
    {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"EEXIST", EEXIST}, {"EISDIR", EISDIR},
    {"ENOTDIR", ENOTDIR}, {"EBADF", EBADF}, {"EINVAL", EINVAL}, {"EFBIG", EFBIG},
    {"ENOMEM", ENOMEM}, {"ENAMETOOLONG", ENAMETOOLONG}, {"ELOOP", ELOOP},
    {"ETXTBSY", ETXTBSY}, {"ENXIO", ENXIO}, {"EXDEV", EXDEV}, {"ENOLCK", ENOLCK},
    {"EOPNOTSUPP", EOPNOTSUPP},
};

enum Action { kNone, kFail, kTerm, kKill, kShort, kStop };

int g_ready;              // 0 unset, 1 reading the environment, 2 done
int g_call = -1;          // call to act on, -1 for none
long g_nth;
long g_kill_nth;          // die before this call of g_call, 0 for never
long g_kill_after;        // die before this call of any name after the action
bool g_acted;             // the action has happened
long g_after;             // calls of any name since
bool g_persist;           // fail every call from the Nth on
Action g_action = kNone;
int g_errno;
char g_path[1024];        // empty: every path counts
char g_countfile[1024];
char g_append[1024];      // appended after the acted-on write
bool g_append_now;
long g_counts[kCalls];
bool g_short;             // the current read or write moves half its bytes
bool g_stop_now;          // stop once the current call is done

void CopyEnv(const char* name, char* to, size_t size) {
  const char* v = getenv(name);
  if (!v) return;
  size_t n = strlen(v);
  if (n >= size) n = size - 1;
  memcpy(to, v, n);
  to[n] = 0;
}

int ErrnoByName(const char* s) {
  for (const Errno& e : kErrnos)
    if (strcmp(e.Name, s) == 0) return e.Value;
  char* end = nullptr;
  long v = strtol(s, &end, 10);
  return (end != s && *end == 0 && v > 0) ? static_cast<int>(v) : 0;
}

void Setup() {
  if (g_ready) return;
  g_ready = 1;
  CopyEnv("LOGSIEVE_FI_PATH", g_path, sizeof g_path);
  CopyEnv("LOGSIEVE_FI_COUNT", g_countfile, sizeof g_countfile);
  CopyEnv("LOGSIEVE_FI_APPEND", g_append, sizeof g_append);
  const char* call = getenv("LOGSIEVE_FI_CALL");
  const char* nth = getenv("LOGSIEVE_FI_NTH");
  const char* action = getenv("LOGSIEVE_FI_ACTION");
  if (call && nth && action) {
    for (int i = 0; i < kCalls; i++)
      if (strcmp(kNames[i], call) == 0) g_call = i;
    char* end = nullptr;
    g_nth = strtol(nth, &end, 10);
    g_persist = end && *end == '+';
    if (strcmp(action, "sigterm") == 0) g_action = kTerm;
    else if (strcmp(action, "sigkill") == 0) g_action = kKill;
    else if (strcmp(action, "short") == 0) g_action = kShort;
    else if (strcmp(action, "stop") == 0) g_action = kStop;
    else if ((g_errno = ErrnoByName(action)) != 0) g_action = kFail;
    if (g_nth < 1 || g_action == kNone) g_call = -1;
    if (g_action != kFail) g_persist = false;
    if (const char* k = getenv("LOGSIEVE_FI_KILL")) g_kill_nth = strtol(k, nullptr, 10);
    if (const char* k = getenv("LOGSIEVE_FI_KILL_AFTER")) g_kill_after = strtol(k, nullptr, 10);
  }
  g_ready = 2;
}

bool PathMatches(const char* path) {
  if (!g_path[0]) return true;
  return path && strstr(path, g_path) != nullptr;
}

bool FdMatches(int fd) {
  if (!g_path[0]) return true;
  char link[64], target[4096];
  // Built by hand: snprintf is not async-signal-safe.
  char digits[16];
  int n = 0;
  unsigned v = fd < 0 ? 0 : static_cast<unsigned>(fd);
  do digits[n++] = static_cast<char>('0' + v % 10); while ((v /= 10) && n < 15);
  const char prefix[] = "/proc/self/fd/";
  size_t len = sizeof prefix - 1;
  memcpy(link, prefix, len);
  while (n) link[len++] = digits[--n];
  link[len] = 0;
  ssize_t r = readlink(link, target, sizeof target - 1);
  if (r < 0) return false;
  target[r] = 0;
  return strstr(target, g_path) != nullptr;
}

// Counts the call; true when it must fail (errno already set).
bool Hit(Call c, bool matches) {
  Setup();
  if (g_acted && ++g_after == g_kill_after) {
    kill(getpid(), SIGKILL);
    _exit(137);
  }
  if (!matches) return false;
  long n = ++g_counts[c];
  if (c == g_call && n == g_kill_nth) {
    kill(getpid(), SIGKILL);
    _exit(137);
  }
  if (c != g_call || n < g_nth || (n > g_nth && !g_persist)) return false;
  if (c == kWrite && n == g_nth && g_append[0]) g_append_now = true;
  g_acted = true;
  switch (g_action) {
    case kFail: g_append_now = false; errno = g_errno; return true;
    case kTerm: { int saved = errno; raise(SIGTERM); errno = saved; return false; }
    case kKill: kill(getpid(), SIGKILL); _exit(137);
    case kShort: g_short = true; return false;
    case kStop: g_stop_now = true; return false;
    case kNone: return false;
  }
  return false;
}

// Another program's append to the file behind `fd`, by raw system calls.
void AppendForeign(int fd) {
  if (!g_append_now) return;
  g_append_now = false;
  char link[64];
  char digits[16];
  int n = 0;
  unsigned v = fd < 0 ? 0 : static_cast<unsigned>(fd);
  do digits[n++] = static_cast<char>('0' + v % 10); while ((v /= 10) && n < 15);
  const char prefix[] = "/proc/self/fd/";
  size_t len = sizeof prefix - 1;
  memcpy(link, prefix, len);
  while (n) link[len++] = digits[--n];
  link[len] = 0;
  int other = static_cast<int>(syscall(SYS_openat, AT_FDCWD, link, O_WRONLY | O_APPEND | O_CLOEXEC));
  if (other < 0) return;
  syscall(SYS_write, other, g_append, strlen(g_append));
  syscall(SYS_close, other);
}

// The stop asked for at this call, once it has been performed.
void AfterCall() {
  if (!g_stop_now) return;
  g_stop_now = false;
  int saved = errno;
  raise(SIGSTOP);
  errno = saved;
}

size_t Shortened(size_t n) {
  if (!g_short) return n;
  g_short = false;
  return n > 1 ? n / 2 : n;
}

// Resolves the next definition of `name`; a call made while dlsym itself
// runs gets null and the caller falls back to the raw system call.
int g_resolving;
void* Next(const char* name) {
  if (g_resolving) return nullptr;
  g_resolving = 1;
  void* p = dlsym(RTLD_NEXT, name);
  g_resolving = 0;
  return p;
}

template <typename F>
F Real(F& slot, const char* name) {
  if (!slot) slot = reinterpret_cast<F>(Next(name));
  return slot;
}

void AppendNumber(char* buf, size_t& len, long v) {
  char d[24];
  int n = 0;
  if (v < 0) v = 0;
  do d[n++] = static_cast<char>('0' + v % 10); while ((v /= 10) && n < 23);
  while (n) buf[len++] = d[--n];
}

__attribute__((destructor)) void WriteCounts() {
  if (!g_countfile[0]) return;
  int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, g_countfile,
                                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd < 0) return;
  char buf[512];
  size_t len = 0;
  for (int i = 0; i < kCalls; i++) {
    size_t n = strlen(kNames[i]);
    memcpy(buf + len, kNames[i], n);
    len += n;
    buf[len++] = ' ';
    AppendNumber(buf, len, g_counts[i]);
    buf[len++] = '\n';
  }
  memcpy(buf + len, "after ", 6);
  len += 6;
  AppendNumber(buf, len, g_after);
  buf[len++] = '\n';
  syscall(SYS_write, fd, buf, len);
  syscall(SYS_close, fd);
}

__attribute__((constructor)) void Init() { Setup(); }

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

// Every command's argument is an int or a pointer: one register either way.
int DoFcntl(FcntlFn real, int fd, int cmd, unsigned long arg) {
  if (Hit(cmd == F_SETLEASE ? kLease : kFcntl, FdMatches(fd))) return -1;
  int r = real ? real(fd, cmd, arg) : static_cast<int>(syscall(SYS_fcntl, fd, cmd, arg));
  AfterCall();
  return r;
}

bool NeedsMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// The path an openat relative to a directory descriptor opens, for the
// path filter: the directory's path and the name, joined in `out`.
const char* JoinedPath(int dir, const char* path, char* out, size_t size) {
  if (!path || path[0] == '/' || dir == AT_FDCWD || !g_path[0]) return path;
  char link[64];
  char digits[16];
  int n = 0;
  unsigned v = dir < 0 ? 0 : static_cast<unsigned>(dir);
  do digits[n++] = static_cast<char>('0' + v % 10); while ((v /= 10) && n < 15);
  const char prefix[] = "/proc/self/fd/";
  size_t len = sizeof prefix - 1;
  memcpy(link, prefix, len);
  while (n) link[len++] = digits[--n];
  link[len] = 0;
  ssize_t r = readlink(link, out, size - 2);
  if (r < 0) return path;
  size_t at = static_cast<size_t>(r);
  if (at == 0 || out[at - 1] != '/') out[at++] = '/';
  size_t rest = strlen(path);
  if (rest >= size - at) rest = size - at - 1;
  memcpy(out + at, path, rest);
  out[at + rest] = 0;
  return out;
}

int DoOpenat(OpenatFn real, int dir, const char* path, int flags, mode_t mode) {
  char joined[4096];
  if (Hit(kOpen, PathMatches(JoinedPath(dir, path, joined, sizeof joined)))) return -1;
  int r = real ? real(dir, path, flags, mode)
          : static_cast<int>(syscall(SYS_openat, dir, path, flags, mode));
  AfterCall();
  return r;
}

mode_t ModeArg(int flags, va_list ap) { return NeedsMode(flags) ? va_arg(ap, mode_t) : 0; }

}  // namespace

extern "C" {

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
  n = Shortened(n);
  ReadFn real = Real(r_read, "read");
  ssize_t r = real ? real(fd, buf, n) : syscall(SYS_read, fd, buf, n);
  AfterCall();
  return r;
}

ssize_t __read_chk(int fd, void* buf, size_t n, size_t size) {
  if (Hit(kRead, FdMatches(fd))) return -1;
  n = Shortened(n);
  ReadChkFn real = Real(r_read_chk, "__read_chk");
  ssize_t r = real ? real(fd, buf, n, size) : syscall(SYS_read, fd, buf, n);
  AfterCall();
  return r;
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (Hit(kWrite, FdMatches(fd))) return -1;
  n = Shortened(n);
  WriteFn real = Real(r_write, "write");
  ssize_t r = real ? real(fd, buf, n) : syscall(SYS_write, fd, buf, n);
  int saved = errno;
  AppendForeign(fd);
  errno = saved;
  AfterCall();
  return r;
}

int fsync(int fd) {
  if (Hit(kFsync, FdMatches(fd))) return -1;
  FdFn real = Real(r_fsync, "fsync");
  int r = real ? real(fd) : static_cast<int>(syscall(SYS_fsync, fd));
  AfterCall();
  return r;
}

int close(int fd) {
  if (Hit(kClose, FdMatches(fd))) return -1;
  FdFn real = Real(r_close, "close");
  int r = real ? real(fd) : static_cast<int>(syscall(SYS_close, fd));
  AfterCall();
  return r;
}

int unlink(const char* path) {
  if (Hit(kUnlink, PathMatches(path))) return -1;
  UnlinkFn real = Real(r_unlink, "unlink");
  int r = real ? real(path) : static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
  AfterCall();
  return r;
}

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

int ftruncate64(int fd, off64_t len) {
  if (Hit(kFtruncate, FdMatches(fd))) return -1;
  Ftruncate64Fn real = Real(r_ftruncate64, "ftruncate64");
  int r = real ? real(fd, len) : static_cast<int>(syscall(SYS_ftruncate, fd, len));
  AfterCall();
  return r;
}

int flock(int fd, int op) {
  if (Hit(kFlock, FdMatches(fd))) return -1;
  FlockFn real = Real(r_flock, "flock");
  int r = real ? real(fd, op) : static_cast<int>(syscall(SYS_flock, fd, op));
  AfterCall();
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

off_t lseek(int fd, off_t offset, int whence) {
  if (Hit(kLseek, FdMatches(fd))) return -1;
  LseekFn real = Real(r_lseek, "lseek");
  off_t r = real ? real(fd, offset, whence) : syscall(SYS_lseek, fd, offset, whence);
  AfterCall();
  return r;
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  if (Hit(kLseek, FdMatches(fd))) return -1;
  Lseek64Fn real = Real(r_lseek64, "lseek64");
  off64_t r = real ? real(fd, offset, whence) : syscall(SYS_lseek, fd, offset, whence);
  AfterCall();
  return r;
}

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
  if (Hit(kMkstemp, PathMatches(tmpl))) return -1;
  MkstempFn real = Real(r_mkstemp, "mkstemp");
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

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
  char joined[4096];
  if (Hit(kLinkat, PathMatches(JoinedPath(newdir, newpath, joined, sizeof joined)))) return -1;
  LinkatFn real = Real(r_linkat, "linkat");
  int r = real ? real(olddir, oldpath, newdir, newpath, flags)
               : static_cast<int>(syscall(SYS_linkat, olddir, oldpath, newdir, newpath, flags));
  AfterCall();
  return r;
}

}  // extern "C"
