// Fault injector, loaded with LD_PRELOAD into the built binary by the tests.
//
// Wrapped calls: open (open, open64, openat, openat64 and their _2 forms),
// read, write, fsync, close, unlink (unlink and unlinkat), ftruncate, flock,
// mkstemp (mkstemp and mkstemp64; it counts as its own call, not as an
// open), fcntl (fcntl and fcntl64, every command but F_SETLEASE), lease
// (fcntl with F_SETLEASE), lseek (lseek and lseek64, SEEK_DATA and
// SEEK_HOLE included), pread (pread and pread64), pwrite (pwrite and
// pwrite64), sync_file_range, rename (a path filter matches either name), linkat
// (the naming of a file made without a name; its new path counts), clone
// (ioctl with FICLONE; other ioctl requests are neither counted nor acted
// on; the descriptor filtered by is the clone's), copy_file_range (the
// descriptor filtered by is the one copied into).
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
//                            short: read, write or copy only half the bytes asked
//                            for (at least one), as a pipe or signal may;
//                            stop: perform the call, then stop the process
//                            with SIGSTOP until it is continued (SIGCONT),
//                            so that a test can act at that point.
//                            append: perform the call, then append the
//                            LOGSIEVE_FI_APPEND text (lseek, write and
//                            fsync only); with N+ after every call from the
//                            Nth on.
//   LOGSIEVE_FI_APPEND=TEXT  after the acted-on write (or, for the append
//                            action, lseek) has been performed, append TEXT
//                            to its file through a descriptor of its own,
//                            as another program appending would.
//   LOGSIEVE_FI_APPEND_TO=P  append to the file at path P instead (a writer
//                            of the log that appends while the work file is
//                            synced, say).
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
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "faultinject_internal.h"

namespace faultinject {

namespace {

const char* const kNames[kCalls] = {"open",   "read",      "write", "fsync",   "close",
                                    "unlink", "ftruncate", "flock", "mkstemp", "fcntl",
                                    "lease",  "lseek",     "pread", "pwrite",
                                    "sync_file_range", "rename",
                                    "linkat", "clone", "copy_file_range"};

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
    {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS}, {"ENOTTY", ENOTTY},
};

enum Action { kNone, kFail, kTerm, kKill, kShort, kStop, kAppend };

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
char g_append_to[1024];   // empty: to the acted-on call's own file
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
  CopyEnv("LOGSIEVE_FI_APPEND_TO", g_append_to, sizeof g_append_to);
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
    else if (strcmp(action, "append") == 0) g_action = kAppend;
    else if ((g_errno = ErrnoByName(action)) != 0) g_action = kFail;
    if (g_nth < 1 || g_action == kNone) g_call = -1;
    if (g_action != kFail && g_action != kAppend) g_persist = false;
    if (const char* k = getenv("LOGSIEVE_FI_KILL")) g_kill_nth = strtol(k, nullptr, 10);
    if (const char* k = getenv("LOGSIEVE_FI_KILL_AFTER")) g_kill_after = strtol(k, nullptr, 10);
  }
  g_ready = 2;
}

// Room for "/proc/self/fd/" and a descriptor's digits.
constexpr size_t kLinkSize = 64;

// "/proc/self/fd/N" for `fd` in `link` (kLinkSize bytes). Built by hand:
// snprintf is not async-signal-safe.
void FdLink(int fd, char* link) {
  char digits[16];
  int n = 0;
  unsigned v = fd < 0 ? 0 : static_cast<unsigned>(fd);
  do digits[n++] = static_cast<char>('0' + v % 10); while ((v /= 10) && n < 15);
  const char prefix[] = "/proc/self/fd/";
  size_t len = sizeof prefix - 1;
  memcpy(link, prefix, len);
  while (n) link[len++] = digits[--n];
  link[len] = 0;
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

// Set while dlsym runs, which may call the wrapped calls itself.
int g_resolving;

}  // namespace

bool PathMatches(const char* path) {
  if (!g_path[0]) return true;
  return path && strstr(path, g_path) != nullptr;
}

bool FdMatches(int fd) {
  if (!g_path[0]) return true;
  char link[kLinkSize], target[4096];
  FdLink(fd, link);
  ssize_t r = readlink(link, target, sizeof target - 1);
  if (r < 0) return false;
  target[r] = 0;
  return strstr(target, g_path) != nullptr;
}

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
  if (g_action == kAppend && (c == kWrite || c == kLseek || c == kFsync) && g_append[0])
    g_append_now = true;
  g_acted = true;
  switch (g_action) {
    case kFail: g_append_now = false; errno = g_errno; return true;
    case kTerm: { int saved = errno; raise(SIGTERM); errno = saved; return false; }
    case kKill: kill(getpid(), SIGKILL); _exit(137);
    case kShort: g_short = true; return false;
    case kStop: g_stop_now = true; return false;
    case kAppend: return false;
    case kNone: return false;
  }
  return false;
}

namespace {

// A descriptor of this process open on `path`, or -1.
int OwnDescriptorOn(const char* path) {
  char link[kLinkSize], target[4096];
  for (int fd = 0; fd < 1024; fd++) {
    FdLink(fd, link);
    ssize_t r = readlink(link, target, sizeof target - 1);
    if (r < 0) continue;
    target[r] = 0;
    if (strcmp(target, path) == 0) return fd;
  }
  return -1;
}

}  // namespace

void AppendForeign(int fd) {
  if (!g_append_now) return;
  g_append_now = false;
  if (g_append_to[0]) {
    fd = OwnDescriptorOn(g_append_to);
    if (fd < 0) {
      int other = static_cast<int>(
          syscall(SYS_openat, AT_FDCWD, g_append_to, O_WRONLY | O_APPEND | O_CLOEXEC));
      if (other < 0) return;
      syscall(SYS_write, other, g_append, strlen(g_append));
      syscall(SYS_close, other);
      return;
    }
  }
  // A file the run holds a write lease on would make an open wait until the
  // run lets it go, which it does not while it waits on this call: the line
  // goes through the run's own descriptor, as a writer's would once the
  // kernel broke the lease. In append mode pwrite writes at the end and
  // leaves the descriptor's offset where the run's own write left it.
  if (syscall(SYS_fcntl, fd, F_GETLEASE) == F_WRLCK &&
      (syscall(SYS_fcntl, fd, F_GETFL) & O_APPEND)) {
    syscall(SYS_pwrite64, fd, g_append, strlen(g_append), 0);
    return;
  }
  char link[kLinkSize];
  FdLink(fd, link);
  int other = static_cast<int>(syscall(SYS_openat, AT_FDCWD, link, O_WRONLY | O_APPEND | O_CLOEXEC));
  if (other < 0) return;
  syscall(SYS_write, other, g_append, strlen(g_append));
  syscall(SYS_close, other);
}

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

void* Next(const char* name) {
  if (g_resolving) return nullptr;
  g_resolving = 1;
  void* p = dlsym(RTLD_NEXT, name);
  g_resolving = 0;
  return p;
}

const char* JoinedPath(int dir, const char* path, char* out, size_t size) {
  if (!path || path[0] == '/' || dir == AT_FDCWD || !g_path[0]) return path;
  char link[kLinkSize];
  FdLink(dir, link);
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

}  // namespace faultinject
