// Where the work file goes (TEMP, TMPDIR, beside the log) and how the
// journal names it, so that the next run finds it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "injectorlib.h"
#include "recoveryutil.h"
#include "safetyutil.h"
#include "testutil.h"

namespace {

using namespace recovery;

// TEMP unset: TMPDIR, then the current directory.
TEST(Recovery, WorkFileInTmpdirWhenTempIsUnset) {
  Scene sc;
  std::string tmpdir = sc.Dir.File("tmpdir");
  mkdir(tmpdir.c_str(), 0755);
  RunResult r = sc.Go({"TEMP=", "TMPDIR=" + tmpdir, testutil::InjectorPreload(),
                       "LOGSIEVE_FI_CALL=write", "LOGSIEVE_FI_NTH=2",
                       "LOGSIEVE_FI_PATH=/mailer.log", "LOGSIEVE_FI_ACTION=sigkill"});
  ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
  EXPECT_EQ(sc.Files(tmpdir).size(), 1u);
  EXPECT_TRUE(Has(ReadFile(sc.Journal), "\nwork " + tmpdir + "/logsieve"));
  r = sc.Go({"TEMP=", "TMPDIR=" + tmpdir});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean);
  EXPECT_TRUE(sc.Files(tmpdir).empty());
}

// TEMP in memory, the log on disk: the work file is made beside the log,
// and the console says so; a -t file in memory is given up for it.
TEST(Recovery, WorkFileInMemoryGoesBesideTheLog) {
  SAFETY_NEED_MOUNTS();
  Scene sc;
  safety::Mount m;
  std::string mem = sc.Dir.File("mem");
  ASSERT_TRUE(m.Tmpfs(mem, "size=16m")) << strerror(errno);
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "-t in memory" : "TEMP in memory");
    WriteFile(sc.Log, MakeLog());
    std::string t = mem + "/work.tmp";
    RunResult r = sc.Go({"TEMP=" + mem, testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=write",
                         "LOGSIEVE_FI_NTH=2", "LOGSIEVE_FI_PATH=/mailer.log",
                         "LOGSIEVE_FI_ACTION=sigkill"},
                        named ? t : std::string());
    ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
    EXPECT_TRUE(Has(r.Out, mem + "/ is in memory; the work file is made beside the log instead: " +
                               sc.Mail + "/logsieve"))
        << r.Out;
    if (named) {
      EXPECT_TRUE(Has(r.Out, "Unable to open " + t + "\nAttempting to use default work file.\n"))
          << r.Out;
    }
    EXPECT_TRUE(Has(ReadFile(sc.Journal), "\nwork " + sc.Mail + "/logsieve"));
    std::vector<std::string> inmem = sc.Files(mem);
    EXPECT_TRUE(inmem.empty() || (named && inmem == std::vector<std::string>{"work.tmp"}));
    unlink(t.c_str());
    r = sc.Go({"TEMP=" + mem});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean);
    ExpectNothingLeft(sc);
    EXPECT_TRUE(sc.Files(mem).empty());
  }
}

// Entries 30 to 1 days old in time order, a few of each level a day.
std::string OrderedLog() {
  std::string log;
  const char sev[] = "!+*-#:";
  for (int age = 30; age >= 1; --age)
    for (int i = 0; i < 200; ++i)
      log += std::string(1, sev[i % 6]) + " " + D(age) + " 12:00:00 BINK  line " +
             std::to_string(i) + (i % 17 == 0 ? "\r\n\r\n" : "\r\n");
  return log;
}

// However TEMP is spelt (relative, doubled or "." or ".." components), the
// journal names the work file by its clean absolute name, and a run killed
// after the emptying is finished by the next.
TEST(Recovery, TempSpeltAnyWayIsRecorded) {
  for (const char* spelt : {"spool", "//spool", "/./spool", "/mail/../spool"}) {
    SCOPED_TRACE(spelt);
    Scene sc(OrderedLog());
    std::string temp = spelt[0] == '/' ? sc.Dir.Path() + spelt : spelt;
    RunResult r = sc.Go({"TEMP=" + temp, testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=write",
                         "LOGSIEVE_FI_NTH=1", "LOGSIEVE_FI_PATH=/mailer.log",
                         "LOGSIEVE_FI_ACTION=sigkill"});
    ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
    EXPECT_FALSE(Has(r.Out, "The journal cannot")) << r.Out;
    ASSERT_TRUE(Exists(sc.Journal));
    EXPECT_TRUE(Has(ReadFile(sc.Journal), "\nwork " + sc.Spool + "/logsieve"));
    EXPECT_LT(ReadFile(sc.Log).size(), sc.Clean.size()) << "killed after the emptying";
    r = sc.Go();
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Finished the run that was interrupted on ")) << r.Out;
    EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean) << "log is not what one run leaves";
    ExpectNothingLeft(sc);
  }
}

// A work file's name the journal cannot record (a control character in
// TEMP) is named as the cause, not the log's directory.
TEST(Recovery, AWorkNameTheJournalCannotTakeIsSaid) {
  Scene sc(OrderedLog());
  std::string temp = sc.Dir.File("t\tb");
  ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
  RunResult r = sc.Go({"TEMP=" + temp});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(Has(r.Out, "The journal cannot name the work file, " + temp +
                             "/logsieve"))
      << r.Out;
  EXPECT_TRUE(Has(r.Out, "; a crash now would need it.\n")) << r.Out;
  EXPECT_FALSE(Has(r.Out, "beside the log")) << r.Out;
  EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean);
  EXPECT_TRUE(sc.Files(temp).empty());
  EXPECT_FALSE(Exists(sc.Journal));
}

}  // namespace
