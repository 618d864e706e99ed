// Two runs on one log, and a log another program holds locked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The other run is this test, holding the log's lock: the run must refuse
// at once, change nothing and create no work file; once the lock is free it
// cleans as usual.
TEST(Concurrency, LockedLogIsRefusedThenCleaned) {
  TempDir dir;
  std::string log = dir.File("mailer.log"), temp = dir.File("temp");
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  std::string before = safety::Lines(50, 40, "\r\n") + safety::Lines(50, 0, "\r\n");
  WriteFile(log, before);
  std::string cleaned = safety::Cleaned(before, kOpts);
  std::vector<std::string> argv = {safety::Bin(), "-f" + log};
  argv.insert(argv.end(), kOpts.begin(), kOpts.end());

  int held = open(log.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  testutil::RunResult r = testutil::Run(argv, {"TEMP=" + temp});
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_NE(r.Out.find("Error 33 - LOCK VIOLATION.\nFile name: " + log + "\n"),
            std::string::npos) << r.Out;
  EXPECT_EQ(ReadFile(log), before);
  EXPECT_TRUE(safety::ListDir(temp).empty());
  close(held);

  r = testutil::Run(argv, {"TEMP=" + temp});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_EQ(ReadFile(log), cleaned);
  EXPECT_TRUE(safety::ListDir(temp).empty());
}

// Two runs let go at the same moment. Either one wins the lock and the other
// is refused, or they happen to run one after the other; the cleaning does
// not change a cleaned log, so the log ends cleaned either way.
TEST(Concurrency, TwoRunsAtOnce) {
  std::string before = LargeLog();
  std::string cleaned = safety::Cleaned(before, kOpts);
  int refused_total = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    std::string log = dir.File("mailer.log"), temp = dir.File("temp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    WriteFile(log, before);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
      pids[i] = fork();
      ASSERT_GE(pids[i], 0);
      if (pids[i] == 0) {
        close(gate[1]);
        char c;
        (void)!read(gate[0], &c, 1);  // both wait here until the gate closes
        int out = open(dir.File("out" + std::to_string(i)).c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        setenv("TEMP", temp.c_str(), 1);
        std::string f = "-f" + log;
        execl(safety::Bin(), safety::Bin(), f.c_str(), kOpts[0].c_str(), kOpts[1].c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
    }
    close(gate[0]);
    close(gate[1]);
    int ok = 0, refused = 0;
    for (int i = 0; i < 2; ++i) {
      int status = 0;
      waitpid(pids[i], &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      std::string out = ReadFile(dir.File("out" + std::to_string(i)));
      if (WEXITSTATUS(status) == 0) {
        ++ok;
      } else {
        ++refused;
        EXPECT_EQ(WEXITSTATUS(status), 10) << out;
        EXPECT_NE(out.find("Error 33 - LOCK VIOLATION.\nFile name: " + log + "\n"),
                  std::string::npos) << out;
      }
    }
    EXPECT_GE(ok, 1);
    EXPECT_EQ(ReadFile(log), cleaned);
    EXPECT_TRUE(safety::ListDir(temp).empty());
    refused_total += refused;
  }
  std::printf("[ info     ] %d of 5 rounds had one run refused by the lock\n", refused_total);
}

}  // namespace
