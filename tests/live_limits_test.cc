// Writers at the log while a run holds it: a writer at an offset of its own
// (found before the emptying, or warned of after it), a rotation while the
// log is copied, a log that grows faster than the run copies it, and the
// lease that per-line openers wait on. Each run is caught at a chosen call
// by the fault injector and continued by the test.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "forkutil.h"
#include "hostileutil.h"
#include "injectorlib.h"
#include "rewrite/workfile.h"
#include "testutil.h"

namespace {

using namespace hostile;

// Another program holding the log open with `flags`, under its own name,
// as the log's own account: the processes a run may see.
struct Writer {
  forkutil::Holder Child;
  Writer(const Scene& sc, As as, int flags, const char* program)
      : Child([&sc, as, flags, program] {
          if (as == As::Mailer && (setresgid(kMailer, kMailer, kMailer) != 0 ||
                                   setresuid(kMailer, kMailer, kMailer) != 0))
            return false;
          // Taking another account's identity hides /proc/PID/fd from it;
          // a mailer started as that account shows it.
          prctl(PR_SET_DUMPABLE, 1);
          prctl(PR_SET_NAME, program);
          return open(sc.Log.c_str(), flags) >= 0;
        }) {}
};

// A refusal before the emptying: error 5 on the log, then `why` as the
// report's last line, and no work file named.
void ExpectRefused(const std::string& out, const std::string& log, const std::string& why) {
  EXPECT_TRUE(Has(out, "Error 5 - FILE ACCESS DENIED.\nFile name: " + log + "\n")) << out;
  EXPECT_TRUE(Has(out, "\n" + why + "\n")) << out;
  EXPECT_FALSE(Has(out, "kept in")) << out;
}

// The run as root on the scene's log.
std::vector<std::string> RootArgv(const Scene& sc) {
  std::vector<std::string> argv = {safety::Bin()};
  for (const std::string& a : sc.Args()) argv.push_back(a);
  return argv;
}

// The run's leftovers: no work file, no journal beside the log.
void ExpectNothingLeft(const Scene& sc) {
  EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
  EXPECT_EQ(safety::ListDir(sc.Mail), std::vector<std::string>{"mailer.log"});
}

// A tosser that opened the log read-write (no append mode) is there when
// the log would be emptied: the run refuses, names it, and changes nothing.
TEST(LiveWriters, OwnOffsetWriterFoundBeforeTheEmptying) {
  for (As as : Accounts()) {
    for (int flags : {O_RDWR, O_WRONLY}) {
      SCOPED_TRACE(std::string(AsName(as)) + (flags == O_RDWR ? ", read-write" : ", write-only"));
      Scene sc(as == As::Mailer);
      Writer tosser(sc, as, flags, "tosser");
      ASSERT_TRUE(tosser.Child.Held());
      testutil::RunResult r = testutil::Run(Argv(as, sc.Args()), sc.Env());
      EXPECT_EQ(r.Exit, 10) << r.Out;
      ExpectRefused(r.Out, sc.Log,
                    "tosser (pid " + std::to_string(tosser.Child.Pid()) +
                        ") writes the log without append mode; nothing was changed.");
      EXPECT_EQ(ReadFile(sc.Log), sc.Before);
      ExpectNothingLeft(sc);
    }
  }
}

// A writer that appends, holding the log open, is no reason to refuse.
TEST(LiveWriters, AppendingWriterHoldingTheLogIsLetBe) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    Scene sc(as == As::Mailer);
    Writer mailer(sc, as, O_WRONLY | O_APPEND, "mailer");
    ASSERT_TRUE(mailer.Child.Held());
    testutil::RunResult r = testutil::Run(Argv(as, sc.Args()), sc.Env());
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_EQ(ReadFile(sc.Log), sc.Cleaned);
    ExpectNothingLeft(sc);
  }
}

// A writer that opens the log without append mode once the check is past
// (no lease: a mailer keeps the log open) and writes at the end it believes
// the log has (far past the emptied log's) leaves a hole: the run says so on
// standard error, not standard output.
TEST(LiveWriters, OwnOffsetWriterAfterTheCheckIsWarnedOfOnStandardError) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    Scene sc(as == As::Mailer);
    Writer mailer(sc, as, O_WRONLY | O_APPEND, "mailer");
    ASSERT_TRUE(mailer.Child.Held());
    Background run;
    run.Start(Argv(as, sc.Args()), sc.Env(StopAt("ftruncate", 1, sc.Log)), sc.Dir.File("out"),
              RLIM_INFINITY, sc.Dir.File("err"));
    ASSERT_TRUE(run.Stopped()) << ReadFile(sc.Dir.File("out"));
    const std::string line = "+ " + testutil::DateText(0) + " 12:00:00 HPT  at its own offset\r\n";
    int fd = open(sc.Log.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const size_t offset = 1 << 20;
    ASSERT_EQ(pwrite(fd, line.data(), line.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(line.size()));
    close(fd);
    std::string out;
    EXPECT_EQ(run.Finish(out), 0) << out;
    std::string err = ReadFile(sc.Dir.File("err"));
    const std::string warning =
        "A program writes " + sc.Log + " without append mode: its lines may be lost.\n";
    EXPECT_TRUE(Has(err, warning)) << err << out;
    EXPECT_FALSE(Has(out, warning)) << out;
    std::string after = ReadFile(sc.Log);
    ASSERT_EQ(after.size(), offset + line.size() + sc.Cleaned.size());
    EXPECT_EQ(after.substr(offset, line.size()), line);
    EXPECT_EQ(after.substr(offset + line.size()), sc.Cleaned);
  }
}

// The log rotated away while the run copies it, or at the emptying, and a
// new one made in its place: the run ends 10 with one line, the rotated log
// is intact, the new one untouched, and no copy of it is left behind.
TEST(LiveWriters, RotatedWhileHeldWholeLeavesNoCopy) {
  struct Case {
    const char* Name;
    const char* Call;
  };
  const Case cases[] = {{"during the copy", "read"}, {"at the emptying", "lease"}};
  for (As as : Accounts()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(AsName(as)) + ", " + c.Name);
      Scene sc(as == As::Mailer);
      Background run;
      run.Start(Argv(as, sc.Args()), sc.Env(StopAt(c.Call, 1, sc.Log)), sc.Dir.File("out"));
      ASSERT_TRUE(run.Stopped()) << ReadFile(sc.Dir.File("out"));
      std::string rotated = sc.Log + ".1";
      ASSERT_EQ(rename(sc.Log.c_str(), rotated.c_str()), 0);
      const std::string fresh = "+ " + testutil::DateText(0) + " 00:00:01 BINK new log\r\n";
      WriteFile(sc.Log, fresh);
      if (as == As::Mailer) Own(sc.Log, kMailer);
      std::string out;
      EXPECT_EQ(run.Finish(out), 10) << out;
      ExpectRefused(out, sc.Log,
                    "The log was rotated or replaced during the run; nothing was changed.");
      EXPECT_EQ(ReadFile(rotated), sc.Before);
      EXPECT_EQ(ReadFile(sc.Log), fresh);
      EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
      EXPECT_EQ(safety::ListDir(sc.Mail), (std::vector<std::string>{"mailer.log", "mailer.log.1"}));
    }
  }
}

// A writer that appends a line at every look the run takes (every seek on
// the log) from the Nth on: from an early N the catch-up never holds still,
// before the journal says "emptied" or after it. The log is not emptied,
// every line the writer wrote is in it after the old content, in order,
// and nothing is left behind. From a later N on the lines come during the
// pass, and the run cleans the log.
TEST(LiveWriters, LogThatKeepsGrowingIsNotEmptied) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    int refused = 0;
    for (int from = 1;; ++from) {
      SCOPED_TRACE("appending from seek " + std::to_string(from));
      Scene sc(as == As::Mailer);
      // The appends come from the run's own process: a mailer holding the
      // log keeps the lease away, which they would otherwise wait on.
      Writer mailer(sc, as, O_WRONLY | O_APPEND, "mailer");
      ASSERT_TRUE(mailer.Child.Held());
      const std::string line = "+ " + testutil::DateText(0) + " 12:00:00 BINK busy\r\n";
      std::vector<std::string> env = {testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=lseek",
                                      "LOGSIEVE_FI_NTH=" + std::to_string(from) + "+",
                                      "LOGSIEVE_FI_ACTION=append", "LOGSIEVE_FI_PATH=" + sc.Log,
                                      "LOGSIEVE_FI_APPEND=" + line};
      testutil::RunResult r = testutil::Run(Argv(as, sc.Args()), sc.Env(env));
      std::string after = ReadFile(sc.Log);
      ExpectNothingLeft(sc);
      if (r.Exit == 0) {
        // Kept after the cleaned lines, each once.
        ASSERT_GE(after.size(), sc.Cleaned.size());
        EXPECT_EQ(after.substr(0, sc.Cleaned.size()), sc.Cleaned);
        std::string added = after.substr(sc.Cleaned.size());
        ASSERT_EQ(added.size() % line.size(), 0u);
        for (size_t at = 0; at < added.size(); at += line.size())
          ASSERT_EQ(added.substr(at, line.size()), line) << at;
        break;
      }
      ++refused;
      EXPECT_EQ(r.Exit, 10) << r.Out;
      ExpectRefused(r.Out, sc.Log,
                    "The log kept growing faster than it could be copied; nothing was changed.");
      ASSERT_GT(after.size(), sc.Before.size());
      EXPECT_EQ(after.substr(0, sc.Before.size()), sc.Before);
      std::string added = after.substr(sc.Before.size());
      ASSERT_EQ(added.size() % line.size(), 0u);
      EXPECT_GE(added.size() / line.size(), static_cast<size_t>(rewrite::kAppendRounds));
      for (size_t at = 0; at < added.size(); at += line.size())
        ASSERT_EQ(added.substr(at, line.size()), line) << at;
      ASSERT_LT(from, 100) << "never cleaned";
    }
    EXPECT_GE(refused, 2);
  }
}

// A writer holding the log open that appends a line while each work-file
// sync runs: the catch-up must still come to a look that finds nothing new,
// and the lines end after the cleaned ones.
TEST(LiveWriters, WriterAppendingDuringEverySyncIsCaughtUpWith) {
  Scene sc(false);
  Writer mailer(sc, As::Root, O_WRONLY | O_APPEND, "mailer");
  ASSERT_TRUE(mailer.Child.Held());
  const std::string line = "+ " + testutil::DateText(0) + " 12:00:00 BINK busy\r\n";
  std::vector<std::string> env = {testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=fsync",
                                  "LOGSIEVE_FI_NTH=1+", "LOGSIEVE_FI_ACTION=append",
                                  "LOGSIEVE_FI_PATH=" + sc.Temp, "LOGSIEVE_FI_APPEND=" + line,
                                  "LOGSIEVE_FI_APPEND_TO=" + sc.Log};
  testutil::RunResult r = testutil::Run(RootArgv(sc), sc.Env(env));
  EXPECT_EQ(r.Exit, 0) << r.Out;
  std::string after = ReadFile(sc.Log);
  ASSERT_GT(after.size(), sc.Cleaned.size()) << r.Out;
  EXPECT_EQ(after.substr(0, sc.Cleaned.size()), sc.Cleaned);
  std::string added = after.substr(sc.Cleaned.size());
  ASSERT_EQ(added.size() % line.size(), 0u) << added;
  for (size_t at = 0; at < added.size(); at += line.size())
    ASSERT_EQ(added.substr(at, line.size()), line) << at;
  ExpectNothingLeft(sc);
}

// A lease refused once with EAGAIN (a per-line opener had the log open at
// that instant) is tried again and had: it is taken, then let go.
TEST(LiveWriters, LeaseRefusedForAMomentIsTriedAgain) {
  Scene sc(false);
  std::string counts = sc.Dir.File("counts");
  testutil::RunResult r = testutil::Run(
      RootArgv(sc),
      sc.Env({testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=lease", "LOGSIEVE_FI_NTH=1",
              "LOGSIEVE_FI_ACTION=EAGAIN", "LOGSIEVE_FI_PATH=" + sc.Log,
              "LOGSIEVE_FI_COUNT=" + counts}));
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_EQ(ReadFile(sc.Log), sc.Cleaned);
  EXPECT_TRUE(Has(ReadFile(counts), "lease 3\n")) << ReadFile(counts);
}

// The lease is held through the pass: an open of the log while the pass
// writes it would wait (a non-blocking one is refused with EWOULDBLOCK).
TEST(LiveWriters, LeaseHeldThroughThePass) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    Scene sc(as == As::Mailer);
    Background run;
    run.Start(Argv(as, sc.Args()), sc.Env(StopAt("write", 1, sc.Log)), sc.Dir.File("out"));
    ASSERT_TRUE(run.Stopped()) << ReadFile(sc.Dir.File("out"));
    std::string refused = forkutil::InChild([&] {
      int fd = open(sc.Log.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK);
      if (fd >= 0) return std::string("the log could be opened during the pass");
      return errno == EWOULDBLOCK ? std::string() : std::string(strerror(errno));
    });
    EXPECT_EQ(refused, "");
    std::string out;
    EXPECT_EQ(run.Finish(out), 0) << out;
    EXPECT_EQ(ReadFile(sc.Log), sc.Cleaned);
  }
}

// A line appended once the journal says "emptied" goes into the work file
// with the last catch-up round, before the log is emptied. Killed at every
// call after that, the run leaves a journal whose work file holds more than
// it recorded; the next run settles it: every kept line once, the writer's
// line once after them.
TEST(LiveWriters, CrashAfterTheLastRoundKeepsItsTail) {
  Scene sc(false);
  const std::string line = "+ " + testutil::DateText(0) + " 12:00:00 BINK in the last round\r\n";
  const std::string want = safety::Cleaned(sc.Before + line, kOpts);
  const std::string journal = sc.Mail + "/.mailer.log.logsieve";
  int tried = 0, recovered = 0;
  for (int kill_after = 1;; ++kill_after) {
    SCOPED_TRACE("killed before call " + std::to_string(kill_after) +
                 " after the journal's change");
    WriteFile(sc.Log, sc.Before);
    // A mailer holding the log keeps the lease away, so that the test can
    // append while the run is stopped.
    int mailer = open(sc.Log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(mailer, 0);
    std::vector<std::string> env = StopAt("rename", 2, ".mailer.log.logsieve");
    env.push_back("LOGSIEVE_FI_KILL_AFTER=" + std::to_string(kill_after));
    Background run;
    run.Start(RootArgv(sc), sc.Env(env), sc.Dir.File("out"));
    ASSERT_TRUE(run.Stopped()) << ReadFile(sc.Dir.File("out"));
    ASSERT_TRUE(Has(ReadFile(journal), "\nstate emptied\n"));
    ASSERT_EQ(write(mailer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(mailer);
    std::string out;
    int exit = run.Finish(out);
    if (exit == 0) {
      EXPECT_EQ(ReadFile(sc.Log), want);
      break;
    }
    ASSERT_EQ(exit, 128 + SIGKILL) << out;
    ++tried;
    testutil::RunResult again = testutil::Run(RootArgv(sc), sc.Env());
    EXPECT_EQ(again.Exit, 0) << again.Out;
    EXPECT_EQ(ReadFile(sc.Log), want) << again.Out;
    if (again.Exit == 0 && ReadFile(sc.Log) == want) ++recovered;
    ExpectNothingLeft(sc);
    ASSERT_LT(kill_after, 400) << "the run never ended by itself";
  }
  std::printf("[ info     ] %d tried, %d recovered\n", tried, recovered);
  EXPECT_GT(tried, 10);
  EXPECT_EQ(recovered, tried);
}

}  // namespace
