// The rewrite of the log under faults: failed writes, a failed copy back,
// break signals, a crash, a second run, a mailer appending meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"
#include "rewritefaultutil.h"

using namespace rewrite;

using namespace rewritefault;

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
  EXPECT_TRUE(testutil::HoldsFormerLog(ReadFile(work), sc.Before));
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
      {"copying into the work file", "copy_file_range", "1", true, 255, kUntouched},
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
  EXPECT_TRUE(testutil::HoldsFormerLog(ReadFile(sc.Temp.File(left[0])), sc.Before));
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

