#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "allocfail.h"
#include "run/halt.h"
#include "platform/system.h"
#include "testutil.h"

using namespace run;

using testutil::Has;
using testutil::ReadFile;
using testutil::Replaced;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

enum class Ends { Finished, Refused, MissingLog, Break, NoBlock, NoLine };

// Whatever ends the run, the exit handler runs once: one closing line, the
// files as that end implies, the code of the first thing that ended it.
TEST(RunProgram, RunsTheExitHandlerOnceWhateverEndedTheRun) {
  const std::string log_text = "+ 01 Jan 10:00:00 BINK\tone\r\n" +
                               std::string(3 << 20, 'x') + "\r\nlast\r\n";
  struct Case {
    const char* name;
    Ends end;
    int code;
    bool restored;  // the log holds its former content, replaced
  } cases[] = {
      {"finished", Ends::Finished, 0, false},
      {"command line refused", Ends::Refused, 1, false},
      {"missing log", Ends::MissingLog, 10, false},
      {"break before the copy", Ends::Break, kBreakExit, false},
      {"no memory for the copy's block", Ends::NoBlock, kInternalFailure, false},
      // A line longer than the buffers streams through: the pass needs no
      // memory that grows with it.
      {"no memory for a long line in the pass", Ends::NoLine, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string log = dir.File("mailer.log");
    WriteFile(log, log_text);
    std::string out;
    out.reserve(1 << 16);
    RunState s;
    s.Args = {"logsieve", c.end == Ends::MissingLog ? "-f" + dir.File("gone.log") : "-f" + log};
    if (c.end == Ends::Refused) s.Args.push_back("-x");
    s.Con = platform::Console(&out);
    setenv("TEMP", dir.Path().c_str(), 1);
    if (c.end == Ends::Break) {
      platform::InstallBreakHandlers();
      raise(SIGTERM);
    }
    if (c.end == Ends::NoBlock) allocfail::FailAtLeast(1 << 20);
    if (c.end == Ends::NoLine) allocfail::FailAtLeast(3 << 19);
    int code = RunProgram(s);
    allocfail::Stop();
    unsetenv("TEMP");
    platform::ClearBreak();
    EXPECT_EQ(code, c.code) << out;
    EXPECT_EQ(Count(out, " finished "), 1u) << out;
    EXPECT_EQ(Count(out, "Kept "), c.code == 0 ? 1u : 0u) << out;
    EXPECT_EQ(Has(out, "\nInternal failure: std::bad_alloc\n"), c.code == kInternalFailure)
        << out;
    // Nothing to trim or drop: cleaned and put back look alike.
    bool replaced = c.code == 0 || c.restored;
    EXPECT_TRUE(ReadFile(log) == (replaced ? Replaced(log_text) : log_text));
    EXPECT_EQ(Count(out, "Kept 3 of 3 lines ("), c.code == 0 ? 1u : 0u) << out;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"mailer.log"});
  }
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
}

std::string DatedLines(size_t bytes) {
  std::string log;
  for (int i = 0; log.size() < bytes; ++i)
    log += "+ 14 Mar 10:00:00 BINK line " + std::to_string(i) + "\n";
  return log;
}

// A failed write of the pass halts with 10 and names the log.
TEST(RunPass, FailedWriteEndsWithTheLogName) {
  TempDir dir;
  const std::string log = DatedLines(8 * platform::TextWriter::kBufferSize);
  std::string console;
  RunState s;
  s.Con = platform::Console(&console);
  s.LogName = dir.File("mailer.log");
  s.WorkName = dir.File("work");
  s.InFile.OpenMemory(log);
  ASSERT_TRUE(s.OutFile.Open(s.LogName).Ok());
  s.At = run::Stage::Emptied;
  int code = -1;
  {
    testutil::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Ok());
    try {
      RunPass(s);
    } catch (const Halted& h) {
      code = h.Code;
    }
  }
  EXPECT_EQ(code, 10);
  EXPECT_EQ(s.IOErr, 101);
  EXPECT_EQ(s.SysErr, EFBIG);
  EXPECT_EQ(s.ErrName, s.LogName);
  EXPECT_EQ(s.ExitCode, 10);  // the halt's code, for the exit handler
  EXPECT_EQ(s.At, run::Stage::Emptied);  // the pass never finished
  const auto lines = static_cast<uint64_t>(std::count(log.begin(), log.end(), '\n'));
  EXPECT_LT(s.LinesRead, lines);  // stopped at the failure, not at the end
  EXPECT_GT(s.LinesRead, 0u);
  EXPECT_EQ(console, "");
  s.OutFile.Discard();
}

// A failed read of the pass halts with 10 and names the work file.
TEST(RunPass, FailedReadEndsWithTheWorkName) {
  TempDir dir;
  char* real = realpath(dir.Path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string base = real;
  free(real);
  std::string out, console;
  RunState s;
  s.Con = platform::Console(&console);
  s.LogName = base + "/mailer.log";
  const std::string work = base + "/work";
  s.Work = rewrite::WorkFile(rewrite::WorkOrigin::Default, platform::File(), work, false);
  WriteFile(work, DatedLines(1000));
  ASSERT_TRUE(s.InFile.Open(work).Ok());
  s.OutFile.OpenMemory(&out);
  s.At = run::Stage::Emptied;
  // Put a descriptor open only for writing in the reader's place.
  int fd = testutil::DescriptorOf(work);
  ASSERT_GE(fd, 0);
  int wfd = open((base + "/other").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(wfd, 0);
  ASSERT_EQ(dup2(wfd, fd), fd);
  close(wfd);
  int code = -1;
  try {
    RunPass(s);
  } catch (const Halted& h) {
    code = h.Code;
  }
  EXPECT_EQ(code, 10);
  EXPECT_EQ(s.IOErr, 6);
  EXPECT_EQ(s.SysErr, EBADF);
  EXPECT_EQ(s.ErrName, work);
  EXPECT_EQ(s.ExitCode, 10);
  EXPECT_EQ(s.LinesRead, 0u);
  EXPECT_FALSE(s.Work.Kept());
  s.OutFile.Discard();
  EXPECT_EQ(out, "");
}

}  // namespace
