// Whole runs after a crash: a run killed by the fault injector at a chosen
// call, then the next run, which finds the journal beside the log and
// finishes the job, or leaves everything as it is and says why.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "injectorlib.h"
#include "recoveryutil.h"
#include "testutil.h"

namespace {

using namespace recovery;

// Killed after the emptying, in the pass, before the log's sync: the next
// run finishes the job and then cleans; the lines the mailer wrote in
// between stay, once.
TEST(Recovery, KilledRunIsFinishedByTheNextOne) {
  struct Case {
    const char* call;
    int nth;
  } cases[] = {{"write", 1}, {"write", 2}, {"write", 4}, {"write", 5}, {"fsync", 1}};
  for (const Case& c : cases) {
    for (bool mailer : {false, true}) {
      SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth) +
                   (mailer ? ", the mailer writes" : ""));
      Scene sc;
      RunResult r = sc.Kill(c.call, c.nth);
      ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
      ASSERT_TRUE(Exists(sc.Journal));
      std::string before = ReadFile(sc.Log);
      EXPECT_LE(before.size(), sc.Clean.size()) << "killed after the emptying";
      const std::string line = "+ " + D(0) + " 23:59:59 BINK  the mailer goes on\r\n";
      if (mailer) sc.Append(line);
      r = sc.Go();
      EXPECT_EQ(r.Exit, 0) << r.Out;
      EXPECT_TRUE(Has(r.Out, "Finished the run that was interrupted on ")) << r.Out;
      EXPECT_TRUE(Has(r.Out, " finished without errors.")) << r.Out;
      // The mailer's line after all of the old content, once.
      EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean + (mailer ? line : ""))
          << "log is not what one run leaves, with the mailer's line after it";
      ExpectNothingLeft(sc);
    }
  }
}

// Killed before the emptying: the log is whole; the next run removes the
// copy and cleans as usual.
TEST(Recovery, KilledBeforeTheEmptyingLeavesOnlyLeftovers) {
  Scene sc;
  std::string before = ReadFile(sc.Log);
  RunResult r = sc.Kill("ftruncate", 1);
  ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
  EXPECT_TRUE(ReadFile(sc.Log) == before);
  ASSERT_TRUE(Exists(sc.Journal));
  r = sc.Go();
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(Has(r.Out, "had not yet emptied the log; its leftovers are removed.")) << r.Out;
  EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean);
  ExpectNothingLeft(sc);
}

// With -t: the left-over -t file is the only copy; the next run with the
// same -t recovers from it instead of emptying it.
TEST(Recovery, NamedWorkFileHoldingTheCopyIsRecoveredNotEmptied) {
  Scene sc;
  std::string work = sc.Spool + "/work.tmp";
  RunResult r = sc.Kill("write", 2, work);
  ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
  ASSERT_TRUE(Exists(work));
  r = sc.Go({}, work);
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Finished the run that was interrupted")) << r.Out;
  EXPECT_FALSE(Has(r.Out, "Unable to open")) << r.Out;
  EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean);
  ExpectNothingLeft(sc);
}

// A crash during the recovery itself: the next run settles the journal the
// same way, and no line comes twice.
TEST(Recovery, CrashDuringRecoveryIsRecoveredWithoutDuplicates) {
  for (const char* call : {"write", "fsync", "ftruncate", "unlink"}) {
    for (int nth : {1, 2}) {
      SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth));
      Scene sc;
      ASSERT_EQ(sc.Kill("write", 3).Exit, 128 + SIGKILL);
      // The second run is killed in its recovery (or, when the recovery
      // needs fewer calls, later in its own cleaning).
      RunResult r = sc.Go({testutil::InjectorPreload(), std::string("LOGSIEVE_FI_CALL=") + call,
                           "LOGSIEVE_FI_NTH=" + std::to_string(nth),
                           std::string("LOGSIEVE_FI_PATH=") + sc.Dir.Path(),
                           "LOGSIEVE_FI_ACTION=sigkill"});
      EXPECT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
      r = sc.Go();
      EXPECT_EQ(r.Exit, 0) << r.Out;
      EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean) << r.Out;
      EXPECT_EQ(sc.Files(sc.Mail), std::vector<std::string>{"mailer.log"});
      // A kill between the making of the second run's own work file and
      // its journal leaves that file, empty, where no journal names it.
      for (const std::string& f : sc.Files(sc.Spool))
        EXPECT_TRUE(ReadFile(sc.Spool + "/" + f).empty()) << f;
    }
  }
}

// A log edited by hand after the crash (one of the run's lines removed):
// the whole copy goes back, followed by the lines the walk did not match,
// and then this run cleans. Nothing of the former content is missing; a
// crash during that copy back is settled the same way.
TEST(Recovery, EditedLogGetsTheWholeCopyBack) {
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "killed during the copy back" : "undisturbed");
    Scene sc;
    ASSERT_EQ(sc.Kill("write", 3).Exit, 128 + SIGKILL);
    std::string log = ReadFile(sc.Log);
    size_t first = log.find('\n');
    ASSERT_NE(first, std::string::npos);
    size_t second = log.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos);
    log.erase(first + 1, second - first);  // the second line goes
    WriteFile(sc.Log, log);
    RunResult r;
    if (crash) {
      r = sc.Go({testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=write", "LOGSIEVE_FI_NTH=2",
                 "LOGSIEVE_FI_PATH=/mailer.log", "LOGSIEVE_FI_ACTION=sigkill"});
      EXPECT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
    }
    r = sc.Go();
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(Has(r.Out, crash ? "The log's former content is put back"
                                 : "The log was changed after the run that was interrupted"))
        << r.Out;
    std::string now = ReadFile(sc.Log);
    EXPECT_EQ(now.rfind(sc.Clean, 0), 0u) << "the cleaned content does not come first";
    ExpectNothingLeft(sc);
  }
}

// A break during the pass, and a crash during the copy back that follows:
// the journal said "restoring" first, so the next run finishes the copy
// back, with the mailer's lines, and then cleans.
TEST(Recovery, CrashDuringTheCopyBackAfterABreak) {
  for (int kill_at : {3, 4}) {
    SCOPED_TRACE("killed at write #" + std::to_string(kill_at) + " on the log");
    Scene sc;
    RunResult r = sc.Go({testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=write",
                         "LOGSIEVE_FI_NTH=2", "LOGSIEVE_FI_PATH=/mailer.log",
                         "LOGSIEVE_FI_ACTION=sigterm", "LOGSIEVE_FI_KILL=" + std::to_string(kill_at),
                         "LOGSIEVE_FI_APPEND=+ " + D(0) + " 23:59:59 BINK  mailer during the pass\r\n"});
    ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
    ASSERT_TRUE(Exists(sc.Journal));
    EXPECT_TRUE(Has(ReadFile(sc.Journal), "\nstate restoring\n")) << ReadFile(sc.Journal);
    r = sc.Go();
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(Has(r.Out, "The log's former content is put back")) << r.Out;
    std::string log = ReadFile(sc.Log);
    const std::string line = "+ " + D(0) + " 23:59:59 BINK  mailer during the pass\r\n";
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << "the mailer's line is lost";
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "the mailer's line twice";
    log.erase(at, line.size());
    EXPECT_TRUE(log == sc.Clean) << "log is not what one run leaves";
    ExpectNothingLeft(sc);
  }
}

}  // namespace
