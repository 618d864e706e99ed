// Faults the sweep found, each kept as a test of its own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sweeputil.h"
#include "testutil.h"

namespace {

using namespace sweeputil;
using testutil::ReadFile;
using testutil::WriteFile;

// The unique work file exists once mkstemp has made it, even when the first
// step on its descriptor (append mode) fails; the failed run must not leave
// it behind.
TEST(FaultSweepFinds, FailedFirstStepOnTheNewWorkFileLeavesNoFile) {
  const Fixture fx = MakeFixture();
  Site site(fx);
  Exec r = RunAt(site, {"LOGSIEVE_FI_CALL=fcntl", "LOGSIEVE_FI_NTH=1",
                        "LOGSIEVE_FI_PATH=" + site.Spool + "/", "LOGSIEVE_FI_ACTION=EINVAL"});
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_NE(r.Out.find("File name: " + site.Spool + "/logsieve"), std::string::npos) << r.Out;
  EXPECT_EQ(ReadFile(site.LogPath), fx.Log);
  EXPECT_EQ(site.SpoolFiles(), std::vector<std::string>{});
}

// A -t file that cannot be emptied is given up for the default work file.
// If the run's open created it, it goes; a file that was there stays as it was.
TEST(FaultSweepFinds, NamedWorkFileThatCannotBeEmptiedIsNotLeftBehind) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "file existed" : "file created by the run");
    const Fixture fx = MakeFixture("\n", true);
    Site site(fx);
    if (existed) WriteFile(site.Named, "the user's own\n");
    Exec r = RunAt(site, {"LOGSIEVE_FI_CALL=ftruncate", "LOGSIEVE_FI_NTH=1",
                          "LOGSIEVE_FI_PATH=" + site.Named, "LOGSIEVE_FI_ACTION=ENOSPC"});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_NE(r.Out.find("Unable to open " + site.Named + "\nAttempting to use default work file.\n"),
              std::string::npos) << r.Out;
    EXPECT_EQ(ReadFile(site.LogPath), fx.Clean);
    std::vector<std::string> left;
    if (existed) left.push_back(site.Named);
    EXPECT_EQ(site.SpoolFiles(), left);
    if (existed) {
      EXPECT_EQ(ReadFile(site.Named), "the user's own\n");
    }
  }
}

}  // namespace
