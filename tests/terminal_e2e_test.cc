// What a sysop at a terminal sees: the banner and the announcements before
// the copy begins, a progress line on standard error that is erased at the
// end, and the bell once at most; on a pipe none of it but the text.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hostileutil.h"
#include "testutil.h"

using testutil::DateText;
using testutil::TempDir;

namespace {

// A log of several copy blocks: old entries, then recent ones.
std::string BigLog() {
  std::string log;
  const std::string old = DateText(40), recent = DateText(1);
  for (int i = 0; i < 120000; ++i)
    log += "+ " + (i < 60000 ? old : recent) + " 10:00:00 BINK entry " + std::to_string(100000 + i) +
           "\n";
  return log;
}

// A run whose standard error is a pseudo-terminal (or a pipe) and whose
// standard output is a pipe, both read by the test.
class Watched {
 public:
  Watched(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          bool terminal) {
    int out[2], err[2] = {-1, -1};
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    int slave = -1;
    if (terminal) {
      err_ = posix_openpt(O_RDWR | O_NOCTTY);
      if (err_ < 0 || grantpt(err_) != 0 || unlockpt(err_) != 0)
        throw std::runtime_error("no pseudo-terminal");
      slave = open(ptsname(err_), O_RDWR | O_NOCTTY);
      if (slave < 0) throw std::runtime_error("no pseudo-terminal slave");
      struct termios raw;
      tcgetattr(slave, &raw);
      cfmakeraw(&raw);  // the bytes as written
      tcsetattr(slave, TCSANOW, &raw);
    } else {
      if (pipe(err) != 0) throw std::runtime_error("pipe failed");
      err_ = err[0];
      slave = err[1];
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      dup2(out[1], 1);
      dup2(slave, 2);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      for (const std::string& e : env) {
        size_t eq = e.find('=');
        if (eq + 1 == e.size()) unsetenv(e.substr(0, eq).c_str());
        else setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
      }
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    close(slave);
    out_ = out[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Watched() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      kill(pid_, SIGCONT);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }
  // True once the run stopped itself at the injector's call.
  bool Stopped() {
    int status = 0;
    return waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  // What standard output holds so far, without waiting.
  std::string OutSoFar() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }
  // Continues the run and reads both streams to their end; the exit status.
  int Finish(std::string& out, std::string& err) {
    kill(pid_, SIGCONT);
    out = OutSoFar();
    struct pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* to[2] = {&out, &err};
    char buf[4096];
    // A terminal's other end reads EIO once the run has closed it.
    for (int open_ends = 2; open_ends > 0 && poll(p, 2, 30000) > 0;) {
      for (int i = 0; i < 2; ++i) {
        if (p[i].fd < 0 || p[i].revents == 0) continue;
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n > 0) {
          to[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
          p[i].fd = -1;
          --open_ends;
        }
      }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
};

const std::regex kProgress("\r\x1b\\[K((copy|pass): +[0-9]+%, [0-9]+\\.[0-9] MB/s)?");

// The run stopped in the copy (its first read of the log) or in the pass
// (its first write to the log) for longer than the second after which the
// progress line shows: on a terminal the line of that phase shows, and the
// last one is erased; on a pipe standard error stays empty.
TEST(Terminal, ProgressLineOnlyOnATerminal) {
  struct Case {
    const char* call;
    const char* phase;
  } cases[] = {{"read", "copy: "}, {"write", "pass: "}};
  const std::string content = BigLog();
  for (const Case& c : cases) {
    for (bool terminal : {true, false}) {
      SCOPED_TRACE(std::string(c.call) + (terminal ? " on a terminal" : " on a pipe"));
      TempDir dir;
      const std::string log = dir.File("binkd.log");
      testutil::WriteFile(log, content);
      std::vector<std::string> env = hostile::StopAt(c.call, 1, log);
      env.insert(env.end(), {"TEMP=" + dir.Path(), "TERM=xterm", "NO_COLOR="});
      auto start = std::chrono::steady_clock::now();
      Watched run({LOGSIEVE_BIN, "-f" + log, "-d14"}, env, terminal);
      ASSERT_TRUE(run.Stopped());
      // Not a wait for the run: the time the run must have taken before
      // it shows progress at all.
      std::this_thread::sleep_until(start + std::chrono::milliseconds(1300));
      std::string out, err;
      ASSERT_EQ(run.Finish(out, err), 0) << out << err;
      EXPECT_NE(out.find("Kept 60000 of 120000 lines ("), std::string::npos) << out;
      if (!terminal) {
        EXPECT_EQ(err, "");
        continue;
      }
      EXPECT_NE(err.find(std::string("\r\x1b[K") + c.phase), std::string::npos) << err;
      // Nothing but progress lines and their erasure; the last erased.
      EXPECT_EQ(std::regex_replace(err, kProgress, ""), "") << err;
      EXPECT_EQ(err.substr(err.size() - 4), "\r\x1b[K") << err;
    }
  }
}

// The banner and the announcements are out before the copy reads the log.
TEST(Terminal, AnnouncedBeforeTheCopy) {
  TempDir dir;
  const std::string log = dir.File("binkd.log");
  testutil::WriteFile(log, BigLog());
  std::vector<std::string> env = hostile::StopAt("read", 1, log);
  env.push_back("TEMP=" + dir.Path());
  Watched run({LOGSIEVE_BIN, "-f" + log, "-d14", "-0"}, env, false);
  ASSERT_TRUE(run.Stopped());
  EXPECT_EQ(run.OutSoFar(), testutil::kBanner + std::string("Cleaning up file ") + log +
                                ".\nDeleting entries older than 14 days.\nRemoving empty lines.\n");
  std::string out, err;
  EXPECT_EQ(run.Finish(out, err), 0) << out << err;
}

// Three undated lines ring the bell once, and only on a terminal that
// shows it: TERM set and not dumb, NO_COLOR unset. The warnings come under
// the log's name, once.
TEST(Terminal, BellOnceWhereItBelongs) {
  struct Case {
    std::vector<std::string> env;
    size_t bells;
  } cases[] = {
      {{"TERM=xterm", "NO_COLOR="}, 1},
      {{"TERM=dumb", "NO_COLOR="}, 0},
      {{"TERM=", "NO_COLOR="}, 0},
      {{"TERM=xterm", "NO_COLOR=1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env[0] + " " + c.env[1]);
    TempDir dir;
    const std::string log = dir.File("binkd.log");
    testutil::WriteFile(log, "+ " + DateText(1) + " 10:00:00 BINK dated\nfirst\nsecond\nthird\n");
    std::vector<std::string> env = c.env;
    env.push_back("TEMP=" + dir.Path());
    Watched run({LOGSIEVE_BIN, "-f" + log}, env, true);
    std::string out, err;
    ASSERT_EQ(run.Finish(out, err), 0) << out << err;
    std::string bare = err;
    std::erase(bare, '\a');
    EXPECT_EQ(err.size() - bare.size(), c.bells) << err;
    EXPECT_EQ(bare, log + ":\nUnrecognised entry: first\nUnrecognised entry: second\n"
                          "Unrecognised entry: third\n");
  }
}

}  // namespace
