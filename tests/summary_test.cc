// The run summary "Kept K of N lines (k of n bytes).": once after a finished
// pass, with the lines and bytes read and written, and never after a run that
// ended early.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "injectorlib.h"
#include "testutil.h"

namespace {

using testutil::DateText;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Lines in a file whose every written line ends in LF or CR LF.
size_t LinesOf(const std::string& bytes) { return Count(bytes, "\n"); }

struct PassCase {
  const char* Name;
  std::string Log;
  std::vector<std::string> Options;
  size_t Read;
  size_t Kept;
};

std::vector<PassCase> PassCases() {
  std::string old = DateText(40), mid = DateText(5), now = DateText(0);
  return {
      {"empty log", "", {}, 0, 0},
      {"tidy only, empty lines cut to one", "a\n\n\n\nb\n", {}, 5, 3},
      {"last line without line end", "a\r\nb\r\nc", {}, 3, 3},
      {"CR alone ends a line", "a\rb\r\r\rc\r", {}, 5, 4},
      {"remove empty lines", "a\r\n\r\nb\r\n   \r\n", {"-0"}, 4, 2},
      {"level 0",
       "! " + now + " x\n+ " + now + " y\n# " + now + " z\n! " + now + " w\n", {"-l0"}, 4, 2},
      {"age, level and empty lines",
       "+ " + old + " 10:00 M old\n\n* " + mid + " 10:00 M call\n# " + mid +
           " 10:01 M debug\n\nfree text\n: " + now + " 08:00 M note\n- " + now + " 08:01 M ok\n",
       {"-d14", "-l3", "-0"}, 8, 3},
      {"everything old", "+ " + old + " a\n* " + old + " b\n", {"-d14"}, 2, 0},
  };
}

TEST(Summary, FinishedPassCountsLinesReadAndWritten) {
  for (const PassCase& c : PassCases()) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    std::string log = dir.File("mailer.log");
    WriteFile(log, c.Log);
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + log};
    argv.insert(argv.end(), c.Options.begin(), c.Options.end());
    testutil::RunResult r = testutil::Run(argv, {"TEMP=" + dir.Path()});
    ASSERT_EQ(r.Exit, 0) << r.Out;
    std::string line = "Kept " + std::to_string(c.Kept) + " of " + std::to_string(c.Read) +
                       " lines (" + std::to_string(ReadFile(log).size()) + " of " +
                       std::to_string(c.Log.size()) + " bytes).\n";
    EXPECT_EQ(Count(r.Out, "Kept "), 1u) << r.Out;
    // Its own line, right before the closing line.
    EXPECT_NE(r.Out.find("\n" + line + "\nlogsieve finished without errors."), std::string::npos)
        << r.Out;
    EXPECT_EQ(LinesOf(ReadFile(log)), c.Kept);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"mailer.log"});
  }
}

// A second run started while the first holds the log is an early end.
TEST(Summary, NoneWhenTheLogIsLocked) {
  TempDir dir;
  std::string log = dir.File("mailer.log");
  WriteFile(log, "a\nb\n");
  int fd = open(log.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  testutil::RunResult r = testutil::Run({LOGSIEVE_BIN, "-f" + log}, {"TEMP=" + dir.Path()});
  close(fd);
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_NE(r.Out.find("Error 33"), std::string::npos) << r.Out;
  EXPECT_EQ(Count(r.Out, "Kept "), 0u) << r.Out;
  EXPECT_EQ(ReadFile(log), "a\nb\n");
}

TEST(Summary, NoneAfterAnEarlyEnd) {
  TempDir dir;
  std::string log = dir.File("mailer.log");
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Env;
    int Exit;
  } cases[] = {
      {"no argument", {}, {}, 1},
      {"unknown option", {"-f" + log, "-x"}, {}, 1},
      {"mixed switch characters", {"-f" + log, "/0"}, {}, 1},
      {"missing log", {"-f" + dir.File("none.log")}, {}, 10},
      {"log is a directory", {"-f" + dir.Path()}, {}, 10},
      {"TEMP names a missing directory", {"-f" + log}, {"TEMP=" + dir.File("gone")}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(log, "a\nb\n");
    std::vector<std::string> argv = {LOGSIEVE_BIN};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    std::vector<std::string> env = c.Env;
    if (env.empty()) env.push_back("TEMP=" + dir.Path());
    testutil::RunResult r = testutil::Run(argv, env);
    EXPECT_EQ(r.Exit, c.Exit) << r.Out;
    EXPECT_NE(r.Out.find("logsieve finished with errors."), std::string::npos) << r.Out;
    EXPECT_EQ(Count(r.Out, "Kept "), 0u) << r.Out;
    EXPECT_EQ(ReadFile(log), "a\nb\n");
  }
}

// A break in the middle of the pass, raised by the fault injector at one of
// the pass's writes to the log, so that the pass is under way when it comes.
TEST(Summary, NoneAfterABreakDuringThePass) {
  TempDir dir;
  std::string log = dir.File("mailer.log");
  // A dated line first: a log without any date warns of no line.
  std::string content = "+ " + testutil::DateText(1) + " 10:00:00 BINK dated\n";
  // Long lines: more text than the console holds back in one piece.
  for (int i = 0; i < 40000; ++i)
    content += "undated line " + std::to_string(100000 + i) + std::string(280, '.') + "\n";
  WriteFile(log, content);

  // A SIGTERM raised at the pass's second write to the log: the pass has
  // begun and is far from its end. Its warnings are held until the log is
  // back, and come before the closing line.
  testutil::RunResult r = testutil::Run(
      {LOGSIEVE_BIN, "-f" + log},
      {"TEMP=" + dir.Path(), testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=write",
       "LOGSIEVE_FI_NTH=2", "LOGSIEVE_FI_PATH=" + log, "LOGSIEVE_FI_ACTION=sigterm"});
  const std::string& out = r.Out;
  ASSERT_NE(out.find("Unrecognised entry: "), std::string::npos) << out;
  EXPECT_EQ(r.Exit, 255);
  // It stopped before the end of its input.
  EXPECT_LT(Count(out, "Unrecognised entry: "), 40000u);
  EXPECT_EQ(Count(out, "Kept "), 0u);
  EXPECT_NE(out.find("logsieve finished with errors."), std::string::npos);
  EXPECT_EQ(ReadFile(log), content);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"mailer.log"});
}

}  // namespace
