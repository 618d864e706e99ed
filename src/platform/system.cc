#include "platform/system.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {

bool FillStandardDescriptors() {
  // open gives the lowest free number: with the ones below already open,
  // that is `fd`.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 || errno != EBADF) continue;
    if (::open("/dev/null", O_RDWR | O_NOCTTY) < 0) return false;
  }
  return true;
}

double Seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void LocalDate(int& year, int& month, int& day) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  year = tm.tm_year + 1900;
  month = tm.tm_mon + 1;
  day = tm.tm_mday;
}

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool CurrentDir(std::string& dir) {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) {
      dir = buf.data();
      return true;
    }
    if (errno != ERANGE) return false;
    buf.resize(buf.size() * 2);
  }
}

namespace {

std::string Join(const std::string& dir, std::string_view comp) {
  std::string r = dir;
  if (r.empty() || r.back() != '/') r += '/';
  r.append(comp);
  return r;
}

}  // namespace

std::string ParentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool ExpandPath(std::string_view name, std::string& full) {
  if (name.empty()) return false;
  std::string abs;
  if (name.front() != '/') {
    if (!CurrentDir(abs)) return false;
    abs = Join(abs, name);
  } else {
    abs = std::string(name);
  }
  std::vector<std::string_view> comps;
  std::string_view rest(abs);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view c = rest.substr(0, slash);
    if (!c.empty()) comps.push_back(c);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // `resolved` holds while the prefix is a canonical existing directory:
  // then ".." is its lexical parent. Past a missing directory the system
  // would fail anyway, so the rest is kept as written.
  std::string result = "/";
  bool resolved = true;
  for (size_t i = 0; i < comps.size(); ++i) {
    std::string_view c = comps[i];
    bool last = i + 1 == comps.size();
    if (resolved && c == ".") continue;
    if (resolved && c == "..") {
      result = ParentDir(result);
      continue;
    }
    std::string next = Join(result, c);
    if (resolved && !last) {
      // Only a directory can be stepped through: "file/.." fails to open,
      // so it must not expand to the file's directory.
      char* real = realpath(next.c_str(), nullptr);
      struct stat st;
      if (real && stat(real, &st) == 0 && S_ISDIR(st.st_mode)) {
        result = real;
        free(real);
        continue;
      }
      free(real);
      resolved = false;
    }
    result = next;
  }
  if (name.back() == '/' && result.back() != '/') result += '/';
  full = result;
  return true;
}

std::string LexicalAbsolute(std::string_view dir, std::string_view cwd) {
  std::string r =
      (std::filesystem::path(cwd) / std::filesystem::path(dir)).lexically_normal().string();
  // A name of separators alone comes back as it is ("//"): that is the root.
  if (!r.empty() && r.find_first_not_of('/') == std::string::npos) r = "/";
  return r;
}

std::string ProgramName(std::string_view argv0) {
  size_t slash = argv0.find_last_of('/');
  if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  size_t dot = argv0.find('.');
  if (dot != std::string_view::npos && dot > 0) argv0 = argv0.substr(0, dot);
  return std::string(argv0.substr(0, 8));
}

namespace {

volatile sig_atomic_t g_break = 0;  // set by the signal handler only

void OnBreak(int) { g_break = 1; }

sigset_t BreakSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  return set;
}

}  // namespace

void InstallBreakHandlers() {
  struct sigaction sa = {};
  sa.sa_handler = OnBreak;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A write past the file size limit then fails with EFBIG, a full disk,
  // and the log is put back instead of the run dying with it cut.
  signal(SIGXFSZ, SIG_IGN);
}

bool BreakRequested() { return g_break != 0; }
void ClearBreak() { g_break = 0; }

namespace {
volatile sig_atomic_t g_tick = 0;  // set by the signal handler only

void OnTick(int) { g_tick = 1; }

timeval TimeOf(double seconds) {
  timeval t;
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(t.tv_sec)) * 1e6);
  return t;
}
}  // namespace

void StartTicks(double first, double every) {
  struct sigaction sa = {};
  sa.sa_handler = OnTick;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &sa, nullptr);
  itimerval t = {TimeOf(every), TimeOf(first)};
  setitimer(ITIMER_REAL, &t, nullptr);
}

void StopTicks() {
  itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  g_tick = 0;
}

bool TickDue() {
  if (g_tick == 0) return false;
  g_tick = 0;
  return true;
}

void HoldBreaks() {
  sigset_t set = BreakSignals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseBreaks() {
  sigset_t set = BreakSignals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace platform
