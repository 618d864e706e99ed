#include "run/finish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "allocfail.h"
#include "platform/system.h"
#include "run/finish_testutil.h"
#include "run/halt.h"
#include "run/run.h"
#include "run/setup.h"
#include "testutil.h"

using namespace run;

using finishtest::BigLog;
using finishtest::kWith;
using testutil::FileSizeLimit;
using testutil::Has;
using testutil::ReadFile;
using testutil::HoldsFormerLog;
using testutil::Replaced;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// A run prepared with the log in mail/ and the work file in spool/, ended
// by a failed write after `lines` lines of its pass.
struct Apart {
  TempDir Dir;
  std::string Mail = Dir.File("mail");
  std::string Spool = Dir.File("spool");
  std::string Log = Mail + "/mailer.log";
  std::string Before = BigLog(2000) + "\x1a";
  std::string Out;
  RunState S;

  // The whole pass, or its first `lines` lines written out.
  explicit Apart(int lines = -1) {
    mkdir(Mail.c_str(), 0700);
    mkdir(Spool.c_str(), 0700);
    WriteFile(Log, Before);
    setenv("TEMP", Spool.c_str(), 1);
    S.Args = {"logsieve", "-f" + Log};
    S.Con = platform::Console(&Out);
    ::Setup(S);
    // The test opens the log by name from the run's own process: under the
    // run's lease those opens would wait for the kernel to break it.
    S.Lease.Release();
    unsetenv("TEMP");
    if (lines >= 0) {
      std::string_view raw;
      platform::Outcome o;
      for (int i = 0; i < lines && S.InFile.ReadLine(raw, o); ++i)
        EXPECT_TRUE(S.OutFile.WriteLine(raw, "\r\n").Ok());
      EXPECT_TRUE(S.OutFile.Flush().Ok());
    } else {
      EXPECT_NO_THROW(RunPass(S));
      run::Advance(S.At, run::Stage::PassDone);
    }
    // Room for all the handler says, so that the console needs no memory.
    Out.reserve(Out.size() + (1 << 16));
  }
  void FailWrite() {
    S.At = run::Stage::Emptied;  // the pass ended by the failed write, not finished
    EXPECT_THROW(FailStep(S, platform::Outcome{101, 0}, S.LogName), Halted);
  }
  std::vector<std::string> WorkFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Spool))
      names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

// The copy back needs no memory: its block was made before the log was
// emptied. With every allocation failing from the start of the handler the
// log is still put back whole.
TEST(ExitHandler, PutsTheLogBackWithoutMemory) {
  for (bool every : {false, true}) {
    SCOPED_TRACE(every ? "every allocation fails" : "1 MiB allocations fail");
    Apart run;
    run.FailWrite();
    if (every) allocfail::FailFrom(1);
    else allocfail::FailAtLeast(1 << 20);
    int code = ExitHandler(run.S);
    allocfail::Stop();
    platform::ReleaseBreaks();
    EXPECT_EQ(code, 10) << run.Out;
    EXPECT_TRUE(ReadFile(run.Log) == Replaced(run.Before));
    EXPECT_TRUE(run.WorkFiles().empty());
    EXPECT_TRUE(std::regex_search(run.Out, kWith)) << run.Out;
    EXPECT_FALSE(Has(run.Out, "Internal failure")) << run.Out;
  }
}

// A failure inside the handler's own restore keeps the work file, names it
// and ends with 70. Here the copy back fails (the log's directory is gone)
// and the mapping of its failure finds no memory.
TEST(ExitHandler, FaultInsideTheRestoreKeepsTheWorkFile) {
  for (bool fault : {false, true}) {
    SCOPED_TRACE(fault ? "no memory" : "memory");
    Apart run;
    run.FailWrite();
    std::string work = run.S.Work.Name();
    ASSERT_EQ(unlink(run.Log.c_str()), 0);
    unlink(run.S.JournalName.c_str());  // the journal beside the log goes too
    ASSERT_EQ(rmdir(run.Mail.c_str()), 0);
    if (fault) allocfail::FailFrom(1);
    int code = ExitHandler(run.S);
    allocfail::Stop();
    platform::ReleaseBreaks();
    EXPECT_EQ(code, fault ? kInternalFailure : 10) << run.Out;
    ASSERT_EQ(run.WorkFiles(), std::vector<std::string>{work});
    EXPECT_TRUE(HoldsFormerLog(ReadFile(work), run.Before));
    EXPECT_TRUE(Has(run.Out, "\nThe former content of the log is kept in " + work + ".\n"))
        << run.Out;
    EXPECT_EQ(Has(run.Out, "\nInternal failure: std::bad_alloc\n"), fault) << run.Out;
  }
}

// Wherever an allocation inside the handler fails, the run ends with 70 and
// the log's former content is in the log or in a work file the console
// names. (After a failed write whose copy back succeeds the handler needs
// no memory at all.)
TEST(ExitHandler, AllocationFailureAnywhereInside) {
  for (bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "after the pass" : "after a failed write and copy back");
    auto start = [finished](Apart& run) {
      if (finished) return;
      run.FailWrite();
      ASSERT_EQ(unlink(run.Log.c_str()), 0);
      unlink(run.S.JournalName.c_str());  // the journal beside the log goes too
      ASSERT_EQ(rmdir(run.Mail.c_str()), 0);
    };
    long total = 0;
    {
      Apart run;
      start(run);
      allocfail::Count();
      EXPECT_EQ(ExitHandler(run.S), finished ? 0 : 10);
      total = allocfail::Stop();
      platform::ReleaseBreaks();
    }
    ASSERT_GT(total, 0);
    for (long nth = 1; nth <= total; ++nth) {
      SCOPED_TRACE(nth);
      Apart run;
      start(run);
      std::string work = run.S.Work.Name();
      allocfail::FailFrom(nth);
      int code = ExitHandler(run.S);
      allocfail::Stop();
      platform::ReleaseBreaks();
      EXPECT_EQ(code, kInternalFailure) << run.Out;
      std::vector<std::string> left = run.WorkFiles();
      if (finished) {
        // Cleaned and closed before the fault.
        EXPECT_TRUE(ReadFile(run.Log) == Replaced(run.Before) + "\r\n");
        EXPECT_TRUE(left.empty());
      } else {
        ASSERT_EQ(left, std::vector<std::string>{work});
        EXPECT_TRUE(HoldsFormerLog(ReadFile(work), run.Before));
        EXPECT_TRUE(Has(run.Out, "kept in " + work + ".\n")) << run.Out;
      }
    }
  }
}

// A fault inside the exit handler itself is an internal failure too: the run
// must not end with 0 as if all went well.
TEST(ExitHandler, FaultInsideTheHandlerIsAnInternalFailure) {
  TempDir dir;
  std::string log = dir.File("mailer.log");
  WriteFile(log, BigLog(3));
  std::string out;
  RunState s;
  s.Args = {"logsieve", "-f" + log};
  s.Con = platform::Console(&out);
  setenv("TEMP", dir.Path().c_str(), 1);
  ::Setup(s);
  // The test opens the log by name from the run's own process: under the
  // run's lease those opens would wait for the kernel to break it.
  s.Lease.Release();
  unsetenv("TEMP");
  RunPass(s);
  run::Advance(s.At, run::Stage::PassDone);
  allocfail::FailFrom(1);  // the handler's texts find no memory
  int code = ExitHandler(s);
  allocfail::Stop();
  platform::ReleaseBreaks();
  EXPECT_EQ(code, kInternalFailure) << out;
  EXPECT_EQ(dir.List(), std::vector<std::string>{"mailer.log"});
}


// A line another program appended during the pass cannot be saved into the
// work file (no room): putting the work file back would lose it. The
// failure is reported, the log stays as it is, holding that line, and the
// work file is kept beside it.
TEST(ExitHandler, FailureToSaveAppendedLinesKeepsBothFiles) {
  Apart run(10);
  const std::string foreign = "+ 01 Jan 12:00:00 MAILER appended\r\n";
  {
    int fd = open(run.Log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, foreign.data(), foreign.size()), static_cast<ssize_t>(foreign.size()));
    close(fd);
  }
  run.FailWrite();
  std::string work = run.S.Work.Name();
  int code = -1;
  {
    FileSizeLimit limit(ReadFile(work).size());
    ASSERT_TRUE(limit.Ok());
    code = ExitHandler(run.S);
  }
  platform::ReleaseBreaks();
  EXPECT_EQ(code, 10) << run.Out;
  ASSERT_EQ(run.WorkFiles(), std::vector<std::string>{work});
  EXPECT_TRUE(HoldsFormerLog(ReadFile(work), run.Before));
  std::string log = ReadFile(run.Log);
  EXPECT_NE(log.find("\r\n" + foreign), std::string::npos);
  EXPECT_TRUE(Has(run.Out, "Error 101 - DISC WRITE ERROR.\nFile name: " + work + "\n")) << run.Out;
  EXPECT_TRUE(Has(run.Out, "\nThe former content of the log is kept in " + work + ".\n"))
      << run.Out;
}
