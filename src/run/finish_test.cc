#include "run/finish.h"

#include <gtest/gtest.h>

#include <fcntl.h>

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
using testutil::HoldsFormerLog;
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
      {{"-f" + log}, 0, true, "Kept 3 of 3 lines ("},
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
  EXPECT_TRUE(HoldsFormerLog(ReadFile(work), before));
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

// As a writer that keeps the log open in append mode writes.
void AppendTo(const std::string& path, const std::string& line) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(fd);
}

// A writer's line between two of the pass's writes: the end moves it after
// the run's lines, and the journal is gone with the work file.
TEST(ExitHandler, MovesAWritersLineAfterTheRunsOwn) {
  const std::string before = BigLog(40);
  const std::string foreign = "+ " + testutil::DateText(0) + " 11:00:00 MAIL writer's line\r\n";
  MidPass run(before);
  run.Pass(10);
  AppendTo(run.Log, foreign);
  run.Pass(100);
  run::Advance(run.S.At, run::Stage::PassDone);
  EXPECT_EQ(ExitHandler(run.S), 0) << run.Out;
  EXPECT_TRUE(ReadFile(run.Log) == Replaced(before) + foreign) << ReadFile(run.Log);
  EXPECT_EQ(run.Dir.List(), std::vector<std::string>{"mailer.log"});
}

// Writing the stretch over the log fails (here the log's descriptor can no
// longer write): the journal says what was being moved, the work file stays
// and is named, and the next run writes the stretch again; unless the
// log's lines before the stretch changed meanwhile, which it leaves alone.
TEST(ExitHandler, AMoveCutShortIsFinishedByTheNextRun) {
  for (bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "the log edited since" : "the log as the run left it");
    const std::string before = BigLog(40);
    const std::string foreign = "+ " + testutil::DateText(0) + " 11:00:00 MAIL writer's line\r\n";
    MidPass run(before);
    run.Pass(10);
    AppendTo(run.Log, foreign);
    run.Pass(100);
    int ro = open(run.Log.c_str(), O_RDONLY);
    ASSERT_GE(ro, 0);
    ASSERT_EQ(dup2(ro, run.S.Log.Fd()), run.S.Log.Fd());
    close(ro);
    run::Advance(run.S.At, run::Stage::PassDone);
    EXPECT_EQ(ExitHandler(run.S), 10) << run.Out;
    EXPECT_TRUE(Has(run.Out, "could not all be moved after the run's; the next run finishes it."))
        << run.Out;
    EXPECT_TRUE(Has(run.Out, "The former content of the log is kept in ")) << run.Out;
    const std::string journal = run.Dir.File(".mailer.log.logsieve");
    ASSERT_TRUE(Exists(journal));
    EXPECT_TRUE(Has(ReadFile(journal), "\nstate moving\n")) << ReadFile(journal);
    std::string left = ReadFile(run.Log);
    if (edited) {
      left[2] = 'X';
      WriteFile(run.Log, left);
    }

    std::string out;
    RunState next;
    next.Args = {"logsieve", "-f" + run.Log, "-0"};
    next.Con = platform::Console(&out);
    setenv("TEMP", run.Dir.Path().c_str(), 1);
    EXPECT_EQ(RunProgram(next), edited ? 10 : 0) << out;
    unsetenv("TEMP");
    if (edited) {
      EXPECT_TRUE(Has(out, "left by an interrupted run: the log has changed since.")) << out;
      EXPECT_TRUE(ReadFile(run.Log) == left);
      EXPECT_TRUE(Exists(journal));
      EXPECT_EQ(run.Dir.List().size(), 3u);
      continue;
    }
    EXPECT_TRUE(Has(out, "the lines other programs wrote meanwhile now follow its own.")) << out;
    EXPECT_TRUE(ReadFile(run.Log) == Replaced(before) + foreign) << ReadFile(run.Log);
    EXPECT_EQ(run.Dir.List(), std::vector<std::string>{"mailer.log"});
  }
}

// The run's last line has no line end: in place there is no room for one,
// so the writer's line stays where it landed, whole, and the run says so.
TEST(ExitHandler, AWritersLineStaysWhereTheRunsLastLineHasNoEnd) {
  const std::string before = BigLog(40);
  const std::string foreign = "+ " + testutil::DateText(0) + " 11:00:00 MAIL writer's line\r\n";
  const std::string last = "+ " + testutil::DateText(0) + " 11:00:01 BINK no end";
  MidPass run(before);
  run.Pass(10);
  const std::string first = ReadFile(run.Log);
  AppendTo(run.Log, foreign);
  ASSERT_TRUE(run.S.OutFile.WritePart(last).Ok());
  ASSERT_TRUE(run.S.OutFile.Flush().Ok());
  run::Advance(run.S.At, run::Stage::PassDone);
  EXPECT_EQ(ExitHandler(run.S), 0) << run.Out;
  EXPECT_TRUE(ReadFile(run.Log) == first + foreign + last) << ReadFile(run.Log);
  EXPECT_TRUE(Has(run.Out, "during the run stay among the run's lines.\n")) << run.Out;
  EXPECT_EQ(run.Dir.List(), std::vector<std::string>{"mailer.log"});
}
