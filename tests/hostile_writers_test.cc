// Other programs at the log during a run: a rotation or truncation, a
// writer without append mode, a writer that opens the log for each line.
// The log is cleaned, or log and work file stay as they were.
//
// Runs that must be caught at a chosen step are stopped there by the fault
// injector ("stop": SIGSTOP once the call is done) and continued by the test.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostileutil.h"
#include "testutil.h"

namespace {

using namespace hostile;

// Findings 3 and 4: between the copy and the emptying the log's name is
// taken over: the log rotated away (mv log log.1), or a link to root's file
// renamed over it. The run changes neither file, creates no log, removes
// its work file (the rotated log is whole) and ends with 10.
TEST(Hostile, NameTakenOverBeforeTheEmptying) {
  for (As as : Accounts()) {
    for (bool link : {false, true}) {
      if (link && !Root()) continue;
      SCOPED_TRACE(std::string(AsName(as)) + (link ? ", link renamed over" : ", rotated"));
      Scene sc(as == As::Mailer);
      Background run;
      run.Start(Argv(as, sc.Args()), sc.Env(StopAt("lease", 1, sc.Log)), sc.Dir.File("out"));
      ASSERT_TRUE(run.Stopped()) << ReadFile(sc.Dir.File("out"));
      std::string rotated = sc.Log + ".1";
      ASSERT_EQ(rename(sc.Log.c_str(), rotated.c_str()), 0);
      if (link) {
        std::string planted = sc.Mail + "/planted";
        ASSERT_EQ(symlink(sc.Victim.c_str(), planted.c_str()), 0);
        ASSERT_EQ(rename(planted.c_str(), sc.Log.c_str()), 0);
      }
      std::string out;
      EXPECT_EQ(run.Finish(out), 10) << out;
      EXPECT_EQ(ReadFile(rotated), sc.Before);
      EXPECT_EQ(Exists(sc.Log), link) << "a log was created";
      EXPECT_TRUE(sc.VictimUntouched());
      EXPECT_TRUE(Has(out, "The log was rotated or replaced during the run; nothing was changed."))
          << out;
      EXPECT_TRUE(KeptName(out).empty()) << out;
      EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
    }
  }
}

// Finding 4: another program truncates the log, before the emptying or
// during the pass. Never an exit 0: the run says what happened and keeps the
// work file, which holds every line.
TEST(Hostile, LogTruncatedByAnotherProgram) {
  for (As as : Accounts()) {
    for (bool during_pass : {false, true}) {
      SCOPED_TRACE(std::string(AsName(as)) +
                   (during_pass ? ", during the pass" : ", before the emptying"));
      Scene sc(as == As::Mailer);
      std::string before = sc.Before;
      for (int i = 0; i < 6; ++i)
        before += safety::Lines(400, 0, "\r\n", "bulk" + std::to_string(i));
      WriteFile(sc.Log, before);
      // During the pass the lease would hold off a truncation by name until
      // the log is complete: the program cuts it through a descriptor it
      // holds from before the run (which keeps the lease away).
      int cutter = open(sc.Log.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(cutter, 0);
      Background run;
      // Before the emptying: stopped once the copy is on disk. During the
      // pass: once the pass has written its first block.
      std::vector<std::string> stop =
          during_pass ? StopAt("write", 1, sc.Log) : StopAt("fsync", 1, sc.Temp);
      run.Start(Argv(as, {"-f" + sc.Log}), sc.Env(stop), sc.Dir.File("out"));
      ASSERT_TRUE(run.Stopped()) << ReadFile(sc.Dir.File("out"));
      ASSERT_EQ(ftruncate(cutter, during_pass ? 0 : 100), 0);
      close(cutter);
      std::string out;
      EXPECT_EQ(run.Finish(out), 10) << out;
      EXPECT_TRUE(Has(out, "Error 100 - DISC READ ERROR.\nFile name: " + sc.Log + "\n")) << out;
      EXPECT_TRUE(Has(out, during_pass ? "cut short by another program" : "became shorter"))
          << out;
      std::string kept = KeptName(out);
      ASSERT_FALSE(kept.empty()) << out;
      EXPECT_TRUE(testutil::HoldsFormerLog(ReadFile(kept), before));
      if (!during_pass) {
        EXPECT_EQ(ReadFile(sc.Log), before.substr(0, 100)) << "the run changed the log";
      }
    }
  }
}

// Finding 5: a mailer that wrote the log without append mode, at an offset
// past its end, left a hole before its line. The run copies no byte of the
// hole, says so on standard error, and leaves a log without NULs.
TEST(Hostile, HoleOfAWriterWithoutAppendModeIsNotCopied) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    Scene sc(as == As::Mailer);
    const std::string line = "+ " + testutil::DateText(0) + " 12:00:00 BINK at its own offset\r\n";
    WriteFile(sc.Log, "");
    int writer = open(sc.Log.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(pwrite(writer, line.data(), line.size(), 1 << 20),
              static_cast<ssize_t>(line.size()));
    close(writer);
    writer = open(sc.Log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(writer, sc.Cleaned.data(), sc.Cleaned.size()),
              static_cast<ssize_t>(sc.Cleaned.size()));
    close(writer);
    const std::string warning =
        "A program writes " + sc.Log + " without append mode: its lines may be lost.\n";
    testutil::RunResult again = testutil::RunApart(Argv(as, {"-f" + sc.Log}), sc.Env());
    EXPECT_EQ(again.Exit, 0) << again.Out.substr(0, 2000) << again.Err.substr(0, 2000);
    EXPECT_TRUE(Has(again.Err, warning)) << again.Err.substr(0, 2000);
    EXPECT_FALSE(Has(again.Out, warning)) << again.Out.substr(0, 2000);
    EXPECT_FALSE(Has(again.Out + again.Err, "@@@@")) << "the hole was copied";
    EXPECT_EQ(ReadFile(sc.Log), line + sc.Cleaned);
    EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
  }
}

// Whether SIGIO waits for `pid` (pending for the process or a thread).
bool SigioPending(pid_t pid) {
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  for (const char* key : {"SigPnd:", "ShdPnd:"}) {
    size_t p = status.find(key);
    if (p == std::string::npos) continue;
    unsigned long long mask = std::strtoull(status.c_str() + p + std::strlen(key), nullptr, 16);
    if (mask & (1ull << (SIGIO - 1))) return true;
  }
  return false;
}

// A writer that opens the log for each line (binkd's way) opens it while the
// run holds its lease, between the last look at the size and the emptying:
// its open waits (the kernel signals the run), and once the lease is let go
// its line lands in the emptied log, kept, exactly once.
TEST(Hostile, WriterOpeningPerLineWaitsOnTheLease) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    Scene sc(as == As::Mailer);
    Background run;
    run.Start(Argv(as, sc.Args()), sc.Env(StopAt("lease", 1, sc.Log)), sc.Dir.File("out"));
    ASSERT_TRUE(run.Stopped()) << ReadFile(sc.Dir.File("out"));
    const std::string line =
        "+ " + testutil::DateText(0) + " 12:00:00 BINK opened for one line\r\n";
    pid_t writer = fork();
    if (writer == 0) {
      int fd = open(sc.Log.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        _exit(1);
      close(fd);
      _exit(0);
    }
    // The kernel's proof that the writer's open waits on the lease.
    bool waits = false;
    for (int i = 0; i < 2000 && !(waits = SigioPending(run.Pid)); ++i) usleep(10000);
    EXPECT_TRUE(waits) << "the writer's open did not wait on a lease";
    std::string out;
    EXPECT_EQ(run.Finish(out), 0) << out;
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string after = ReadFile(sc.Log);
    size_t at = after.find(line);
    ASSERT_NE(at, std::string::npos) << "the writer's line was lost";
    EXPECT_EQ(after.find(line, at + 1), std::string::npos) << "twice";
    EXPECT_EQ(after.erase(at, line.size()), sc.Cleaned);
    EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
  }
}

}  // namespace
