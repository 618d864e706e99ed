#include "run/finish.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "run/finish_testutil.h"
#include "run/halt.h"
#include "run/run.h"
#include "run/setup.h"
#include "testutil.h"

using namespace run;

using finishtest::BigLog;
using finishtest::kWith;
using finishtest::kWithout;
using testutil::Exists;
using testutil::Has;
using testutil::ReadFile;
using testutil::Replaced;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// A run prepared in this process, stopped in the middle of its pass.
struct MidPass {
  TempDir Dir;
  std::string Log = Dir.File("mailer.log");
  std::string Out;
  RunState S;

  explicit MidPass(const std::string& content) {
    WriteFile(Log, content);
    setenv("TEMP", Dir.Path().c_str(), 1);
    S.Args = {"logsieve", "-f" + Log, "-0"};
    S.Con = platform::Console(&Out);
    ::Setup(S);
    // The test opens the log by name from the run's own process: under the
    // run's lease those opens would wait for the kernel to break it.
    S.Lease.Release();
    unsetenv("TEMP");
  }
  // Runs the pass for `lines` lines, writing each one out.
  void Pass(int lines) {
    std::string_view raw;
    platform::Outcome o;
    for (int i = 0; i < lines && S.InFile.ReadLine(raw, o); ++i) {
      ASSERT_TRUE(S.OutFile.WriteLine(raw, "\r\n").Ok());
    }
    ASSERT_TRUE(S.OutFile.Flush().Ok());
  }
  // A failed write of the pass, and the exit handler after it.
  int Fail(int16_t code) {
    try {
      FailStep(S, platform::Outcome{code, 0}, S.LogName);
    } catch (const Halted&) {
      return ExitHandler(S);
    }
    return -1;
  }
};

}  // namespace

TEST(ElapsedTime, Table) {
  struct Case { double start, end, want; } cases[] = {
      {10.0, 12.5, 2.5},
      {5.0, 5.0, 0.0},
      {0.0, 86399.99, 86399.99},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(ElapsedTime(c.start, c.end), c.want, 1e-6) << c.start << " " << c.end;
  EXPECT_EQ(FormatElapsed(ElapsedTime(86399.50, 86400.70)), "1.2");
}

TEST(FormatElapsed, OneDecimalInAFieldOfThree) {
  struct Case { double seconds; const char* want; } cases[] = {
      {0.4, "0.4"},     {12.7, "12.7"},   {123.0, "123.0"}, {0.0, "0.0"},
      {9.96, "10.0"},   {0.04, "0.0"},    {1.25001, "1.3"}, {86399.99, "86400.0"},
  };
  for (const Case& c : cases) {
    std::string got = FormatElapsed(c.seconds);
    EXPECT_EQ(got, c.want) << c.seconds;
    EXPECT_GE(got.size(), 3u);
  }
}

TEST(ExitHandler, ClosingLineByHowTheRunEnded) {
  TempDir dir;
  std::string log = dir.File("mailer.log");
  WriteFile(log, BigLog(3));
  struct Case {
    std::vector<std::string> args;
    int code;
    bool clean;
    const char* before;  // text that must come before the closing line
  } cases[] = {
      {{"-f" + log}, 0, true, "Kept 3 of 3 lines."},
      {{"-f" + log, "-x"}, 1, false, "Correct call: "},
      {{}, 1, false, "Correct call: "},
      {{"-f" + dir.File("missing")}, 10, false, "\nlogsieve     v1.04"},
  };
  for (const Case& c : cases) {
    std::string out;
    RunState s;
    s.Args = {"logsieve"};
    s.Args.insert(s.Args.end(), c.args.begin(), c.args.end());
    s.Con = platform::Console(&out);
    setenv("TEMP", dir.Path().c_str(), 1);
    EXPECT_EQ(RunProgram(s), c.code) << out;
    unsetenv("TEMP");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, c.clean ? kWithout : kWith)) << out;
    EXPECT_FALSE(std::regex_search(out, c.clean ? kWith : kWithout)) << out;
    size_t at = static_cast<size_t>(m.position(0));
    ASSERT_TRUE(Has(out, c.before)) << out;
    EXPECT_LT(out.find(c.before), at) << out;
    // Only the error report may follow the closing line.
    std::string rest = out.substr(at + static_cast<size_t>(m.length(0)));
    EXPECT_TRUE(rest.empty() || rest.rfind("Error ", 0) == 0) << rest;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"mailer.log"});
  }
}

TEST(ExitHandler, RunsOnceAndRestoresTheLogAfterAFailedWrite) {
  const std::string before = BigLog(2000) + "\x1a";
  MidPass run(before);
  ASSERT_EQ(run.S.At, run::Stage::Emptied);
  ASSERT_EQ(ReadFile(run.Log), "");  // emptied for the pass
  run.Pass(700);
  ASSERT_NE(ReadFile(run.Log), "");
  EXPECT_EQ(run.Fail(101), 10);
  EXPECT_EQ(ReadFile(run.Log), Replaced(before));
  EXPECT_EQ(run.Dir.List(), std::vector<std::string>{"mailer.log"});
  std::smatch m;
  EXPECT_TRUE(std::regex_search(run.Out, m, kWith)) << run.Out;
  // The log is back whole: nothing is left to report.
  EXPECT_FALSE(Has(run.Out, "Error ")) << run.Out;
  EXPECT_FALSE(Has(run.Out, "kept in")) << run.Out;
  // A second Halt does not run the handler again.
  size_t size = run.Out.size();
  EXPECT_THROW(Halt(run.S, 255), Halted);
  EXPECT_EQ(run.Out.size(), size);
  EXPECT_EQ(ReadFile(run.Log), Replaced(before));
}

TEST(ExitHandler, FailedCopyBackKeepsTheWorkFile) {
  const std::string before = BigLog(50);
  MidPass run(before);
  std::string work = run.S.Work.Name();
  run.Pass(10);
  // The log's name now names a directory: the copy back cannot open it.
  ASSERT_EQ(unlink(run.Log.c_str()), 0);
  ASSERT_EQ(mkdir(run.Log.c_str(), 0700), 0);
  EXPECT_EQ(run.Fail(101), 10);
  ASSERT_TRUE(Exists(work));
  EXPECT_EQ(ReadFile(work), Replaced(before));
  EXPECT_TRUE(Has(run.Out, "Error 5 - FILE ACCESS DENIED.\nFile name: " + run.Log + "\n"))
      << run.Out;
  std::string kept = "\nThe former content of the log is kept in " + work + ".\n";
  ASSERT_TRUE(Has(run.Out, kept)) << run.Out;
  // On a line of its own after the error report, which is the last thing.
  EXPECT_GT(run.Out.find(kept), run.Out.find("Error 5"));
  EXPECT_EQ(run.Out.substr(run.Out.size() - kept.size()), kept);
  std::smatch m;
  EXPECT_TRUE(std::regex_search(run.Out, m, kWith)) << run.Out;
}

TEST(ExitHandler, BreakBeforeThePassLeavesTheLogAlone) {
  // Ended with the work file open but the log not yet emptied.
  TempDir dir;
  std::string log = dir.File("mailer.log");
  const std::string before = BigLog(5);
  WriteFile(log, before);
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
  s.At = run::Stage::Copied;  // as if the log had not been emptied for the pass
  s.OutFile.Discard();
  WriteFile(log, before);
  EXPECT_THROW(Halt(s, 255), Halted);
  EXPECT_EQ(ExitHandler(s), 255);
  EXPECT_EQ(ReadFile(log), before);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"mailer.log"});
  EXPECT_FALSE(Has(out, "Error "));
}
