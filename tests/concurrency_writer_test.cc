// Another program appending to the log during a run, and two runs on one
// log. The traced writer appends at chosen system-call stops of the run, so
// every interleaving it makes is the same on every run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include "concurrencyutil.h"
#include "safetyutil.h"
#include "testutil.h"

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

using namespace concurrency;

const std::string kAppendedHead = "+ " + testutil::DateText(0) + " 12:00:00 MAILER appended ";

// Fixed-width numbers and a closing word, so that no first part of a line
// reads as another whole line.
std::string Appended(long n) {
  char num[16];
  std::snprintf(num, sizeof num, "%07ld", n);
  return kAppendedHead + num + " end\r\n";
}

// Splits the log after a run into the lines the writer appended (by number)
// and the rest; a line that names an appended number but is not exactly that
// line, or is the first part of one, is torn.
struct Split {
  std::map<long, int> Seen;
  std::string Rest;
  std::vector<std::string> Torn;
};

Split SplitLog(const std::string& log) {
  Split s;
  const std::string mark = " MAILER appended ";
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    end = end == std::string::npos ? log.size() : end + 1;
    std::string line = log.substr(start, end - start);
    std::string body = line.substr(0, line.find_first_of("\r\n"));
    size_t m = line.find(mark);
    if (m != std::string::npos) {
      long n = std::strtol(line.c_str() + m + mark.size(), nullptr, 10);
      if (line == Appended(n)) ++s.Seen[n];
      else s.Torn.push_back(line);
    } else if (!body.empty() && kAppendedHead.compare(0, body.size(), body) == 0) {
      s.Torn.push_back(line);
    } else {
      s.Rest += line;
    }
    start = end;
  }
  return s;
}

void AppendLine(int fd, long n) {
  std::string line = Appended(n);
  ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

#if defined(__x86_64__)

// Where a descriptor of the stopped run points, and whether it can read.
bool LogFd(pid_t pid, long fd, const std::string& log, bool& readable) {
  char link[64], to[4096];
  std::snprintf(link, sizeof link, "/proc/%d/fd/%ld", pid, fd);
  ssize_t n = readlink(link, to, sizeof to - 1);
  if (n <= 0) return false;
  to[n] = 0;
  if (log != to) return false;
  std::snprintf(link, sizeof link, "/proc/%d/fdinfo/%ld", pid, fd);
  std::string info = ReadFile(link);
  size_t f = info.find("flags:");
  if (f == std::string::npos) return false;
  long flags = std::strtol(info.c_str() + f + 6, nullptr, 8);
  readable = (flags & O_ACCMODE) != O_WRONLY;
  return true;
}

bool Observes(long nr) {
  return nr == SYS_read || nr == SYS_pread64 || nr == SYS_fstat || nr == SYS_newfstatat ||
         nr == SYS_statx || nr == SYS_lseek;
}

struct Trace {
  int Exit = -1;
  std::vector<long> AppendStop;  // stop at which line n was appended
  long LastLook = -1;            // exit stop of the run's last read or size of the log
  long Emptied = -1;             // stop at which the run empties the log
};

// A writer that appends at least once per block the copy reads keeps the
// copy from ever reaching the log's end; past this many lines it stops, so
// the run can end.
constexpr size_t kMaxAppends = 4000;

// Runs the binary under ptrace and appends one numbered line to the log at
// every `every`-th system-call stop (entry and exit both count).
Trace TracedRun(const std::vector<std::string>& argv, const std::string& temp,
                const std::string& log, const std::string& out, int every) {
  Trace t;
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("TEMP", temp.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) {
    t.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return t;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int writer = open(log.c_str(), O_WRONLY | O_APPEND);
  bool entry = true;
  long stop = 0, fd = -1, nr = -1;
  int sig = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
    sig = 0;
    if (waitpid(pid, &status, 0) < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      t.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      sig = WSTOPSIG(status);
      continue;
    }
    user_regs_struct regs;
    ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
    bool readable = false;
    if (entry) {
      nr = static_cast<long>(regs.orig_rax);
      fd = static_cast<long>(regs.rdi);
      if (nr == SYS_ftruncate && t.Emptied < 0 && LogFd(pid, fd, log, readable))
        t.Emptied = stop;
    } else if (Observes(nr) && t.Emptied < 0 && LogFd(pid, fd, log, readable) && readable) {
      t.LastLook = stop;
    }
    if (stop % every == 0 && t.AppendStop.size() < kMaxAppends) {
      t.AppendStop.push_back(stop);
      AppendLine(writer, static_cast<long>(t.AppendStop.size() - 1));
    }
    entry = !entry;
    ++stop;
  }
  close(writer);
  return t;
}

#endif

// A run that ended because the log kept growing faster than it was copied:
// nothing was changed, so the log is its old content followed by each of
// the writer's `appended` lines once. False for a run that did not end so.
bool KeptGrowing(int exit, const std::string& out, size_t appended, const std::string& before,
                 Split& s) {
  if (exit != 10 || !testutil::Has(out, "The log kept growing faster than it could be copied"))
    return false;
  EXPECT_TRUE(s.Rest == before) << "the log's own lines changed";
  EXPECT_EQ(s.Seen.size(), appended);
  for (size_t n = 0; n < appended; ++n)
    EXPECT_EQ(s.Seen.count(n) ? s.Seen[n] : 0, 1) << "line " << n;
  return true;
}

// The writer appends at every stop, at every second stop, and so on: each
// schedule is one fixed interleaving. A line appended after the run's last
// look at the log and before the log is emptied falls in the narrow window
// the tool cannot close; every other line must be there exactly once.
TEST(Concurrency, TracedWriterKeepsEveryLineOutsideTheWindow) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the traced writer reads x86-64 registers";
#else
  std::string before = LargeLog();
  std::string cleaned = safety::Cleaned(before, kOpts);
  for (int every : {1, 3, 5, 7, 13, 50}) {
    SCOPED_TRACE("append every " + std::to_string(every) + " stops");
    TempDir dir;
    std::string log = dir.File("mailer.log"), temp = dir.File("temp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    WriteFile(log, before);
    std::vector<std::string> argv = {safety::Bin(), "-f" + log};
    argv.insert(argv.end(), kOpts.begin(), kOpts.end());
    Trace t = TracedRun(argv, temp, log, dir.File("out"), every);
    if (t.Exit == 126) GTEST_SKIP() << "ptrace is not permitted here";
    std::string out = ReadFile(dir.File("out"));
    Split s = SplitLog(ReadFile(log));
    EXPECT_TRUE(s.Torn.empty()) << s.Torn.size() << " torn, first: " << s.Torn[0];
    // A writer that outruns every catch-up: the log is not emptied, and
    // every line it wrote is there after the old content.
    if (KeptGrowing(t.Exit, out, t.AppendStop.size(), before, s)) continue;
    ASSERT_EQ(t.Exit, 0) << out;
    ASSERT_GE(t.Emptied, 0) << "the run never emptied the log";
    ASSERT_GE(t.LastLook, 0);
    EXPECT_TRUE(s.Rest == cleaned) << "the log's own lines changed";
    int in_window = 0, lost_in_window = 0;
    for (size_t n = 0; n < t.AppendStop.size(); ++n) {
      long at = t.AppendStop[n];
      int seen = s.Seen.count(n) ? s.Seen[n] : 0;
      EXPECT_LE(seen, 1) << "line " << n << " twice";
      // A stop at a look is its exit: a line appended there came after it.
      if (at >= t.LastLook && at <= t.Emptied) {
        ++in_window;
        if (seen == 0) ++lost_in_window;
      } else {
        EXPECT_EQ(seen, 1) << "line " << n << " appended at stop " << at << " lost";
      }
    }
    EXPECT_TRUE(safety::ListDir(temp).empty());
    std::printf("[ info     ] every %d: %zu lines appended%s, the last at stop %ld; %d in the "
                "window (stops %ld..%ld), %d of them lost\n",
                every, t.AppendStop.size(),
                t.AppendStop.size() == kMaxAppends ? " (writer's limit reached)" : "",
                t.AppendStop.empty() ? 0 : t.AppendStop.back(), in_window, t.LastLook,
                t.Emptied, lost_in_window);
  }
#endif
}

constexpr long kMaxFree = 200000;

// A writer left to run freely beside the run, as a mailer would: what holds
// on every interleaving is that no line is doubled or torn, the log's own
// lines come out cleaned, and whatever is missing is one unbroken run of
// numbers, since the one window is one stretch of time.
TEST(Concurrency, FreeWriterNeverDoublesOrTearsALine) {
  std::string before = LargeLog();
  std::string cleaned = safety::Cleaned(before, kOpts);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    std::string log = dir.File("mailer.log"), temp = dir.File("temp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    WriteFile(log, before);
    int go[2], stop[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(stop), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      close(go[0]);
      close(stop[1]);
      fcntl(stop[0], F_SETFL, O_NONBLOCK);
      int fd = open(log.c_str(), O_WRONLY | O_APPEND);
      long n = 0;
      char c;
      bool stopped = false;
      for (; n < kMaxFree; ++n) {
        if (read(stop[0], &c, 1) >= 0) {
          stopped = true;
          break;
        }
        std::string line = Appended(n);
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
        if (n == 0) (void)!write(go[1], "g", 1);
        sched_yield();
      }
      // At the limit the stop is still to come; it must not be waited for twice.
      while (!stopped && read(stop[0], &c, 1) < 0) sched_yield();
      std::string count = std::to_string(n);
      (void)!write(go[1], count.data(), count.size());
      _exit(0);
    }
    close(go[1]);
    close(stop[0]);
    char g;
    ASSERT_EQ(read(go[0], &g, 1), 1);
    std::vector<std::string> argv = {safety::Bin(), "-f" + log};
    argv.insert(argv.end(), kOpts.begin(), kOpts.end());
    testutil::RunResult r = testutil::Run(argv, {"TEMP=" + temp});
    ASSERT_EQ(write(stop[1], "s", 1), 1);
    char buf[32] = {};
    ASSERT_GT(read(go[0], buf, sizeof buf - 1), 0);
    long total = std::strtol(buf, nullptr, 10);
    int status = 0;
    waitpid(writer, &status, 0);
    close(go[0]);
    close(stop[1]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Split s = SplitLog(ReadFile(log));
    if (KeptGrowing(r.Exit, r.Out, static_cast<size_t>(total), before, s)) {
      EXPECT_TRUE(s.Torn.empty()) << "torn: " << s.Torn[0];
      continue;
    }
    ASSERT_EQ(r.Exit, 0) << r.Out;

    EXPECT_TRUE(s.Rest == cleaned) << "the log's own lines changed";
    long first_lost = -1, last_lost = -1, lost = 0;
    for (long n = 0; n < total; ++n) {
      int seen = s.Seen.count(n) ? s.Seen[n] : 0;
      EXPECT_LE(seen, 1) << "line " << n << " twice";
      if (seen == 0) {
        if (first_lost < 0) first_lost = n;
        last_lost = n;
        ++lost;
      }
    }
    EXPECT_EQ(s.Seen.size(), static_cast<size_t>(total - lost)) << "a line never appended";
    if (lost > 0) {
      EXPECT_EQ(last_lost - first_lost + 1, lost) << "losses in more than one place";
    }
    // A writer that never pauses may be inside a line when the log is
    // emptied: the first part of that line, the first one lost, may stay.
    EXPECT_LE(s.Torn.size(), 1u) << "torn: " << s.Torn[0];
    for (const std::string& t : s.Torn) {
      std::string body = t.substr(0, t.find_first_of("\r\n"));
      EXPECT_TRUE(lost > 0 && Appended(first_lost).compare(0, body.size(), body) == 0 &&
                  body.size() < Appended(first_lost).size() - 2)
          << "torn line that is not the first lost one: " << t;
    }
    EXPECT_TRUE(safety::ListDir(temp).empty());
    std::printf("[ info     ] round %d: %ld lines appended%s, %ld lost (%ld..%ld)\n", round,
                total, total == kMaxFree ? " (writer's limit reached)" : "", lost, first_lost,
                last_lost);
  }
}

}  // namespace
