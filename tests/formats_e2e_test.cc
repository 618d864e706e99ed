// The logs of binkd, the husky tools and logs of several years, through the
// built binary. Fixtures are dated relative to the day the tests run.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "testutil.h"

using testutil::Has;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The local date `back` days before today (negative: ahead).
std::tm DayBack(int back) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_mday -= back;
  tm.tm_hour = 12;  // away from DST edges
  std::mktime(&tm);
  return tm;
}

std::string Bink(char severity, int back, const std::string& text) {
  std::tm d = DayBack(back);
  char b[32];
  std::snprintf(b, sizeof b, "%c %02d %s 10:00:00 ", severity, d.tm_mday, kMonths[d.tm_mon]);
  return b + text;
}

// A husky run's first line: the new form with a four-digit year, the old
// with two and the day padded with a blank.
std::string Header(int back, bool old) {
  std::tm d = DayBack(back);
  char wd[8];
  std::strftime(wd, sizeof wd, "%a", &d);
  char b[96];
  if (old)
    std::snprintf(b, sizeof b, "----------  %s %2d %s %02d, hpt v0.19", wd, d.tm_mday,
                  kMonths[d.tm_mon], (d.tm_year + 1900) % 100);
  else
    std::snprintf(b, sizeof b, "----------  %s %02d %s %d, hpt/lnx 1.9.0", wd, d.tm_mday,
                  kMonths[d.tm_mon], d.tm_year + 1900);
  return b;
}

// Day number as the tool counts it: no leap day, 29 February is 1 March.
int DayNumber(const std::tm& d) {
  static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return kBefore[d.tm_mon] + d.tm_mday;
}

struct Result {
  int exit = -1;
  std::string out, log;
};

Result Clean(const std::string& log, const std::vector<std::string>& options) {
  TempDir dir;
  const std::string name = dir.File("mailer.log");
  WriteFile(name, log);
  std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + name};
  argv.insert(argv.end(), options.begin(), options.end());
  testutil::RunResult r = testutil::Run(argv, {"TEMP=" + dir.Path()}, dir.Path());
  return {r.Exit, r.Out, ReadFile(name)};
}

int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

std::string Lines(const std::vector<std::string>& lines, const char* eol = "\n") {
  std::string s;
  for (const std::string& l : lines) s += l + eol;
  return s;
}

// binkd marks errors with "?": kept from -l1 on, dropped only by -l0.
TEST(FormatsE2E, BinkdLevels) {
  const std::vector<std::string> log = {
      Bink('+', 1, "[2041] call to 2:5020/1"),
      Bink('?', 1, "[2041] unable to connect: Connection refused"),
      Bink(' ', 1, "[2041] trying 2:5020/1 again"),
      Bink('-', 0, "[2042] Remote uses binkd"),
      Bink('!', 0, "[2042] session aborted"),
      Bink('?', 0, "[2042] recv: Connection reset by peer"),
  };
  struct Case { std::vector<std::string> options; std::vector<int> kept; } cases[] = {
      {{"-l0"}, {4}},
      {{"-l1"}, {0, 1, 4, 5}},
      {{"-l4"}, {0, 1, 3, 4, 5}},
      {{"-l6"}, {0, 1, 2, 3, 4, 5}},
      {{"-d7", "-l4"}, {0, 1, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want;
    for (int i : c.kept) want.push_back(log[i]);
    Result r = Clean(Lines(log), c.options);
    EXPECT_EQ(r.exit, 0) << c.options[0];
    EXPECT_EQ(r.log, Lines(want)) << c.options[0];
    EXPECT_FALSE(Has(r.out, "Unrecognised")) << r.out;
  }
}

// Several husky runs over a few weeks: each header dates the lines under
// it; the category in column 1 is no severity.
TEST(FormatsE2E, HuskyRuns) {
  auto run = [](int back, bool old, const std::string& sep) {
    return std::vector<std::string>{
        Header(back, old),
        "1 07" + sep + "25" + sep + "16  Start",
        "7 07" + sep + "25" + sep + "17  pkt: 2:5020/1, 3 msgs",
        "2 07" + sep + "25" + sep + "18  End",
        "",
    };
  };
  std::vector<std::vector<std::string>> runs = {run(25, true, "."), run(15, true, "."),
                                                run(9, false, ":"), run(6, false, ":"),
                                                run(2, true, "."), run(0, false, ":")};
  std::vector<std::string> all, recent, recent_full;
  for (size_t i = 0; i < runs.size(); ++i)
    for (const std::string& l : runs[i]) {
      all.push_back(l);
      if (i >= 3) {
        recent_full.push_back(l);
        if (!l.empty()) recent.push_back(l);
      }
    }
  const std::string log = Lines(all, "\r\n");

  Result d7 = Clean(log, {"-d7"});
  EXPECT_EQ(d7.exit, 0);
  EXPECT_EQ(d7.log, Lines(std::vector<std::string>{""}, "\r\n") + Lines(recent_full, "\r\n"));
  EXPECT_FALSE(Has(d7.out, "Unrecognised")) << d7.out;

  Result d70 = Clean(log, {"-d7", "-0"});
  EXPECT_EQ(d70.log, Lines(recent, "\r\n"));

  Result l3 = Clean(log, {"-l3"});
  EXPECT_EQ(l3.log, log);
  EXPECT_FALSE(Has(l3.out, "Unrecognised")) << l3.out;
  EXPECT_FALSE(Has(l3.out, "No dated entries")) << l3.out;
}

// Three years of daily entries: -d14 keeps the last 14 days and no older
// day whose date recurs within them.
TEST(FormatsE2E, ThreeYearsUnderD14) {
  std::vector<std::string> lines;
  const int today = DayNumber(DayBack(0));
  int first_kept = -1;
  for (int back = 3 * 365 + 40; back >= 0; --back) {
    lines.push_back(Bink(back % 2 ? '+' : '#', back, "daily poll " + std::to_string(back)));
    int age = ((today - DayNumber(DayBack(back))) % 365 + 365) % 365;
    if (first_kept < 0 && back <= 20 && age <= 14) first_kept = back;
  }
  // 15 days back only when 29 February lies between.
  ASSERT_TRUE(first_kept == 14 || first_kept == 15) << first_kept;
  std::vector<std::string> want(lines.end() - (first_kept + 1), lines.end());
  Result r = Clean(Lines(lines, "\r\n"), {"-d14"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.log, Lines(want, "\r\n"));
  EXPECT_TRUE(Has(r.out, "Kept " + std::to_string(want.size()) + " of ")) << r.out;
}

// Entries dated tomorrow and the day after are today's, not a year old.
TEST(FormatsE2E, LogEndingTomorrow) {
  const std::vector<std::string> log = {
      Bink('+', 30, "old"), Bink('+', 10, "old"), Bink('+', 3, "recent"),
      Bink('+', 0, "today"), Bink('+', -1, "tomorrow"), Bink('!', -1, "tomorrow"),
  };
  Result r = Clean(Lines(log), {"-d7"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.log, Lines({log[2], log[3], log[4], log[5]}));

  const std::vector<std::string> ahead = {Bink('+', -1, "tomorrow"), Bink('+', -2, "after")};
  Result a = Clean(Lines(ahead), {"-d1", "-0"});
  EXPECT_EQ(a.log, Lines(ahead));
}

// No line carries a date the rules read: nothing goes for its age or
// level, and the console says so once, after the announcements.
TEST(FormatsE2E, NoProperDates) {
  const std::vector<std::string> lines = {
      "Dec 22 15:01:57 node mailer[311]: call to 2:5020/1",
      "",
      "Dec 22 15:02:03 node mailer[311]: session ended",
      "+ 05 xyz month 0",
  };
  const std::string notice = "No dated entries found; nothing is deleted by age or level.\n";
  Result r = Clean(Lines(lines, "\r\n"), {"-d14", "-0"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.log, Lines({lines[0], lines[2], lines[3]}, "\r\n"));
  // Under the log's name, and no line reported: every one would be.
  EXPECT_TRUE(Has(r.out, "Deleting entries older than 14 days.\nRemoving empty lines.\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "/mailer.log:\n" + notice + "Kept 3 of 4 lines (")) << r.out;
  EXPECT_EQ(Count(r.out, "No dated entries"), 1);
  EXPECT_EQ(Count(r.out, "Unrecognised entry: "), 0);

  Result l = Clean(Lines(lines), {"-l0"});
  EXPECT_EQ(l.log, Lines({lines[0], lines[1], lines[2], lines[3]}));
  EXPECT_TRUE(Has(l.out, "Log level set to 0.\n")) << l.out;
  EXPECT_TRUE(Has(l.out, "/mailer.log:\n" + notice)) << l.out;

  Result plain = Clean(Lines(lines), {});
  EXPECT_FALSE(Has(plain.out, "No dated entries")) << plain.out;
  EXPECT_EQ(Count(plain.out, "Unrecognised entry: "), 0) << plain.out;
}

// Long undated lines: 100 warnings of at most 255 bytes and "...", then
// the count of the rest, before the summary.
TEST(FormatsE2E, ManyLongUndatedLines) {
  auto line = [](int i) { return "undated " + std::to_string(1000 + i) + std::string(400, 'q'); };
  for (int n : {101, 250}) {
    // A dated line first: a log without any date warns of no line.
    std::vector<std::string> lines = {Bink('+', 1, "dated")};
    for (int i = 0; i < n; ++i) lines.push_back(line(i));
    Result r = Clean(Lines(lines), {});
    EXPECT_EQ(r.exit, 0);
    EXPECT_TRUE(r.log == Lines(lines)) << n;
    EXPECT_EQ(Count(r.out, "Unrecognised entry: "), 100) << n;
    EXPECT_TRUE(Has(r.out, "Unrecognised entry: " + line(99).substr(0, 255) + "...\n")) << n;
    EXPECT_FALSE(Has(r.out, line(100).substr(0, 20))) << n;
    std::string more = n == 101 ? "... and 1 more unrecognised entry.\n"
                                : "... and 150 more unrecognised entries.\n";
    EXPECT_TRUE(Has(r.out, line(99).substr(0, 255) + "...\n" + more + "Kept ")) << n;
    // Every console line stays short enough for a cron mail.
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
      EXPECT_LE(end - at, 300u) << n;
  }
}

}  // namespace

namespace {

// "DD-Mon-YYYY" as mbse writes it, "DD-Mon-YY" as CrashMail does.
std::string WithYear(char severity, int back, bool two_digits, const std::string& text) {
  std::tm d = DayBack(back);
  char b[48];
  if (two_digits)
    std::snprintf(b, sizeof b, "%c %02d-%s-%02d 03:00:01 ", severity, d.tm_mday,
                  kMonths[d.tm_mon], (d.tm_year + 1900) % 100);
  else
    std::snprintf(b, sizeof b, "%c %02d-%s-%04d 03:00:01 ", severity, d.tm_mday,
                  kMonths[d.tm_mon], d.tm_year + 1900);
  return b + text;
}

// FMail's FrontDoor-style run header and time lines, the hour padded with
// a blank.
std::string FmailHeader(int back) {
  std::tm d = DayBack(back);
  char wd[8], b[80];
  std::strftime(wd, sizeof wd, "%a", &d);
  std::snprintf(b, sizeof b, "----------  %s %04d-%02d-%02d, FMail-lnx64 2.3.2", wd,
                d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
  return b;
}

std::string FmailTime(int hour, int minute, const std::string& text) {
  char b[24];
  std::snprintf(b, sizeof b, "  %2d:%02d:07  ", hour, minute);
  return b + text;
}

// A line out of order: more than half a year away from the line dated
// `back` days ago, back in January after a late one, else ahead in December.
std::string Glitch(int back, bool mbse) {
  std::tm d = DayBack(back);
  bool late = DayNumber(d) > 181;
  if (mbse) return std::string("! ") + (late ? "01-Jan-1970" : "31-Dec-1970") + " 00:00:03 mbcico[9] clock";
  return std::string("+ ") + (late ? "01 Jan" : "31 Dec") + " 00:00:03 [9] clock reset";
}

struct Kept {
  std::vector<std::string> log, want;
};

}  // namespace

// Three weeks of a mailer's log with one line of a clock gone wrong among
// them: the line changes no year. -d7 keeps the last week, the odd line
// gone with the old ones; -d30 keeps all.
TEST(FormatsE2E, ALineOutOfOrderChangesNoYear) {
  for (bool mbse : {false, true}) {
    std::vector<std::string> log;
    std::vector<std::string> week;
    for (int back = 20; back >= 0; --back) {
      std::string line = mbse ? WithYear('+', back, false, "mbcico[7] call")
                              : Bink('+', back, "[7] call to 2:5020/1");
      log.push_back(line);
      if (back <= 7) week.push_back(line);
      if (back == 15) log.push_back(Glitch(back, mbse));
    }
    Result d7 = Clean(Lines(log), {"-d7"});
    EXPECT_EQ(d7.exit, 0);
    EXPECT_EQ(d7.log, Lines(week)) << mbse;
    Result d30 = Clean(Lines(log), {"-d30", "-0"});
    EXPECT_EQ(d30.exit, 0);
    EXPECT_EQ(d30.log, Lines(log)) << mbse;
    EXPECT_TRUE(Has(d30.out, "Kept 22 of 22 lines (")) << d30.out;
  }
}

// A sparse error log with a year in its lines: entries of a year and a week
// ago, then of last week. No option keeps the old ones, whatever the
// order says.
TEST(FormatsE2E, AYearInTheLineDatesItExactly) {
  for (bool two : {false, true}) {
    std::vector<std::string> log, recent;
    for (int back = 375; back >= 368; --back) log.push_back(WithYear('!', back, two, "bad pkt"));
    for (int back = 6; back >= 4; --back) {
      log.push_back(WithYear(two ? '%' : '!', back, two, "no space left"));
      recent.push_back(log.back());
    }
    for (const char* days : {"-d7", "-d30", "-d365"}) {
      Result r = Clean(Lines(log, "\r\n"), {days});
      EXPECT_EQ(r.exit, 0);
      EXPECT_EQ(r.log, Lines(recent, "\r\n")) << days << " " << two;
    }
  }
}

// FMail's runs: the header dates the time lines under it, also the hours
// of one digit and those after midnight; -l does not touch them.
TEST(FormatsE2E, FmailRunsDateTheirTimeLines) {
  std::vector<std::string> log = {
      FmailHeader(20), FmailTime(3, 5, "Error: bad packet"), FmailTime(13, 5, "Toss done"),
      FmailHeader(8),  FmailTime(23, 59, "Scanning"),        FmailTime(0, 0, "Error: bad packet"),
      FmailTime(0, 1, "Done"), FmailHeader(2), FmailTime(3, 5, "Error: bad packet"),
      FmailTime(13, 5, "Toss done")};
  Result l3 = Clean(Lines(log), {"-l3"});
  EXPECT_EQ(l3.exit, 0);
  EXPECT_EQ(l3.log, Lines(log));
  EXPECT_FALSE(Has(l3.out, "Unrecognised")) << l3.out;
  // The run of eight days ago went past midnight into the seventh.
  Result d7 = Clean(Lines(log), {"-d7"});
  EXPECT_EQ(d7.log, Lines({log.begin() + 5, log.end()}));
  Result d30 = Clean(Lines(log), {"-d30", "-0"});
  EXPECT_EQ(d30.log, Lines(log));
}

// Tossers' severity characters that no level has: -l removes them, and
// says so once on standard error, after the warnings.
TEST(FormatsE2E, TheLevelSaysWhatNoLevelAccepts) {
  auto binkley = [](char c, int back, const std::string& text) {
    std::tm d = DayBack(back);
    char b[40];
    std::snprintf(b, sizeof b, "%c %02d %s 13:05:07  FMAIL  ", c, d.tm_mday, kMonths[d.tm_mon]);
    return b + text;
  };
  std::vector<std::string> log = {
      binkley('>', 20, "Tossing"),        Bink('!', 20, "[1] old error"),
      FmailHeader(3),                     FmailTime(3, 5, "Error: bad packet"),
      binkley('>', 3, "Scanning"),        binkley('>', 2, "Done"),
      WithYear('%', 1, true, "crashmail: out of memory"), "stray text",
      Bink('!', 1, "[2] session aborted"), Bink(':', 0, "[2] debug"), ""};
  struct Case {
    std::vector<std::string> options;
    std::vector<int> kept;
    const char* told;
  } cases[] = {
      {{"-l3"}, {1, 2, 3, 7, 8, 10},
       "-l3 removed 4 entries with the severity characters \"%\" and \">\", which no level "
       "accepts.\n"},
      {{"-d14", "-l2", "-0"}, {2, 3, 7, 8},
       "-l2 removed 3 entries with the severity characters \"%\" and \">\", which no level "
       "accepts.\n"},
      {{"-d7"}, {2, 3, 4, 5, 6, 7, 8, 9, 10}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want;
    for (int i : c.kept) want.push_back(log[i]);
    TempDir dir;
    const std::string name = dir.File("fmail.log");
    WriteFile(name, Lines(log));
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + name};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    testutil::RunResult r = testutil::RunApart(argv, {"TEMP=" + dir.Path()}, dir.Path());
    EXPECT_EQ(r.Exit, 0) << c.options[0];
    EXPECT_EQ(ReadFile(name), Lines(want)) << c.options[0];
    // Under the log's name, the warning of the stray line, then the count.
    EXPECT_EQ(r.Err, name + ":\nUnrecognised entry: stray text\n" + c.told) << c.options[0];
  }
}

// In a log of LF or CR LF ends a lone CR is part of its line, the first
// line's too: the log keeps its ends and its lines whole.
TEST(FormatsE2E, ALoneCrStaysInsideItsLine) {
  for (const char* eol : {"\n", "\r\n"}) {
    const std::vector<std::string> log = {
        Bink('+', 3, "[3] got file\rpartial progress"), Bink('+', 2, "[3] next"),
        Bink('-', 1, "[4] a\rb"), Bink('!', 0, "[4] done")};
    Result r = Clean(Lines(log, eol), {"-d30", "-0"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.log, Lines(log, eol)) << (eol[0] == '\n' ? "LF" : "CR LF");
    EXPECT_TRUE(Has(r.out, "Kept 4 of 4 lines (")) << r.out;
  }
  // A log of CR ends keeps the CR rule.
  const std::vector<std::string> cr = {Bink('+', 40, "old"), Bink('+', 1, "new")};
  Result r = Clean(Lines(cr, "\r"), {"-d30"});
  EXPECT_EQ(r.log, Bink('+', 1, "new") + "\r\n");
}
