// The injector itself: a fault it is asked for happens, and it counts.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sweeputil.h"
#include "testutil.h"

namespace {

using namespace sweeputil;
using testutil::ReadFile;

// Refuses the first open of the log with EACCES and expects the run to end with 10, name the log
// in its output, and leave both log and spool as they were.
TEST(FaultInjector, FailsTheChosenCallOnTheChosenPath) {
  const Fixture fx = MakeFixture();
  Site site(fx);
  Exec r = RunAt(site, {"LOGSIEVE_FI_CALL=open", "LOGSIEVE_FI_NTH=1",
                        "LOGSIEVE_FI_PATH=" + site.LogPath, "LOGSIEVE_FI_ACTION=EACCES"});
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_NE(r.Out.find("File name: " + site.LogPath), std::string::npos) << r.Out;
  EXPECT_EQ(ReadFile(site.LogPath), fx.Log);
  EXPECT_TRUE(site.SpoolFiles().empty());
}

TEST(FaultInjector, ReportsItsCountsAndKillsOnRequest) {
  const Fixture fx = MakeFixture();
  Site site(fx);
  std::string counts = site.Dir.File("counts");
  Exec r = RunAt(site, {"LOGSIEVE_FI_COUNT=" + counts, "LOGSIEVE_FI_PATH=" + site.LogPath});
  ASSERT_EQ(r.Exit, 0) << r.Out;
  // The added newline lets the first line be found like the rest: each name is sought right after
  // a newline, so "read " is not satisfied by "pread ".
  std::string text = "\n" + ReadFile(counts);
  for (const char* call : {"open ", "read ", "write ", "fsync ", "close ", "unlink ",
                           "ftruncate ", "flock ", "mkstemp ", "fcntl ", "lease ", "lseek ",
                           "pread ", "pwrite "})
    EXPECT_NE(text.find(std::string("\n") + call), std::string::npos) << call << "\n" << text;
  // The closing newline pins the number, so 12 would not pass for 1.
  EXPECT_NE(text.find("\nflock 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nmkstemp 0\n"), std::string::npos) << text;  // not on the log's path

  // A fresh site, as the counting run has already worked on the first one's log.
  Site again(fx);
  r = RunAt(again, {"LOGSIEVE_FI_CALL=flock", "LOGSIEVE_FI_NTH=1", "LOGSIEVE_FI_ACTION=sigkill"});
  // Death by a signal is reported as 128 plus its number: 137 for SIGKILL, which is 9.
  EXPECT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
  EXPECT_EQ(ReadFile(again.LogPath), fx.Log);
}

}  // namespace
