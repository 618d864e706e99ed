// The rewrite of the log under faults: failed writes, a failed copy back,
// break signals, a crash, a second run, a mailer appending meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <regex>
#include <set>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/text.h"
#include "testutil.h"
#include "rewrite/workfile.h"

using namespace rewrite;

using testutil::Has;
using testutil::ReadFile;
using testutil::Replaced;
using testutil::RunResult;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

const std::regex kWithout("\nlogsieve finished without errors\\.  Execution time: +[0-9]+\\.[0-9] sec\\.\n");
const std::regex kWith("\nlogsieve finished with errors\\.  Execution time: +[0-9]+\\.[0-9] sec\\.\n");

// A log far bigger than one write of the pass, with control characters, old
// entries for -d14 to drop and empty lines for -0.
std::string BigLog(int lines) {
  std::string old = testutil::DateText(40), recent = testutil::DateText(3);
  std::string d;
  for (int i = 0; i < lines; ++i) {
    const std::string& date = i < lines / 4 ? old : recent;
    d += "+ " + date + " 10:00:00 BINK entry " + std::to_string(i) + "\twith a tab\r\n";
    if (i % 10 == 0) d += "\r\n";
  }
  return d + "\x1a";
}

struct Scene {
  TempDir Dir, Temp;
  std::string Log = Dir.File("mailer.log");
  std::string Before;

  explicit Scene(int lines = Lines()) : Before(BigLog(lines)) { WriteFile(Log, Before); }
  // Enough lines for ten writes of the pass and ten blocks of the copy.
  static int Lines() {
    size_t bytes = 10 * std::max(platform::TextWriter::kBufferSize, kCopyBlock);
    return std::max(4000, static_cast<int>(bytes / 40));
  }
  // A run with the fault injector acting on the Nth `call` on `path`.
  RunResult Go(const std::string& call, const std::string& nth, const std::string& path,
               const std::string& action, std::vector<std::string> extra = {},
               std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + Log, "-d14", "-0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    env.insert(env.end(), {"TEMP=" + Temp.Path(), "LD_PRELOAD=" FAULTINJECT_LIB,
                           "LOGSIEVE_FI_CALL=" + call, "LOGSIEVE_FI_NTH=" + nth,
                           "LOGSIEVE_FI_PATH=" + path, "LOGSIEVE_FI_ACTION=" + action});
    return testutil::Run(argv, env, Dir.Path());
  }
  // What an undisturbed run leaves.
  std::string Cleaned() {
    TempDir ref;
    WriteFile(ref.File("ref.log"), Before);
    RunResult r = testutil::Run({LOGSIEVE_BIN, "-f" + ref.File("ref.log"), "-d14", "-0"},
                                {"TEMP=" + ref.Path()});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    return ReadFile(ref.File("ref.log"));
  }
};

}  // namespace

TEST(RewriteFault, FailedWriteInThePassPutsTheLogBack) {
  struct Case { const char* nth; const char* action; } cases[] = {
      {"1", "ENOSPC"}, {"3", "ENOSPC"}, {"3", "EIO"}, {"5", "EDQUOT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.nth) + " " + c.action);
    Scene sc;
    RunResult r = sc.Go("write", c.nth, "/mailer.log", c.action);
    EXPECT_EQ(r.Exit, 10) << r.Out;
    EXPECT_EQ(ReadFile(sc.Log), Replaced(sc.Before));
    EXPECT_TRUE(sc.Temp.List().empty());
    EXPECT_EQ(sc.Dir.List(), std::vector<std::string>{"mailer.log"});
    EXPECT_TRUE(Has(r.Out, "Cleaning up file " + sc.Log + ".\n")) << r.Out;
    EXPECT_FALSE(Has(r.Out, "Kept ")) << r.Out;
    EXPECT_TRUE(std::regex_search(r.Out, kWith)) << r.Out;
    // Put back whole: there is nothing to report.
    EXPECT_FALSE(Has(r.Out, "Error ")) << r.Out;
    EXPECT_FALSE(Has(r.Out, "kept in")) << r.Out;
  }
}

TEST(RewriteFault, FailedCopyBackKeepsTheWorkFile) {
  Scene sc;
  // The disk stays full from the pass's third write on.
  RunResult r = sc.Go("write", "3+", "/mailer.log", "ENOSPC");
  EXPECT_EQ(r.Exit, 10) << r.Out;
  std::vector<std::string> left = sc.Temp.List();
  ASSERT_EQ(left.size(), 1u) << r.Out;
  std::string work = sc.Temp.File(left[0]);
  EXPECT_EQ(ReadFile(work), Replaced(sc.Before));
  EXPECT_TRUE(std::regex_search(r.Out, kWith)) << r.Out;
  std::string tail = "Error 101 - DISC WRITE ERROR.\nFile name: " + sc.Log +
                     "\nNo more room on the disk.\n";
  EXPECT_TRUE(Has(r.Out, tail)) << r.Out;
  std::string kept = "\nThe former content of the log is kept in " + work + ".\n";
  ASSERT_TRUE(Has(r.Out, kept)) << r.Out;
  EXPECT_GT(r.Out.find(kept), r.Out.find(tail));
}

TEST(RewriteFault, FailedCloseAfterThePassPutsTheLogBackAndSaysSo) {
  struct Case { const char* action; std::string headline; } cases[] = {
      {"ENOSPC", "Error 101 - DISC WRITE ERROR."},
      {"EIO", "Error 160 - DEVICE WRITE FAULT."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Scene sc;
    // The first sync of the log is the one that ends the finished pass.
    RunResult r = sc.Go("fsync", "1", "/mailer.log", c.action);
    EXPECT_EQ(r.Exit, 10) << r.Out;
    // The log was not closed whole: no summary of it.
    EXPECT_FALSE(Has(r.Out, "Kept ")) << r.Out;
    EXPECT_EQ(ReadFile(sc.Log), Replaced(sc.Before));
    EXPECT_TRUE(sc.Temp.List().empty());
    EXPECT_TRUE(std::regex_search(r.Out, kWith)) << r.Out;
    EXPECT_TRUE(Has(r.Out, c.headline + "\nFile name: " + sc.Log + "\n")) << r.Out;
    EXPECT_FALSE(Has(r.Out, "kept in")) << r.Out;
  }
}

// A write of the pass stores only half its bytes, cutting a line; another
// program appends a line before the rest follows. The log must not keep our
// line split around theirs: the run ends as after a failed write, and the
// log is put back with the other program's line after it, whole.
TEST(RewriteFault, ShortWriteNeverLeavesALineSplit) {
  const std::string foreign = "+ " + testutil::DateText(0) + " 12:00:00 MAILER appended\r\n";
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "a line appended after the short write" : "nothing appended");
    Scene sc;
    std::string cleaned = sc.Cleaned();
    std::vector<std::string> env;
    if (append) env.push_back("LOGSIEVE_FI_APPEND=" + foreign);
    RunResult r = sc.Go("write", "2", "/mailer.log", "short", {}, env);
    EXPECT_EQ(r.Exit, append ? 10 : 0) << r.Out;
    std::string log = ReadFile(sc.Log);
    // The log's last line (a ^Z) is unfinished: its line end comes first.
    EXPECT_TRUE(log == (append ? Replaced(sc.Before) + "\r\n" + foreign : cleaned))
        << log.size() << " bytes";
    EXPECT_TRUE(sc.Temp.List().empty());
    EXPECT_TRUE(std::regex_search(r.Out, append ? kWith : kWithout)) << r.Out;
    EXPECT_FALSE(Has(r.Out, "Error ")) << r.Out;
  }
}

TEST(RewriteFault, BreakSignals) {
  enum Log { kUntouched, kPutBack, kCleaned };
  struct Case {
    const char* name;
    const char* call;
    const char* nth;
    bool on_work;  // the call on the work file, else on the log
    int exit;
    Log log;
  } cases[] = {
      {"taking the lock", "flock", "1", false, 255, kUntouched},
      {"copying into the work file", "write", "2", true, 255, kUntouched},
      {"first write of the pass", "write", "1", false, 255, kPutBack},
      {"in the middle of the pass", "write", "4", false, 255, kPutBack},
      // The exit handler holds breaks off: the finished run ends as it would.
      {"closing the finished log", "fsync", "1", false, 0, kCleaned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene sc;
    std::string cleaned = sc.Cleaned();
    RunResult r = sc.Go(c.call, c.nth, c.on_work ? sc.Temp.Path() : "/mailer.log", "sigterm");
    EXPECT_EQ(r.Exit, c.exit) << r.Out;
    std::string want = c.log == kUntouched ? sc.Before
                       : c.log == kPutBack ? Replaced(sc.Before)
                                           : cleaned;
    EXPECT_EQ(ReadFile(sc.Log), want);
    EXPECT_TRUE(sc.Temp.List().empty());
    EXPECT_TRUE(std::regex_search(r.Out, c.exit == 0 ? kWithout : kWith)) << r.Out;
    EXPECT_FALSE(Has(r.Out, "Error ")) << r.Out;
  }
}

// A crash in the pass: the work file, already on disk, holds all of the log.
TEST(RewriteFault, KilledInThePassLeavesTheWholeLogInTheWorkFile) {
  Scene sc;
  std::string cleaned = sc.Cleaned();
  RunResult r = sc.Go("write", "3", "/mailer.log", "sigkill");
  EXPECT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
  std::vector<std::string> left = sc.Temp.List();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(ReadFile(sc.Temp.File(left[0])), Replaced(sc.Before));
  // The log holds the first two writes of the pass: whole lines of its result.
  std::string log = ReadFile(sc.Log);
  EXPECT_FALSE(log.empty());
  EXPECT_LT(log.size(), cleaned.size());
  EXPECT_EQ(cleaned.substr(0, log.size()), log);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

TEST(RewriteFault, SecondRunOnALockedLogChangesNothing) {
  Scene sc(50);
  std::string work = sc.Dir.File("work.tmp");
  WriteFile(work, "named work file\r\n");
  int fd = open(sc.Log.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  for (bool named : {false, true}) {
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + sc.Log, "-d14", "-0"};
    if (named) argv.push_back("-t" + work);
    RunResult r = testutil::Run(argv, {"TEMP=" + sc.Temp.Path()}, sc.Dir.Path());
    EXPECT_EQ(r.Exit, 10) << r.Out;
    EXPECT_TRUE(std::regex_search(r.Out, kWith)) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Error 33 - LOCK VIOLATION.\nFile name: " + sc.Log +
                               "\nAnother run is cleaning up this file; try again when it has "
                               "finished.\n"))
        << r.Out;
    EXPECT_FALSE(Has(r.Out, "Cleaning up file")) << r.Out;
    EXPECT_EQ(ReadFile(sc.Log), sc.Before);
    EXPECT_EQ(ReadFile(work), "named work file\r\n");
    EXPECT_TRUE(sc.Temp.List().empty());
  }
  close(fd);
  // With the lock gone the next run goes ahead.
  RunResult r = testutil::Run({LOGSIEVE_BIN, "-f" + sc.Log}, {"TEMP=" + sc.Temp.Path()});
  EXPECT_EQ(r.Exit, 0) << r.Out;
}

// A mailer appends numbered lines while the log is being rewritten. Lines
// start once the log has been emptied (before that, a line landing between
// the last look at the log's size and the emptying is the one known gap),
// and go on until the run has ended. Whatever the interleaving, each one is
// in the log once, whole, and the rest is what an undisturbed run leaves.
TEST(RewriteFault, LinesAppendedDuringTheRunAreKept) {
  Scene sc(60000);
  sc.Before.pop_back();  // no end-of-file mark for the lines to follow
  std::string cleaned = sc.Cleaned();
  std::string date = testutil::DateText(0);
  auto appended = [&](int n) {
    return "+ " + date + " 12:00:00 MAIL appended line " + std::to_string(n) + "\r\n";
  };
  // A few lines before the run, too.
  int n = 0;
  std::string pre;
  for (; n < 3; ++n) pre += appended(n);
  WriteFile(sc.Log, sc.Before + pre);
  uint64_t full = sc.Before.size() + pre.size();

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("TEMP", sc.Temp.Path().c_str(), 1);
    std::string arg = "-f" + sc.Log;
    execl(LOGSIEVE_BIN, LOGSIEVE_BIN, arg.c_str(), "-d14", "-0", static_cast<char*>(nullptr));
    _exit(127);
  }
  int fd = open(sc.Log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  bool emptied = false;
  int status = 0;
  int during = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    struct stat st;
    if (!emptied && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < full)
      emptied = true;
    if (!emptied) continue;
    std::string line = appended(n++);
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ++during;
  }
  close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  std::string log = ReadFile(sc.Log);
  std::string rest;
  std::multiset<int> seen;
  const std::string tag = " 12:00:00 MAIL appended line ";
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "a line without its end at " << pos;
    std::string line = log.substr(pos, end + 2 - pos);
    size_t at = line.find(tag);
    if (at != std::string::npos) {
      ASSERT_EQ(line, appended(std::stoi(line.substr(at + tag.size()))));
      seen.insert(std::stoi(line.substr(at + tag.size())));
    } else {
      rest += line;
    }
    pos = end + 2;
  }
  for (int i = 0; i < n; ++i) EXPECT_EQ(seen.count(i), 1u) << "line " << i;
  EXPECT_EQ(seen.size(), static_cast<size_t>(n));
  EXPECT_EQ(rest, cleaned);
  EXPECT_TRUE(sc.Temp.List().empty());
  RecordProperty("appended_during_run", during);
}

TEST(RewriteFault, FailureBeforeTheEmptyingLeavesTheLogAlone) {
  struct Case {
    const char* call;
    bool on_work;  // the call on the work file's directory, else on the log
    const char* action;
    std::string headline;
    bool work_named;  // "File name: " shows the work file, else the log
  } cases[] = {
      {"write", true, "ENOSPC", "Error 101 - DISC WRITE ERROR.", true},
      {"fsync", true, "EIO", "Error 160 - DEVICE WRITE FAULT.", true},
      {"read", false, "EIO", "Error 161 - DEVICE READ FAULT.", false},
      {"ftruncate", false, "EIO", "Error 160 - DEVICE WRITE FAULT.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Scene sc(500);
    RunResult r = sc.Go(c.call, "1", c.on_work ? sc.Temp.Path() : "/mailer.log", c.action);
    EXPECT_EQ(r.Exit, 10) << r.Out;
    EXPECT_EQ(ReadFile(sc.Log), sc.Before);
    EXPECT_TRUE(sc.Temp.List().empty());
    EXPECT_TRUE(std::regex_search(r.Out, kWith)) << r.Out;
    std::string named = c.work_named ? sc.Temp.Path() + "/" : sc.Log + "\n";
    EXPECT_TRUE(Has(r.Out, c.headline + "\nFile name: " + named)) << r.Out;
  }
}

TEST(RewriteFault, UniqueNameRefused) {
  // The work file is made without a name (O_TMPFILE) on this file system:
  // its open is refused as mkstemp would be.
  Scene sc(20);
  RunResult r = sc.Go("open", "1", sc.Temp.Path(), "EACCES");
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Error 5 - FILE ACCESS DENIED.\nFile name: DOS unique name: " +
                             sc.Temp.Path() + "/\n"))
      << r.Out;
  EXPECT_EQ(ReadFile(sc.Log), sc.Before);
  EXPECT_TRUE(sc.Temp.List().empty());
}

// Where the file system has no O_TMPFILE, the work file is made with its
// name at once, and the run goes on as before.
TEST(RewriteFault, NoUnnamedFilesFallsBackToANamedOne) {
  Scene sc;
  std::string cleaned = sc.Cleaned();
  std::string counts = sc.Dir.File("counts");
  RunResult r = sc.Go("open", "1", sc.Temp.Path(), "EOPNOTSUPP", {},
                      {"LOGSIEVE_FI_COUNT=" + counts});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_EQ(ReadFile(sc.Log), cleaned);
  EXPECT_TRUE(sc.Temp.List().empty());
  EXPECT_TRUE(Has(ReadFile(counts), "\nmkstemp 1\nfcntl ")) << ReadFile(counts);
  EXPECT_TRUE(Has(ReadFile(counts), "\nlinkat 0\n")) << ReadFile(counts);
}

// The log is clean and on disk; only the work file could not go. It stays,
// and the report names it.
TEST(RewriteFault, WorkFileThatCannotBeDeletedIsNamed) {
  Scene sc;
  std::string cleaned = sc.Cleaned();
  RunResult r = sc.Go("unlink", "1", sc.Temp.Path(), "EACCES");
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_EQ(ReadFile(sc.Log), cleaned);
  std::vector<std::string> left = sc.Temp.List();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(std::regex_search(r.Out, kWith)) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Error 5 - FILE ACCESS DENIED.\nFile name: " + sc.Temp.File(left[0]) +
                             "\n"))
      << r.Out;
}

// The log is copied in blocks of kCopyBlock bytes up to the size it had: a
// read per block, none past it; then, for a log that is not empty, one
// byte is read to see that its last line is finished.
TEST(RewriteFault, CopyReadsTheLogInBlocks) {
  const std::string line(62, 'x');  // 64 bytes with its line end
  const int b = static_cast<int>(kCopyBlock / 64);  // lines per block
  struct Case { int lines; long reads; } cases[] = {
      {0, 0}, {1, 2}, {b - 1, 2}, {b, 2}, {b + 1, 3}, {2 * b, 3}, {2 * b + 1, 4},
  };
  for (const Case& c : cases) {
    Scene sc(0);
    std::string log;
    for (int i = 0; i < c.lines; ++i) log += line + "\r\n";
    WriteFile(sc.Log, log);
    std::string counts = sc.Dir.File("counts");
    RunResult r = testutil::Run({LOGSIEVE_BIN, "-f" + sc.Log},
                                {"TEMP=" + sc.Temp.Path(), "LD_PRELOAD=" FAULTINJECT_LIB,
                                 "LOGSIEVE_FI_PATH=mailer.log", "LOGSIEVE_FI_COUNT=" + counts});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    std::string text = ReadFile(counts);
    EXPECT_TRUE(Has(text, "read " + std::to_string(c.reads) + "\n"))
        << c.lines << " lines:\n" << text;
  }
}
