/*
 * Checks the line decisions, the age cut, line ends, warnings and failure paths of the filtering
 * pass, and that Halt runs its handler once, all with 15 March 2026 as today. Most tests go
 * through RunPass, which runs a log from memory to memory and returns the output, the console text
 * and the state left behind. The failure tests build a RunState by hand, put RecordExit in the
 * handler's place and catch Halted themselves. They use real files, because they need the system
 * to refuse a write or a read.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "rules/rules.h"
#include "testutil.h"

namespace {

// 15 March; with MaxDays 7, 08 Mar to 15 Mar are recent.
constexpr int16_t kToday = 31 + 28 + 15;

// Rows fill this by position, so the field order matters: {true, -1, true} is the age filter on,
// no level filter and empty lines removed.
struct Settings {
  bool age = false;       // -d7
  int level = -1;         // -lN when 0..6
  bool remove_empty = false;  // -0
  bool prev_empty = false;    // the last written line was empty
};

struct Pass {
  std::string out;
  std::string console;
  bool age_after = false;
  bool prev_empty_after = false;
  uint64_t read = 0, kept = 0;
};

// This returns void because ASSERT_EQ needs it; a failed assertion leaves only this helper, and
// the calling test goes on.
void Configure(RunState& s, const Settings& set) {
  ASSERT_EQ(rules::DayOfYear(3, 15), kToday);
  s.Today = kToday;
  // This dater knows no learned shape. RunPass replaces it, while the tests that open real files
  // keep it.
  s.Dater = rules::LineDater(rules::Shape{}, {2026, 3, 15});
  s.AgeFilter = set.age;
  s.MaxDays = 7;
  // A level of -1 leaves both Level and LevelSet at their defaults, since the filter that reads
  // them is off.
  s.LevelFilter = set.level >= 0;
  if (s.LevelFilter) {
    s.Level = static_cast<int16_t>(set.level);
    s.LevelSet = rules::BuildLevelSet(set.level);
  }
  s.RemoveEmpty = set.remove_empty;
  s.PrevEmpty = set.prev_empty;
}

Pass RunPass(const std::string& input, const Settings& set,
             platform::ConsoleStyle style = {}) {
  // The result is declared before the RunState because the console and writer get pointers into
  // it, and locals are destroyed in reverse order.
  Pass p;
  RunState s;
  s.Con = platform::Console(&p.console, style);
  Configure(s, set);
  s.Shape.Feed(input);
  // This has to follow both Configure, which sets a dater of its own, and Feed, without which
  // there is no shape to learn from the input.
  s.Dater = rules::LineDater(s.Shape.Learned(), {2026, 3, 15});
  s.InFile.OpenMemory(input);
  s.OutFile.OpenMemory(&p.out);
  s.InOpen = s.OutOpen = true;
  FilterPass(s);
  // The writer is closed before the output is looked at, so that nothing is left in its buffer.
  EXPECT_TRUE(s.OutFile.Close().Ok());
  p.age_after = s.AgeFilter;
  p.prev_empty_after = s.PrevEmpty;
  p.read = s.LinesRead;
  p.kept = s.LinesKept;
  return p;
}

// The text expected for one warning when the bell is off, as it is in the default console style.
std::string Warning(const std::string& line) { return "Unrecognised entry: " + line + "\n"; }

// One line through the pass, for each row of the decision.
TEST(FilterPass, DecisionTable) {
  const Settings none;
  const Settings age{true};
  // The three flags are the results: whether the line is written, whether the age filter is still
  // on afterwards, and whether a warning appears. The limit is 7 days, so 08 Mar (15 - 8 = 7) ends
  // the cut and 07 Mar (8 days) is dropped.
  struct Case {
    const char* what;
    std::string line;  // without its end
    Settings set;
    bool written;
    bool age_after;
    bool warned;
  } cases[] = {
      // Dated and recent while the age filter is on: written, filter off.
      {"recent", "+ 14 Mar 10:00:00 BINK hello", age, true, false, false},
      {"today", "+ 15 Mar 10:00:00 BINK", age, true, false, false},
      {"exactly MaxDays old", "+ 08 Mar 10:00:00 BINK", age, true, false, false},
      {"recent, passes level 0", "! 14 Mar 10:00:00 BINK", {true, 0}, true, false, false},
      {"recent, refused by level 0", "+ 14 Mar 10:00:00 BINK", {true, 0}, false, false, false},
      {"recent, unknown severity", "~ 14 Mar 10:00:00 BINK", {true, 6}, false, false, false},
      {"recent, empty rules do not apply", "+ 14 Mar x", {true, -1, true, true}, true, false,
       false},
      // Dated, not recent, filter on: dropped.
      {"8 days old", "+ 07 Mar 10:00:00 BINK", age, false, true, false},
      {"tomorrow counts as today", "+ 16 Mar 10:00:00 BINK", age, true, false, false},
      {"three days ahead is last year", "+ 18 Mar 10:00:00 BINK", age, false, true, false},
      {"old, in the level set", "! 01 Jan 10:00:00 BINK", {true, 6}, false, true, false},
      {"old, short date", "+ 5", age, false, true, false},
      // Dated, filter off: only the level test.
      {"old, no filter", "+ 01 Jan 10:00:00 BINK", none, true, false, false},
      {"level 1 accepts +", "+ 01 Jan 10:00:00 BINK", {false, 1}, true, false, false},
      {"level 1 refuses #", "# 01 Jan 10:00:00 BINK", {false, 1}, false, false, false},
      {"level 6 accepts blank", "  01 Jan 10:00:00 BINK", {false, 6}, true, false, false},
      {"level 5 refuses blank", "  01 Jan 10:00:00 BINK", {false, 5}, false, false, false},
      {"dated, empty rules do not apply", "+ 01 Jan", {false, -1, true, true}, true, false,
       false},
      {"short date", "+ 5", none, true, false, false},
      // Undated, not empty, filter off: written and warned about, always.
      {"undated", "Hello world", none, true, false, true},
      {"undated, whatever the level", "# hello", {false, 0, true, true}, true, false, true},
      {"control mark", "@", none, true, false, true},
      {"blank after the day", "+ 5 Jan 10:00:00 BINK", none, true, false, true},
      {"bad day", "+ xx Jan", {false, 6}, true, false, true},
      // Undated, not empty, filter on: the empty-line rules, no warning.
      {"undated in the cut", "Hello world", age, true, true, false},
      {"control mark in the cut", "@", age, true, true, false},
      {"undated in the cut, -0", "Hello world", {true, -1, true}, false, true, false},
      {"undated in the cut after empty", "Hello world", {true, -1, false, true}, false, true,
       false},
      // Empty, filter either way.
      {"empty", "", none, true, false, false},
      {"empty in the cut", "", age, true, true, false},
      {"empty, -0", "", {false, -1, true}, false, false, false},
      {"empty in the cut, -0", "", {true, -1, true}, false, true, false},
      {"empty after empty", "", {false, -1, false, true}, false, false, false},
      {"empty after empty in the cut", "", {true, -1, false, true}, false, true, false},
      {"blanks", "    ", none, true, false, false},
      {"blanks and NULs", std::string("  \0 \0", 5), none, true, false, false},
      {"blanks after empty", "   ", {false, -1, false, true}, false, false, false},
      {"blanks, -0", "   ", {false, -1, true}, false, false, false},
  };
  for (const Case& c : cases) {
    // The CR LF added here also fixes the line end expected in the output, as it is the log's
    // first.
    Pass p = RunPass(c.line + "\r\n", c.set);
    std::string trimmed(rules::TrimRight(c.line));
    EXPECT_EQ(p.out, c.written ? trimmed + "\r\n" : "") << c.what;
    EXPECT_EQ(p.age_after, c.age_after) << c.what;
    EXPECT_EQ(p.console, c.warned ? Warning(trimmed) : "") << c.what;
    // Only a written line changes PrevEmpty; after a dropped one the value the row started with
    // must still be there.
    bool prev = c.written ? trimmed.empty() : c.set.prev_empty;
    EXPECT_EQ(p.prev_empty_after, prev) << c.what;
    EXPECT_EQ(p.read, 1u) << c.what;
    EXPECT_EQ(p.kept, c.written ? 1u : 0u) << c.what;
  }
}

// The first recent entry ends the cut even when the level test drops it.
TEST(FilterPass, AgeCut) {
  const std::string log =
      "+ 01 Mar 10:00:00 BINK old\r\n"
      "undated before the cut\r\n"
      "\r\n"
      "\r\n"
      "+ 02 Mar 10:00:00 BINK old\r\n"
      "    \r\n"
      "# 14 Mar 10:00:00 BINK recent, refused by level 2\r\n"
      "+ 01 Mar 10:00:00 BINK old, after the cut\r\n"
      "\r\n"
      "undated after the cut\r\n"
      "# 15 Mar 10:00:00 BINK refused by level 2\r\n"
      "! 16 Mar 10:00:00 BINK last year, after the cut\r\n";
  // Up to the 14 Mar entry the cut is on: old entries go, the undated line stays, and of the three
  // empty or blank lines only the first is written, as the dropped entry between them does not
  // reset PrevEmpty. That 14 Mar entry ends the cut although level 2 refuses it, so the 01 Mar
  // entry after it is kept.
  Pass p = RunPass(log, {true, 2});
  EXPECT_EQ(p.out,
            "undated before the cut\r\n"
            "\r\n"
            "+ 01 Mar 10:00:00 BINK old, after the cut\r\n"
            "\r\n"
            "undated after the cut\r\n"
            "! 16 Mar 10:00:00 BINK last year, after the cut\r\n");
  // The undated line before the cut gives no warning, because undated lines are reported only once
  // the age filter is off.
  EXPECT_EQ(p.console, Warning("undated after the cut"));
  EXPECT_FALSE(p.age_after);
  EXPECT_EQ(p.read, 12u);
  EXPECT_EQ(p.kept, 6u);
}

TEST(FilterPass, CutThatNeverEnds) {
  const std::string log = "+ 01 Mar a\nundated\n\n+ 02 Mar b\n\n";
  Pass p = RunPass(log, {true});
  // The second empty line is dropped: between it and the first stands only an old entry, which is
  // not written.
  EXPECT_EQ(p.out, "undated\n\n");
  EXPECT_EQ(p.console, "");
  // With no recent entry the filter stays on to the end, and the undated text is all that remains
  // besides one empty line.
  EXPECT_TRUE(p.age_after);
}

TEST(FilterPass, EmptyLineRuns) {
  struct Case { bool remove_empty; std::string in, want; } cases[] = {
      {false, "! 14 Mar a\n\n\n\n! 14 Mar b\n\n\n", "! 14 Mar a\n\n! 14 Mar b\n\n"},
      {true, "! 14 Mar a\n\n\n\n! 14 Mar b\n\n\n", "! 14 Mar a\n! 14 Mar b\n"},
      {false, "\n\n! 14 Mar a\n", "\n! 14 Mar a\n"},
      {true, "\n\n! 14 Mar a\n", "! 14 Mar a\n"},
      {false, "! 14 Mar a\n  \n\t\n", "! 14 Mar a\n\n\t\n"},  // a TAB is no blank
      // A dropped dated line between two empty lines does not part them.
      {false, "! 14 Mar a\n\n+ 14 Mar b\n\n! 14 Mar c\n", "! 14 Mar a\n\n! 14 Mar c\n"},
  };
  for (const Case& c : cases) {
    // Level 0 accepts ! and refuses +, which is how the last row gets its dropped entry between
    // two empty lines.
    Pass p = RunPass(c.in, {false, 0, c.remove_empty});
    EXPECT_EQ(p.out, c.want) << "-0 " << c.remove_empty << ": " << c.in;
  }
}

TEST(FilterPass, WarningStyle) {
  // Both undated lines are written, but only the one after the recent entry may warn, so one bell
  // at most is expected.
  const std::string log = "+ 01 Mar old\nbefore\n+ 14 Mar recent\nafter\n";
  struct Case { platform::ConsoleStyle style; std::string want; } cases[] = {
      {{false, false}, Warning("after")},
      {{false, true}, std::string("\a").append(Warning("after"))},
      {{true, true}, std::string("\a").append(Warning("after"))},
  };
  for (const Case& c : cases) {
    Pass p = RunPass(log, {true}, c.style);
    EXPECT_EQ(p.console, c.want) << "bell " << c.style.Bell;
    EXPECT_EQ(p.out, "before\n+ 14 Mar recent\nafter\n");
  }
}

TEST(FilterPass, LineEndsFollowTheLog) {
  // The first line end decides for the whole output: LF gives LF, while CR LF, a lone CR or no
  // line end at all gives CR LF. A last line without an end gets one. Blanks alone still make one
  // empty line, but an empty log yields nothing.
  struct Case { std::string in, want; } cases[] = {
      {"+ 14 Mar a\n+ 14 Mar b\r\n", "+ 14 Mar a\n+ 14 Mar b\n"},
      {"+ 14 Mar a\r\n+ 14 Mar b\n", "+ 14 Mar a\r\n+ 14 Mar b\r\n"},
      {"+ 14 Mar a\r+ 14 Mar b\n", "+ 14 Mar a\r\n+ 14 Mar b\r\n"},
      {"+ 14 Mar a", "+ 14 Mar a\r\n"},
      {"+ 14 Mar a\n+ 14 Mar b", "+ 14 Mar a\n+ 14 Mar b\n"},
      {"+ 14 Mar a\r\n+ 14 Mar b", "+ 14 Mar a\r\n+ 14 Mar b\r\n"},
      {"\n+ 14 Mar a", "\n+ 14 Mar a\n"},
      {"+ 14 Mar a   \n+ 14 Mar b  ", "+ 14 Mar a\n+ 14 Mar b\n"},
      {"   ", "\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Pass p = RunPass(c.in, {});
    EXPECT_EQ(p.out, c.want) << c.in;
    EXPECT_EQ(p.console, "") << c.in;
  }
}

// A last line without a line end is judged like the others.
TEST(FilterPass, LastLineWithoutEnd) {
  // The added end is LF in these rows because the first line has one. In the last row the closing
  // blanks trim to an empty line that follows another, so they are dropped.
  struct Case { std::string in; Settings set; std::string out, console; } cases[] = {
      {"undated\n+ 01 Mar old", {true}, "undated\n", ""},
      {"+ 01 Mar old\n+ 14 Mar a", {true}, "+ 14 Mar a\n", ""},
      {"+ 14 Mar a\n# 01 Mar b", {false, 1}, "+ 14 Mar a\n", ""},
      {"+ 14 Mar a\nundated", {}, "+ 14 Mar a\nundated\n", Warning("undated")},
      {"+ 14 Mar a\n\n   ", {}, "+ 14 Mar a\n\n", ""},
  };
  for (const Case& c : cases) {
    Pass p = RunPass(c.in, c.set);
    EXPECT_EQ(p.out, c.out) << c.in;
    EXPECT_EQ(p.console, c.console) << c.in;
  }
}

TEST(FilterPass, EmptyLog) {
  Pass p = RunPass("", {true, 3, true});
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.console, "");
  EXPECT_EQ(p.read, 0u);
  // No line is ever judged, so nothing could switch the age filter off.
  EXPECT_TRUE(p.age_after);
}

// Without options: trimmed, runs of empty lines cut to one, every undated
// line warned about.
TEST(FilterPass, NoOptions) {
  const std::string log =
      "first  \r\n\r\n  \r\n\r\n+ 01 Jan 10:00:00 BINK x \r\n@\r\n\r\n"
      "~ 02 Jan\r\nlast";
  Pass p = RunPass(log, {});
  EXPECT_EQ(p.out,
            "first\r\n\r\n+ 01 Jan 10:00:00 BINK x\r\n@\r\n\r\n~ 02 Jan\r\nlast\r\n");
  EXPECT_EQ(p.console, Warning("first") + Warning("@") + Warning("last"));
  // Nine lines are read and seven kept: the three empty or blank lines after "first" shrink to
  // one. The ~ entry stays without a warning, since it has a date and no level filter is on.
  EXPECT_EQ(p.read, 9u);
  EXPECT_EQ(p.kept, 7u);
}

TEST(FilterPass, MegabyteLineKeptWhole) {
  const std::string body(1 << 20, 'x');
  // The blanks to trim lie beyond the first megabyte, so a line cut short or split on the way
  // would show in the output.
  const std::string log = "+ 14 Mar " + body + "   \n+ 14 Mar " + body + "\n+ 14 Mar end";
  const std::string want = "+ 14 Mar " + body + "\n+ 14 Mar " + body + "\n+ 14 Mar end\n";
  Pass mem = RunPass(log, {true});
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
  EXPECT_TRUE(mem.out == want) << "memory: " << mem.out.size() << " bytes";

  // The same through real files and their buffers.
  testutil::TempDir dir;
  testutil::WriteFile(dir.File("work"), log);
  RunState s;
  std::string console;
  s.Con = platform::Console(&console);
  Configure(s, {true});
  ASSERT_TRUE(s.InFile.Open(dir.File("work")).Ok());
  ASSERT_TRUE(s.OutFile.Open(dir.File("log")).Ok());
  FilterPass(s);
  ASSERT_TRUE(s.OutFile.Close().Ok());
  EXPECT_TRUE(testutil::ReadFile(dir.File("log")) == want);
  EXPECT_EQ(console, "");
}

// These are globals because the handler receives nothing but the RunState. Tests that use them
// reset them first.
int g_exit_calls = 0;
int16_t g_exit_ioerr = 0;
// Copies IOErr at the moment of the call, so a test can tell whether the error was recorded before
// the handler ran or only afterwards.
void RecordExit(RunState& s) {
  ++g_exit_calls;
  g_exit_ioerr = s.IOErr;
}

TEST(Halt, RunsTheExitProcOnce) {
  g_exit_calls = 0;
  RunState s;
  s.InstalledExitProc = RecordExit;
  try {
    Halt(s, 0);
    FAIL() << "Halt returned";
  } catch (const Halted& h) {
    EXPECT_EQ(h.Code, 0);
  }
  try {
    Halt(s, 10);  // a second halt ends with the first code
  } catch (const Halted& h) {
    EXPECT_EQ(h.Code, 0);
  }
  EXPECT_EQ(g_exit_calls, 1);
}

// Holds the file size limit down, with SIGXFSZ ignored so that a write past
// it fails with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  // The limit holds for the whole process, so an object of this class should live only as long as
  // the writes that are meant to fail.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = saved_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without privileges.
    r.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &r) == 0;
  }
  ~FileSizeLimit() {
    // The limit goes back before the signal handler does, so SIGXFSZ is still ignored while the
    // low limit holds.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }
  bool Ok() const { return ok_; }

 private:
  struct rlimit saved_;
  void (*old_)(int);
  bool ok_ = false;
};

// Gives whole lines, so the result can run past the size asked for: 1000 makes ten lines of 30
// bytes and 23 of 31, 1013 in all. Each line is dated, so none causes a warning.
std::string DatedLines(size_t bytes) {
  std::string log;
  for (int i = 0; log.size() < bytes; ++i)
    log += "+ 14 Mar 10:00:00 BINK line " + std::to_string(i) + "\n";
  return log;
}

TEST(FilterPass, FailedWriteEndsWithTheLogName) {
  testutil::TempDir dir;
  // Several buffers' worth of text makes the writer go to the file during the pass, not just at
  // the close.
  const std::string log = DatedLines(8 * platform::TextWriter::kBufferSize);
  g_exit_calls = 0;
  g_exit_ioerr = 0;
  std::string console;
  RunState s;
  s.Con = platform::Console(&console);
  // The two names differ, so ErrName shows which side of the pass failed.
  s.LogName = dir.File("mailer.log");
  s.WorkName = dir.File("work");
  s.InstalledExitProc = RecordExit;
  Configure(s, {});
  s.InFile.OpenMemory(log);
  ASSERT_TRUE(s.OutFile.Open(s.LogName).Ok());
  s.InOpen = s.OutOpen = true;
  // No halt in this test gives -1, so a pass that returns normally fails the check on the code.
  int code = -1;
  {
    // The limit ends with this block, before the expectations run.
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Ok());
    try {
      FilterPass(s);
    } catch (const Halted& h) {
      code = h.Code;
    }
  }
  EXPECT_EQ(code, 10);
  EXPECT_EQ(s.IOErr, 101);
  EXPECT_EQ(s.SysErr, EFBIG);
  EXPECT_EQ(s.ErrName, s.LogName);
  EXPECT_EQ(g_exit_calls, 1);
  EXPECT_EQ(g_exit_ioerr, 101);  // recorded before the exit proc ran
  EXPECT_FALSE(s.Finished);
  const auto lines = static_cast<uint64_t>(std::count(log.begin(), log.end(), '\n'));
  EXPECT_LT(s.LinesRead, lines);  // stopped at the failure, not at the end
  EXPECT_EQ(console, "");
  s.OutFile.Discard();
}

// The descriptor that has `path` open.
int DescriptorOf(const std::string& path) {
  // Linux lists each open descriptor here as a link to its file. The path must be absolute and
  // free of symbolic links to match, and -1 means that nothing has it open.
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (struct dirent* e = readdir(d)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink adds no terminating NUL, hence the byte held back here and the one set below.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // The entries "." and ".." are directories, not links, so readlink fails on them and they are
    // passed over.
    if (n <= 0) continue;
    target[n] = '\0';
    if (path == target) found = std::atoi(e->d_name);
  }
  closedir(d);
  return found;
}

TEST(FilterPass, FailedReadEndsWithTheWorkName) {
  testutil::TempDir dir;
  // The links in /proc show resolved paths. If the temporary directory were reached through a
  // symbolic link, DescriptorOf would find no match without this.
  char* real = realpath(dir.Path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string base = real;
  free(real);
  g_exit_calls = 0;
  std::string out, console;
  RunState s;
  s.Con = platform::Console(&console);
  s.LogName = base + "/mailer.log";
  s.WorkName = base + "/work";
  s.InstalledExitProc = RecordExit;
  Configure(s, {});
  testutil::WriteFile(s.WorkName, DatedLines(1000));
  ASSERT_TRUE(s.InFile.Open(s.WorkName).Ok());
  s.OutFile.OpenMemory(&out);
  s.InOpen = s.OutOpen = true;
  // Put a descriptor open only for writing in the reader's place.
  int fd = DescriptorOf(s.WorkName);
  ASSERT_GE(fd, 0);
  int wfd = open((base + "/other").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(wfd, 0);
  // dup2 closes the work file and puts the write-only one under the same number. The reader goes
  // on using that number, and its next read fails with EBADF.
  ASSERT_EQ(dup2(wfd, fd), fd);
  close(wfd);
  int code = -1;
  try {
    FilterPass(s);
  } catch (const Halted& h) {
    code = h.Code;
  }
  EXPECT_EQ(code, 10);
  EXPECT_EQ(s.IOErr, 6);
  EXPECT_EQ(s.SysErr, EBADF);
  EXPECT_EQ(s.ErrName, s.WorkName);
  EXPECT_EQ(g_exit_calls, 1);
  // The very first read fails, and a line is counted only after it has been read.
  EXPECT_EQ(s.LinesRead, 0u);
  s.OutFile.Discard();
  EXPECT_EQ(out, "");
}

}  // namespace
