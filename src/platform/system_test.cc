#include "platform/system.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "forkutil.h"
#include "platform/file.h"
#include "testutil.h"

using namespace platform;

namespace {

std::string RealPath(const std::string& p) {
  char* r = realpath(p.c_str(), nullptr);
  std::string s = r ? r : "";
  free(r);
  return s;
}

// Runs in `dir` and goes back to where it was.
class InDir {
 public:
  // The old directory is saved before the change. The checks are EXPECT because gtest's ASSERT
  // returns from the function, which a constructor does not allow.
  explicit InDir(const std::string& dir) {
    EXPECT_TRUE(CurrentDir(saved_));
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDir() { EXPECT_EQ(chdir(saved_.c_str()), 0); }

 private:
  std::string saved_;
};

TEST(ExpandPath, Table) {
  testutil::TempDir tmp;
  // getcwd reports a path free of links, so expected results must start from the canonical form of
  // the temporary directory.
  const std::string t = RealPath(tmp.Path());
  ASSERT_FALSE(t.empty());
  ASSERT_EQ(mkdir((t + "/d1").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((t + "/d1/d2").c_str(), 0700), 0);
  testutil::WriteFile(t + "/d1/f.log", "f");
  testutil::WriteFile(t + "/d1/d2/g.log", "g");
  ASSERT_EQ(symlink((t + "/d1/d2").c_str(), (t + "/link").c_str()), 0);
  ASSERT_EQ(symlink("d1/d2", (t + "/rel").c_str()), 0);
  ASSERT_EQ(symlink("f.log", (t + "/d1/lnk.log").c_str()), 0);
  const std::string parent = t.substr(0, t.find_last_of('/'));

  // For "missing/sub/x.log", realpath fails at "missing", and from there the components are joined
  // as written.
  struct Case { std::string name, want; } cases[] = {
      {"f.log", t + "/f.log"},
      {"d1/f.log", t + "/d1/f.log"},
      {"./d1/./f.log", t + "/d1/f.log"},
      {"d1//f.log", t + "/d1/f.log"},
      {"d1/d2/../f.log", t + "/d1/f.log"},
      // Through a link the system goes to the target's parent.
      {"link/../f.log", t + "/d1/f.log"},
      {"rel/../f.log", t + "/d1/f.log"},
      {"link/g.log", t + "/d1/d2/g.log"},
      // The last component is kept even when it is a link.
      {"d1/lnk.log", t + "/d1/lnk.log"},
      {"link", t + "/link"},
      {"missing/sub/x.log", t + "/missing/sub/x.log"},
      {"Logs/MiXeD.LoG", t + "/Logs/MiXeD.LoG"},
      {".", t},
      {"..", parent},
      {"d1/..", t},
      {t + "/d1/../d1/f.log", t + "/d1/f.log"},
      {t + "/link/../d2/g.log", t + "/d1/d2/g.log"},
      {"/..", "/"},
      {"/../..", "/"},
      {"/", "/"},
      // A separator at the end stays: the system then wants a directory.
      {"d1/f.log/", t + "/d1/f.log/"},
      {"d1/f.log//", t + "/d1/f.log/"},
      {"d1/", t + "/d1/"},
      {"d1/d2/../", t + "/d1/"},
      {"link/", t + "/link/"},
      {"missing/", t + "/missing/"},
  };
  // Declared after tmp, so it is destroyed first and the process has left the directory before
  // tmp's destructor runs.
  InDir in(t);
  for (const Case& c : cases) {
    std::string full = "unset";
    ASSERT_TRUE(ExpandPath(c.name, full)) << c.name;
    EXPECT_EQ(full, c.want) << c.name;
    // Whatever the name opens, its expansion opens the same.
    uint64_t d1 = 0, i1 = 0, d2 = 0, i2 = 0;
    bool a = PathIdentity(c.name, d1, i1);
    bool b = PathIdentity(full, d2, i2);
    // A name that leads nowhere must expand to one that leads nowhere too; identities are compared
    // only when both were found.
    EXPECT_EQ(a, b) << c.name;
    if (a && b) {
      EXPECT_EQ(d1, d2) << c.name;
      EXPECT_EQ(i1, i2) << c.name;
    }
  }
}

TEST(ExpandPath, Refusals) {
  std::string full = "unset";
  EXPECT_FALSE(ExpandPath("", full));
  // A relative name cannot be expanded without a current directory.
  testutil::TempDir tmp;
  std::string gone = tmp.File("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  InDir in(gone);
  // Removed only after stepping in: the process stays in a directory without a name, and getcwd
  // fails.
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  EXPECT_FALSE(ExpandPath("x.log", full));
  EXPECT_TRUE(ExpandPath("/abs/x.log", full));
  EXPECT_EQ(full, "/abs/x.log");
}

TEST(ProgramName, Table) {
  // The directory goes first, then all from the first dot, then what exceeds 8 characters:
  // "C.D/ls.exe" becomes "ls.exe", then "ls".
  struct Case { std::string argv0, want; } cases[] = {
      {"/usr/bin/logsieve", "logsieve"},
      {"logsieve", "logsieve"},
      {"LOGSIEVE.EXE", "LOGSIEVE"},
      {"C.D/ls.exe", "ls"},
      {"./build/averyverylongprogramname", "averyver"},
      {"averyverylongname.exe", "averyver"},
      {"a.b.c", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramName(c.argv0), c.want) << c.argv0;
}

TEST(GetEnv, SetEmptyUnset) {
  const char* name = "LOGSIEVE_TEST_VARIABLE";
  unsetenv(name);
  EXPECT_EQ(GetEnv(name), "");
  setenv(name, "/some/dir", 1);
  EXPECT_EQ(GetEnv(name), "/some/dir");
  // Set but empty reads the same as unset.
  setenv(name, "", 1);
  EXPECT_EQ(GetEnv(name), "");
  unsetenv(name);
}

TEST(CurrentDir, IsTheWorkingDirectory) {
  testutil::TempDir tmp;
  const std::string t = RealPath(tmp.Path());
  InDir in(t);
  std::string dir;
  ASSERT_TRUE(CurrentDir(dir));
  EXPECT_EQ(dir, t);
}

TEST(ParentDir, Table) {
  // Only the last slash counts, so "/a/b/" loses just its trailing slash.
  struct Case { const char* path; const char* want; } cases[] = {
      {"/var/log/mailer.log", "/var/log"}, {"/mailer.log", "/"}, {"/", "/"},
      {"mailer.log", "."},                 {"log/x", "log"},     {"/a/b/", "/a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParentDir(c.path), c.want) << c.path;
}

TEST(LexicalAbsolute, Table) {
  struct Case {
    const char *dir, *cwd, *want;
  } cases[] = {
      {"tmp", "/home/fido", "/home/fido/tmp"},
      {"spool/tmp", "/home/fido", "/home/fido/spool/tmp"},
      {"/var//tmp", "/home/fido", "/var/tmp"},
      {"//var///tmp", "/", "/var/tmp"},
      {"/var/./tmp", "/", "/var/tmp"},
      {"/var/x/../tmp", "/", "/var/tmp"},
      {"..", "/home/fido", "/home/"},
      {"../../../..", "/home/fido", "/"},
      {"/..", "/home", "/"},
      {"/var/tmp/", "/", "/var/tmp/"},
      {"/var/tmp/.", "/", "/var/tmp/"},
      {"//", "/home", "/"},
      {"", "/home/fido", "/home/fido/"},
      {"", "/", "/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LexicalAbsolute(c.dir, c.cwd), c.want) << c.dir << " in " << c.cwd;
}

// Each pattern of closed descriptors, in a child: afterwards 0, 1 and 2 are
// open, the closed ones on /dev/null, and the next open gets none of them.
TEST(StandardDescriptors, ClosedOnesGoToDevNull) {
  struct stat null;
  ASSERT_EQ(stat("/dev/null", &null), 0);
  for (int closed = 0; closed < 8; ++closed) {
    std::string r = forkutil::InChild([&]() -> std::string {
      struct stat before[3];
      for (int fd = 0; fd < 3; ++fd) {
        if (closed & (1 << fd)) close(fd);
        else if (fstat(fd, &before[fd]) != 0) return "descriptor not open to begin with";
      }
      if (!FillStandardDescriptors()) return "failed";
      for (int fd = 0; fd < 3; ++fd) {
        struct stat st;
        if (fstat(fd, &st) != 0) return "descriptor " + std::to_string(fd) + " still closed";
        const struct stat& want = (closed & (1 << fd)) ? null : before[fd];
        if (st.st_dev != want.st_dev || st.st_ino != want.st_ino)
          return "descriptor " + std::to_string(fd) + " is not what it should be";
      }
      int next = open("/dev/null", O_RDONLY);
      return next > STDERR_FILENO ? "" : "the next open got " + std::to_string(next);
    });
    EXPECT_EQ(r, "") << "closed mask " << closed;
  }
}

TEST(Seconds, NeverRunsBackwards) {
  double a = Seconds();
  double b = Seconds();
  // Two close readings may be equal.
  EXPECT_GE(b, a);
}

TEST(LocalDate, InRange) {
  int year = 0, month = 0, day = 0;
  LocalDate(year, month, day);
  EXPECT_GE(year, 2000);
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
  EXPECT_GE(day, 1);
  EXPECT_LE(day, 31);
}

// A break signal only raises the flag; one held off arrives on release.
TEST(BreakSignals, FlagAndHold) {
  InstallBreakHandlers();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ClearBreak();
    ASSERT_FALSE(BreakRequested());
    HoldBreaks();
    raise(sig);
    EXPECT_FALSE(BreakRequested()) << sig;
    // Unblocking delivers the pending signal before sigprocmask returns, so the flag can be
    // checked without waiting.
    ReleaseBreaks();
    EXPECT_TRUE(BreakRequested()) << sig;
    ClearBreak();
    // A second raise shows that the handler stays installed after a delivery.
    raise(sig);
    EXPECT_TRUE(BreakRequested()) << sig;
  }
  ClearBreak();
  raise(SIGPIPE);  // ignored: the test process lives on
  EXPECT_FALSE(BreakRequested());
  // Back to the default actions, so that these signals can end the process again.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
}

// The clock raises the flag, a look takes it, and once stopped it is
// disarmed with no tick left. The signal is held off until sigsuspend
// waits for it, so that it cannot come before the wait.
TEST(Ticks, FlagTakenOnceAndStopped) {
  sigset_t alarm, was;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &alarm, &was), 0);
  EXPECT_FALSE(TickDue());
  StartTicks(0.001, 0.001);
  sigset_t open = was;
  sigdelset(&open, SIGALRM);
  sigsuspend(&open);  // returns once the tick's handler has run
  EXPECT_TRUE(TickDue());
  EXPECT_FALSE(TickDue());  // the look took it
  sigsuspend(&open);        // the next tick comes by itself
  StopTicks();
  EXPECT_FALSE(TickDue());  // dropped with the clock
  itimerval left;
  ASSERT_EQ(getitimer(ITIMER_REAL, &left), 0);
  EXPECT_EQ(left.it_value.tv_sec, 0);
  EXPECT_EQ(left.it_value.tv_usec, 0);
  sigprocmask(SIG_SETMASK, &was, nullptr);
  signal(SIGALRM, SIG_DFL);
}

}  // namespace
