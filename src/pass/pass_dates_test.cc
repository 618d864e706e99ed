#include "pass/pass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "rules/dater.h"
#include "rules/dates.h"
#include "rules/shape.h"

namespace {

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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
    // The line ahead in the next year after a line of this year's is a
    // clock out of order; else the log ends last year.
    bool across = AddDays(today, 5).Year != today.Year && AddDays(today, -3).Year == today.Year;
    EXPECT_EQ(RunOn(far, today, 7, -1, true).out, across ? far : "")
        << today.Month << "/" << today.Day;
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
