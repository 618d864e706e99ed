#include "pass/pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "rules/dater.h"
#include "rules/dates.h"
#include "rules/shape.h"
#include "testutil.h"

using testutil::FileSizeLimit;

namespace {

// 15 March; with MaxDays 7, 08 Mar to 15 Mar are recent.
constexpr rules::Ymd kToday{2026, 3, 15};

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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

rules::Filters FiltersOf(const Settings& set) {
  return rules::Filters::Make(
      set.age ? std::optional<int16_t>(7) : std::nullopt,
      set.level >= 0 ? std::optional<int16_t>(static_cast<int16_t>(set.level)) : std::nullopt,
      set.remove_empty);
}

Pass TakeResult(const pass::PassResult& r, Pass p) {
  EXPECT_EQ(r.End, pass::PassEnd::Done);
  p.age_after = r.Cutting;
  p.prev_empty_after = r.PrevEmpty;
  p.read = r.LinesRead;
  p.kept = r.LinesKept;
  return p;
}

Pass RunPass(const std::string& input, const Settings& set,
             platform::ConsoleStyle style = {}) {
  Pass p;
  platform::Console con(&p.console, style);
  rules::LogShape shape;
  shape.Feed(input);
  platform::TextReader in;
  platform::TextWriter out;
  in.OpenMemory(input);
  out.OpenMemory(&p.out);
  pass::PassResult r = pass::Pass(FiltersOf(set), rules::LineDater(shape.Learned(), kToday),
                                  in, out, con, nullptr, set.prev_empty);
  EXPECT_TRUE(out.Close().Ok());
  return TakeResult(r, std::move(p));
}

// The same pass through real files and their buffers.
Pass RunPassOnFiles(const std::string& input, const Settings& set) {
  Pass p;
  testutil::TempDir dir;
  testutil::WriteFile(dir.File("work"), input);
  platform::Console con(&p.console);
  platform::TextReader in;
  platform::TextWriter out;
  if (!in.Open(dir.File("work")).Ok() || !out.Open(dir.File("log")).Ok()) {
    ADD_FAILURE() << "the pass's files cannot be opened in " << dir.Path();
    return p;
  }
  pass::PassResult r = pass::Pass(FiltersOf(set), rules::LineDater(rules::Shape{}, kToday),
                                  in, out, con, nullptr, set.prev_empty);
  EXPECT_TRUE(out.Close().Ok());
  p.out = testutil::ReadFile(dir.File("log"));
  return TakeResult(r, std::move(p));
}

std::string Warning(const std::string& line) { return "Unrecognised entry: " + line + "\n"; }

// One line through the pass, for each row of the decision.
TEST(FilterPass, DecisionTable) {
  const Settings none;
  const Settings age{true};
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
    Pass p = RunPass(c.line + "\r\n", c.set);
    std::string trimmed(rules::TrimRight(c.line));
    EXPECT_EQ(p.out, c.written ? trimmed + "\r\n" : "") << c.what;
    EXPECT_EQ(p.age_after, c.age_after) << c.what;
    EXPECT_EQ(p.console, c.warned ? Warning(trimmed) : "") << c.what;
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
  Pass p = RunPass(log, {true, 2});
  EXPECT_EQ(p.out,
            "undated before the cut\r\n"
            "\r\n"
            "+ 01 Mar 10:00:00 BINK old, after the cut\r\n"
            "\r\n"
            "undated after the cut\r\n"
            "! 16 Mar 10:00:00 BINK last year, after the cut\r\n");
  EXPECT_EQ(p.console, Warning("undated after the cut"));
  EXPECT_FALSE(p.age_after);
  EXPECT_EQ(p.read, 12u);
  EXPECT_EQ(p.kept, 6u);
}

TEST(FilterPass, CutThatNeverEnds) {
  const std::string log = "+ 01 Mar a\nundated\n\n+ 02 Mar b\n\n";
  Pass p = RunPass(log, {true});
  EXPECT_EQ(p.out, "undated\n\n");
  EXPECT_EQ(p.console, "");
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
    Pass p = RunPass(c.in, {false, 0, c.remove_empty});
    EXPECT_EQ(p.out, c.want) << "-0 " << c.remove_empty << ": " << c.in;
  }
}

TEST(FilterPass, WarningStyle) {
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
  EXPECT_EQ(p.read, 9u);
  EXPECT_EQ(p.kept, 7u);
}

TEST(FilterPass, MegabyteLineKeptWhole) {
  const std::string body(1 << 20, 'x');
  const std::string log = "+ 14 Mar " + body + "   \n+ 14 Mar " + body + "\n+ 14 Mar end";
  const std::string want = "+ 14 Mar " + body + "\n+ 14 Mar " + body + "\n+ 14 Mar end\n";
  Pass mem = RunPass(log, {true});
  EXPECT_TRUE(mem.out == want) << "memory: " << mem.out.size() << " bytes";

  // The same through real files and their buffers.
  Pass files = RunPassOnFiles(log, {true});
  EXPECT_TRUE(files.out == want) << "files: " << files.out.size() << " bytes";
  EXPECT_EQ(files.console, "");
}

// Lines longer than the reader's buffer, through real files: each is judged
// by its first columns and streams through, its trailing blanks dropped, the
// blanks inside it kept, and one of blanks only is an empty line. The same
// log read from memory (whole lines) gives the same result.
TEST(FilterPass, LinesLongerThanTheBufferStreamThrough) {
  const size_t big = 2 * platform::TextReader::kBufferSize + 100;
  const std::string dated = "+ 14 Mar " + std::string(big, 'x') + std::string(big, ' ');
  const std::string inner = std::string(big, ' ') + "tail" + std::string(big, ' ') + "end";
  const std::string blanks(big, ' ');
  const std::string log = dated + "\n" + blanks + "\n" + blanks + "\n" + inner + "\n";
  struct Case {
    const char* name;
    bool remove_empty;
    std::string want;
  } cases[] = {
      {"empty lines kept once", false,
       "+ 14 Mar " + std::string(big, 'x') + "\n\n" + inner + "\n"},
      {"empty lines removed", true,
       "+ 14 Mar " + std::string(big, 'x') + "\n" + inner + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pass mem = RunPass(log, {false, -1, c.remove_empty});
    EXPECT_TRUE(mem.out == c.want) << mem.out.size() << " vs " << c.want.size();

    Pass files = RunPassOnFiles(log, {false, -1, c.remove_empty});
    EXPECT_TRUE(files.out == c.want) << files.out.size() << " vs " << c.want.size();
    EXPECT_EQ(files.read, 4u);
    // The line with blanks first is undated and warned about once.
    const std::string& console = files.console;
    EXPECT_EQ(console.find("Unrecognised entry: "), console.rfind("Unrecognised entry: "));
    EXPECT_NE(console.find("Unrecognised entry: "), std::string::npos);
  }
}


std::string DatedLines(size_t bytes) {
  std::string log;
  for (int i = 0; log.size() < bytes; ++i)
    log += "+ 14 Mar 10:00:00 BINK line " + std::to_string(i) + "\n";
  return log;
}

TEST(FilterPass, FailedWriteEndsThePass) {
  testutil::TempDir dir;
  const std::string log = DatedLines(8 * platform::TextWriter::kBufferSize);
  std::string console;
  platform::Console con(&console);
  platform::TextReader in;
  platform::TextWriter out;
  in.OpenMemory(log);
  ASSERT_TRUE(out.Open(dir.File("mailer.log")).Ok());
  pass::PassResult r;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Ok());
    r = pass::Pass(FiltersOf({}), rules::LineDater(rules::Shape{}, kToday), in, out, con,
                   nullptr);
  }
  EXPECT_EQ(r.End, pass::PassEnd::WriteFailed);
  EXPECT_EQ(r.Failure.Code, 101);
  EXPECT_EQ(r.Failure.Sys, EFBIG);
  const auto lines = static_cast<uint64_t>(std::count(log.begin(), log.end(), '\n'));
  EXPECT_LT(r.LinesRead, lines);  // stopped at the failure, not at the end
  EXPECT_EQ(console, "");
  out.Discard();
}

// Asked before each line and each part of a long one.
TEST(FilterPass, StopCheckEndsThePass) {
  const std::string log = DatedLines(1000);
  for (bool long_line : {false, true}) {
    SCOPED_TRACE(long_line ? "a long line" : "short lines");
    testutil::TempDir dir;
    const std::string input =
        long_line ? "+ 14 Mar " + std::string(2 * platform::TextReader::kBufferSize, 'x') + "\n"
                  : log;
    testutil::WriteFile(dir.File("work"), input);
    std::string console, written;
    platform::Console con(&console);
    platform::TextReader in;
    platform::TextWriter out;
    ASSERT_TRUE(in.Open(dir.File("work")).Ok());
    out.OpenMemory(&written);
    static int asked;
    asked = 0;
    // The first line's first part is read; the stop comes at the next ask.
    pass::PassResult r = pass::Pass(FiltersOf({}), rules::LineDater(rules::Shape{}, kToday),
                                    in, out, con, [] { return ++asked > 1; });
    EXPECT_EQ(r.End, pass::PassEnd::Stopped);
    EXPECT_EQ(r.LinesRead, 1u);
    EXPECT_EQ(r.LinesKept, long_line ? 0u : 1u);
    out.Discard();
  }
}

TEST(FilterPass, FailedReadEndsThePass) {
  testutil::TempDir dir;
  char* real = realpath(dir.Path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string base = real;
  free(real);
  const std::string work = base + "/work";
  std::string written, console;
  platform::Console con(&console);
  platform::TextReader in;
  platform::TextWriter out;
  testutil::WriteFile(work, DatedLines(1000));
  ASSERT_TRUE(in.Open(work).Ok());
  out.OpenMemory(&written);
  // Put a descriptor open only for writing in the reader's place.
  int fd = testutil::DescriptorOf(work);
  ASSERT_GE(fd, 0);
  int wfd = open((base + "/other").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(wfd, 0);
  ASSERT_EQ(dup2(wfd, fd), fd);
  close(wfd);
  pass::PassResult r = pass::Pass(FiltersOf({}), rules::LineDater(rules::Shape{}, kToday),
                                  in, out, con, nullptr);
  EXPECT_EQ(r.End, pass::PassEnd::ReadFailed);
  EXPECT_EQ(r.Failure.Code, 6);
  EXPECT_EQ(r.Failure.Sys, EBADF);
  EXPECT_EQ(r.LinesRead, 0u);
  out.Discard();
  EXPECT_EQ(written, "");
}

// Dates as the calendar runs, for fixtures around a chosen today.
rules::Ymd AddDays(const rules::Ymd& d, int n) {
  int64_t z = rules::DaysFromCivil(d) + n + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

std::string Bink(char severity, const rules::Ymd& d, const std::string& text) {
  char b[32];
  std::snprintf(b, sizeof b, "%c %02d %s 10:00:00 ", severity, d.Day,
                kMonthNames[d.Month - 1]);
  return b + text;
}

struct DatedRun {
  std::string out, console;
};

// The pass as a run makes it: the shape learned from the log's bytes, today
// a full date.
DatedRun RunOn(const std::string& log, const rules::Ymd& today, int max_days, int level,
               bool remove_empty) {
  DatedRun r;
  platform::Console con(&r.console);
  // Two pieces, split inside a line, as the copy's blocks may fall.
  rules::LogShape shape;
  shape.Feed(log.data(), log.size() / 3);
  shape.Feed(log.data() + log.size() / 3, log.size() - log.size() / 3);
  platform::TextReader in;
  platform::TextWriter out;
  in.OpenMemory(log);
  out.OpenMemory(&r.out);
  pass::PassResult p = pass::Pass(
      rules::Filters::Make(
          max_days > 0 ? std::optional<int16_t>(static_cast<int16_t>(max_days)) : std::nullopt,
          level >= 0 ? std::optional<int16_t>(static_cast<int16_t>(level)) : std::nullopt,
          remove_empty),
      rules::LineDater(shape.Learned(), today), in, out, con, nullptr);
  EXPECT_EQ(p.End, pass::PassEnd::Done);
  EXPECT_TRUE(out.Close().Ok());
  return r;
}

// The pass as it was before the log's shape was learned: a single wrap, no
// "?", no husky lines. The oracle for logs that fit those assumptions.
// The age rule on days of the year: today's day and month count as today,
// not a year ago.
bool IsRecent(int entry_day, int today, int max_days) {
  int age = today - entry_day;
  if (age < 0) age += 365;
  return age <= max_days;
}

DatedRun OldPass(const std::string& log, int16_t today, int max_days, int level,
                 bool remove_empty) {
  DatedRun r;
  platform::TextReader in;
  in.OpenMemory(log);
  std::string_view raw;
  platform::Outcome o;
  bool age = max_days > 0, prev_empty = false;
  const std::string levels = std::string("!+*-#: ").substr(0, level < 0 ? 0 : level + 1);
  std::string lines;
  while (in.ReadLine(raw, o)) {
    std::string_view line = rules::TrimRight(raw);
    bool keep = true;
    rules::Date d = rules::EntryDate(rules::DateText(line));
    if (d.IsEntry) {
      if (age) {
        if (IsRecent(d.Day, today, max_days)) age = false;
        else keep = false;
      }
      if (level >= 0 && keep) keep = levels.find(line[0]) != std::string::npos;
    } else if (!line.empty() && !age) {
      r.console += "Unrecognised entry: " + std::string(line) + "\n";
    } else if (remove_empty || prev_empty) {
      keep = false;
    }
    if (keep) {
      lines += std::string(line) + (in.FirstEol() == platform::Eol::Lf ? "\n" : "\r\n");
      prev_empty = line.empty();
    }
  }
  r.out = lines;
  return r;
}

// On logs of one year at most that end by today, with proper and improper
// dates, undated, empty and padded lines, the pass gives the same bytes and
// warnings as it did before it knew years, for many todays and options.
TEST(FilterPass, SameAsBeforeOnLogsOfOneYear) {
  const rules::Ymd todays[] = {{2027, 1, 1},  {2028, 2, 29}, {2028, 3, 1},  {2026, 12, 31},
                               {2026, 6, 15}, {2027, 3, 1},  {2028, 1, 2},  {2026, 2, 28}};
  const std::string severities = "!+*-#: ~";
  uint32_t seed = 12345;
  auto rnd = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  int compared = 0;
  for (const rules::Ymd& today : todays) {
    for (int round = 0; round < 40; ++round) {
      int span = static_cast<int>(rnd(361));
      int back = span;
      std::string log;
      const char* eol = rnd(2) ? "\n" : "\r\n";
      for (int i = 0, n = 5 + static_cast<int>(rnd(60)); i < n; ++i) {
        rules::Ymd d = AddDays(today, -back);
        std::string line;
        switch (rnd(10)) {
          case 0: line = "undated text " + std::to_string(i); break;
          case 1: line = ""; break;
          case 2: line = "   "; break;
          case 3: line = std::string(1, severities[rnd(8)]) + " 5"; break;   // day, no month
          case 4: line = "+ 45 Dec bad day"; break;
          case 5: line = Bink('+', d, "x").substr(0, 5) + "xyz"; break;      // month 0
          default: line = Bink(severities[rnd(8)], d, "entry " + std::to_string(i)); break;
        }
        if (rnd(6) == 0) line += "  ";
        log += line + eol;
        int step = static_cast<int>(rnd(4)) * (span / 40 + 1);
        // A writer out of order now and then, within the same year.
        if (rnd(8) == 0 && AddDays(d, -1).Year == d.Year) step = -1;
        back = std::max(0, std::min(span, back - step));
      }
      // The last properly dated line is recent enough not to look ahead.
      log += Bink('!', AddDays(today, -std::min(back, static_cast<int>(rnd(30)))), "last") + eol;
      int16_t t = rules::DayOfYear(today.Month, today.Day);
      const int days[] = {0, 1, 7, 14, 30, 200, 365};
      int max_days = days[rnd(7)];
      int level = static_cast<int>(rnd(8)) - 1;
      bool remove_empty = rnd(2);
      DatedRun now = RunOn(log, today, max_days, level, remove_empty);
      DatedRun was = OldPass(log, t, max_days, level, remove_empty);
      ASSERT_EQ(now.out, was.out) << today.Year << "-" << today.Month << "-" << today.Day
                                  << " -d" << max_days << " -l" << level << "\n" << log;
      ASSERT_EQ(now.console, was.console) << log;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 320);
}

// Three years of daily entries and one of tomorrow's: -d14 keeps the last
// 14 days (15 around a leap day, whose day number is 1 March's), on any day.
TEST(FilterPass, ThreeYearsKeepTheLastFourteenDays) {
  struct Case { rules::Ymd today; int first_kept; } cases[] = {
      {{2027, 1, 1}, 14},  {{2028, 2, 29}, 14}, {{2027, 3, 1}, 14}, {{2028, 3, 10}, 15},
      {{2026, 12, 31}, 14}, {{2026, 6, 15}, 14}, {{2028, 12, 31}, 14},
  };
  for (const Case& c : cases) {
    std::string log, want;
    for (int back = 3 * 365 + 20; back >= -1; --back) {
      std::string line = Bink(back % 3 ? '+' : '#', AddDays(c.today, -back), "day") + "\r\n";
      log += line;
      if (back <= c.first_kept) want += line;
    }
    DatedRun r = RunOn(log, c.today, 14, -1, false);
    EXPECT_EQ(r.out, want) << c.today.Year << "-" << c.today.Month << "-" << c.today.Day;
    EXPECT_EQ(r.console, "");
    // Under -l3 too, the levels on top of the cut.
    DatedRun l = RunOn(log, c.today, 14, 3, false);
    EXPECT_EQ(l.out.find('#'), std::string::npos);
    EXPECT_NE(l.out.find(Bink('+', AddDays(c.today, -1), "day")), std::string::npos);
  }
}

// A log that ends ahead of today: tomorrow's and the next day's entries are
// today's, not a year old; further ahead is last year.
TEST(FilterPass, EntriesAheadOfToday) {
  const rules::Ymd todays[] = {{2026, 12, 31}, {2027, 1, 1}, {2028, 2, 28}, {2026, 7, 4}};
  for (const rules::Ymd& today : todays) {
    std::string only, mixed;
    for (int back : {30, 10, 3, 0, -1, -2}) {
      std::string line = Bink('+', AddDays(today, -back), "ahead " + std::to_string(back)) + "\n";
      if (back < 0) only += line;
      mixed += line;
    }
    EXPECT_EQ(RunOn(only, today, 1, -1, true).out, only) << today.Month << "/" << today.Day;
    std::string tail = mixed.substr(mixed.find(Bink('+', AddDays(today, -3), "")));
    EXPECT_EQ(RunOn(mixed, today, 7, -1, true).out, tail) << today.Month << "/" << today.Day;
    std::string far = Bink('+', AddDays(today, -3), "a") + "\n" +
                      Bink('+', AddDays(today, 5), "b") + "\n";
    EXPECT_EQ(RunOn(far, today, 7, -1, true).out, "") << today.Month << "/" << today.Day;
  }
}

// binkd's "?" is kept from level 1 on.
TEST(FilterPass, BinkdQuestionMark) {
  const rules::Ymd today{2026, 12, 22};
  std::string log;
  for (char c : std::string("!?+- "))
    log += Bink(c, today, std::string("[123] severity [") + c + "]") + "\n";
  struct Case { int level; std::string kept; } cases[] = {
      {0, "!"}, {1, "!?+"}, {2, "!?+"}, {3, "!?+-"}, {4, "!?+-"}, {5, "!?+-"}, {6, "!?+- "},
  };
  for (const Case& c : cases) {
    std::string want;
    for (char k : c.kept) want += Bink(k, today, std::string("[123] severity [") + k + "]") + "\n";
    EXPECT_EQ(RunOn(log, today, 0, c.level, false).out, want) << c.level;
  }
}

// Husky runs: headers of both forms date the lines under them exactly;
// the level test passes them; only the lines that are neither are warned.
TEST(FilterPass, HuskyRuns) {
  const rules::Ymd today{2028, 3, 1};
  auto header = [&](int back, bool old) {
    rules::Ymd d = AddDays(today, -back);
    char b[96];
    if (old)
      std::snprintf(b, sizeof b, "----------  Sun %2d %s %02d, hpt v0.19", d.Day,
                    kMonthNames[d.Month - 1], d.Year % 100);
    else
      std::snprintf(b, sizeof b, "----------  Sun %02d %s %d, hpt/lnx 1.9.0", d.Day,
                    kMonthNames[d.Month - 1], d.Year);
    return std::string(b) + "\n";
  };
  const std::string run1 = header(40, true) + "1 07.25.16  Start\n7 07.25.17  pkt: 3 msgs\n";
  const std::string run2 = header(8, false) + "1 07:25:16  Start\n";
  const std::string run3 = header(7, false) + "1 10:00:00  Start\n  continued\n" +
                           "7 10:00:01  pkt: 2 msgs\n";
  const std::string run4 = header(0, false) + "1 23:59:59  End\n";
  const std::string log = run1 + run2 + "\n" + run3 + run4;
  DatedRun d7 = RunOn(log, today, 7, -1, false);
  EXPECT_EQ(d7.out, "\n" + run3 + run4);
  EXPECT_EQ(d7.console, "Unrecognised entry:   continued\n");
  DatedRun d70 = RunOn(log, today, 7, -1, true);
  EXPECT_EQ(d70.out, run3 + run4);
  DatedRun l3 = RunOn(log, today, 0, 3, false);
  EXPECT_EQ(l3.out, log);
  EXPECT_EQ(l3.console, "Unrecognised entry:   continued\n");
}

// At most 100 warnings, each at most 255 bytes and "..."; the rest counted.
TEST(FilterPass, WarningsCapped) {
  std::string log;
  auto line = [](int i) { return "line " + std::to_string(1000 + i) + std::string(300, 'w'); };
  for (int i = 0; i < 130; ++i) log += line(i) + "\n";
  DatedRun r = RunOn(log, {2026, 12, 22}, 0, -1, false);
  EXPECT_TRUE(r.out == log);
  std::string want;
  for (int i = 0; i < 100; ++i) want += "Unrecognised entry: " + line(i).substr(0, 255) + "...\n";
  EXPECT_TRUE(r.console == want) << r.console.size() << " bytes, want " << want.size();
}

}  // namespace
