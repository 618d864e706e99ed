#include "rules/dater.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rules/shape.h"

using namespace rules;

TEST(Years, AheadAndLastYearsBack) {
  struct Case { int16_t day, today; bool ahead; int back; } cases[] = {
      {75, 74, true, 0},    // tomorrow
      {76, 74, true, 0},    // the day after
      {77, 74, false, 1},   // further ahead: last year
      {74, 74, false, 0},   // today
      {1, 365, true, -1},   // 1 January, today 31 December: the new year
      {2, 365, true, -1},
      {1, 364, true, -1},
      {3, 365, false, 0},
      {365, 364, true, 0},
      {300, 5, false, 1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(IsAhead(c.day, c.today), c.ahead) << c.day << " " << c.today;
    EXPECT_EQ(LastYearsBack(c.day, c.today), c.back) << c.day << " " << c.today;
  }
}

TEST(Years, ProperAge) {
  struct Case { int16_t day, today; int back, age; } cases[] = {
      {70, 74, 0, 4},   {74, 74, 0, 0},     {75, 74, 0, 0},   {76, 74, 0, 0},
      {77, 74, 0, 362}, {300, 5, 1, 70},    {300, 5, 2, 435}, {1, 365, -1, 0},
      {74, 74, 1, 365}, {364, 5, 0, 6},
  };
  for (auto& c : cases)
    EXPECT_EQ(ProperAge(c.day, c.today, c.back), c.age) << c.day << " " << c.today << " " << c.back;
}

namespace {

std::vector<Dated> DateAll(const std::vector<std::string>& lines, const Ymd& today) {
  LogShape l;
  for (const std::string& line : lines) l.Feed(line + "\r\n");
  LineDater dater(l.Learned(), today);
  std::vector<Dated> out;
  for (const std::string& line : lines) out.push_back(dater.Date(line));
  return out;
}

// The log's dater taking over after a dater made from an empty Shape,
// as the copy's, has dated the first `skip` lines.
LineDater ContinuedAfter(const std::vector<std::string>& log, size_t skip, const Shape& shape,
                         const Ymd& today) {
  LineDater copy(Shape{}, today);
  for (size_t i = 0; i < skip; ++i) copy.Date(log[i]);
  LineDater pass(shape, today);
  pass.ContinueFrom(copy);
  return pass;
}

}  // namespace

// Three years of the same few dates, four days each: each line's age
// counts the years after it.
TEST(LineDater, YearsFromTheBoundariesAfterEachLine) {
  // Today 10 March 2026 (day 69).
  std::vector<std::string> log;
  std::vector<int> want;
  auto days = [&](const char* month, int first, int age, int years) {
    for (int d = first; d < first + 4; ++d) {
      char day[3];
      std::snprintf(day, sizeof day, "%02d", d);
      log.push_back(std::string("+ ") + day + " " + month + " year " + std::to_string(years));
      want.push_back(age - (d - first) + 365 * years);
    }
  };
  days("Mar", 1, 9, 3);
  days("Dec", 20, 80, 2);
  days("Mar", 1, 9, 2);
  log.push_back("+ 01 Mar a step back");
  want.push_back(9 + 2 * 365);
  days("Dec", 20, 80, 1);
  days("Mar", 1, 9, 1);
  days("Dec", 20, 80, 0);
  days("Mar", 5, 5, 0);
  std::vector<Dated> got = DateAll(log, {2026, 3, 10});
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_TRUE(got[i].IsEntry) << log[i];
    EXPECT_FALSE(got[i].Husky) << log[i];
    EXPECT_EQ(got[i].Age, want[i]) << log[i];
  }
}

// Tomorrow and the day after count as today, also when they are in the
// new year; a log ending further ahead is from last year.
TEST(LineDater, AheadAcrossTheNewYear) {
  struct Case { Ymd today; std::vector<std::string> log; std::vector<int> ages; } cases[] = {
      {{2026, 12, 31}, {"+ 30 Dec a", "+ 31 Dec b", "+ 01 Jan c", "+ 02 Jan d"}, {1, 0, 0, 0}},
      {{2026, 3, 10}, {"+ 09 Mar a", "+ 11 Mar b", "+ 12 Mar c"}, {1, 0, 0}},
      {{2026, 3, 10}, {"+ 09 Mar a", "+ 13 Mar b"}, {366, 362}},
      {{2027, 1, 1}, {"+ 31 Dec a", "+ 01 Jan b", "+ 02 Jan c"}, {1, 0, 0}},
      {{2028, 2, 29}, {"+ 28 Feb a", "+ 29 Feb b", "+ 01 Mar c"}, {1, 0, 0}},
  };
  for (auto& c : cases) {
    std::vector<Dated> got = DateAll(c.log, c.today);
    for (size_t i = 0; i < c.log.size(); ++i)
      EXPECT_EQ(got[i].Age, c.ages[i]) << c.today.Month << "/" << c.today.Day << " " << c.log[i];
  }
}

TEST(LineDater, HuskyRunsAreExactAndIgnoreTheLevel) {
  std::vector<std::string> log = {
      "----------  Fri  8 May 98, hpt v0.19", "1 07.25.16  Start",
      "----------  Mon 28 Dec 2026, hpt/lnx 1.9.0", "7 10:00:00  pkt", "continuation text",
      "----------  Wed 31 Dec 2026, htick", "1 07:25:16  Start", "+ 05 Jan 10:00:00 BINK",
      "1 07:25:16 after a Bink line",
  };
  std::vector<Dated> got = DateAll(log, {2027, 1, 5});
  int64_t old_age = DaysFromCivil({2027, 1, 5}) - DaysFromCivil({1998, 5, 8});
  struct Want { bool entry, husky; int age; } want[] = {
      {true, true, static_cast<int>(old_age)}, {true, true, static_cast<int>(old_age)},
      {true, true, 8}, {true, true, 8}, {false, false, 0}, {true, true, 5}, {true, true, 5},
      {true, false, 0}, {true, true, 5},
  };
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(got[i].IsEntry, want[i].entry) << log[i];
    EXPECT_EQ(got[i].Husky, want[i].husky) << log[i];
    if (want[i].entry) { EXPECT_EQ(got[i].Age, want[i].age) << log[i]; }
  }
  // A header in the future counts as today; a time line before any header
  // is no entry: its hour is no day.
  std::vector<Dated> f = DateAll({"1 07:25:16 x", "----------  Sat  2 Jan 2027, hpt"},
                                 {2026, 12, 31});
  EXPECT_FALSE(f[0].IsEntry);
  EXPECT_EQ(f[1].Age, 0);
}

// Dates that are not proper keep the single wrap.
TEST(LineDater, ImproperDatesKeepTheWrap) {
  std::vector<Dated> got = DateAll({"+ 05 xyz", "+ 99 Dec", "+ 5"}, {2026, 1, 5});
  EXPECT_EQ(got[0].Age, 0);
  EXPECT_EQ(got[1].Age, 5 - 433 + 365);
  EXPECT_EQ(got[2].Age, 0);
  EXPECT_FALSE(DateAll({"Hello"}, {2026, 1, 5})[0].IsEntry);
}

// A dater made from an empty Shape that dates the first lines, taken over by
// the log's own dater, dates the rest as the log's dater dating them all:
// across year boundaries and after a husky header.
TEST(LineDater, ContinueFromDatesAsTheWholeLog) {
  const std::vector<std::string> log = {
      "+ 20 Dec 2023", "----------  Tue 02 Jan 2024, hpt/lnx 1.9.0", "  10:00:00 tossed",
      "+ 05 Mar 2024", "+ 06 Mar", "+ 07 Mar", "+ 08 Mar",
      "+ 20 Dec 2024", "+ 21 Dec", "+ 22 Dec", "+ 23 Dec",
      "+ 05 Mar 2025", "  10:00:01 tossed", "+ 06 Mar", "+ 07 Mar", "+ 08 Mar",
      "+ 20 Dec 2025", "+ 21 Dec", "+ 22 Dec", "+ 23 Dec", "+ 05 Mar 2026", "x 12 loose"};
  const Ymd today{2026, 3, 10};
  LogShape l;
  for (const std::string& line : log) l.Feed(line + "\n");
  const Shape shape = l.Learned();
  ASSERT_EQ(Settled(shape, DayOfYear(3, 10)).Boundaries, 3);
  LineDater whole(shape, today);
  std::vector<Dated> want;
  for (const std::string& line : log) want.push_back(whole.Date(line));
  for (size_t skip = 0; skip <= log.size(); ++skip) {
    LineDater pass = ContinuedAfter(log, skip, shape, today);
    for (size_t i = skip; i < log.size(); ++i) {
      Dated d = pass.Date(log[i]);
      EXPECT_EQ(d.IsEntry, want[i].IsEntry) << skip << " " << log[i];
      EXPECT_EQ(d.Husky, want[i].Husky) << skip << " " << log[i];
      EXPECT_EQ(d.Proper, want[i].Proper) << skip << " " << log[i];
      EXPECT_EQ(d.Age, want[i].Age) << skip << " " << log[i];
    }
  }
}

// Most lines share their date with the line before, which the copy and the
// pass take as known. Random logs over a few years drawn from a few dates,
// with undated, husky and short lines between equal dates: the shape, fed in
// random pieces, with and without following the lines, and every line's
// date, from the start and continued after any line, are those that each
// line's own date and the year boundaries after it give.
TEST(LineDater, RepeatedDatesAreDatedAsTheirOwn) {
  const char* dates[] = {"05 Mar", "20 Dec", "02 Jan", "31 Dec", "10 Mar", "40 Jan"};
  const char* others[] = {"", "x", "  10:00:00 tossed", "+ 05", "+ 05 Ma",
                          "----------  Tue 02 Jan 2024, hpt/lnx 1.9.0"};
  const Ymd today{2026, 3, 10};
  const int16_t t = DayOfYear(today.Month, today.Day);
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> log;
    int n = 5 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      if (rng() % 4 == 0) {
        log.push_back(others[rng() % 6]);
        continue;
      }
      std::string line = std::string(1, "+!:# "[rng() % 5]) + " " + dates[rng() % 6];
      if (rng() % 2) line += " 10:00:0" + std::to_string(rng() % 10) + " text";
      for (int k = static_cast<int>(rng() % 4); k > 0; --k) log.push_back(line);
    }
    // The reference: each proper line's day, whether it is out of order,
    // the new years after it, found with the whole log in view.
    std::vector<int> day(log.size(), -1);
    int16_t d;
    for (size_t i = 0; i < log.size(); ++i)
      if (ProperDate(log[i], d)) day[i] = d;
    std::vector<size_t> at;  // the proper lines
    for (size_t i = 0; i < log.size(); ++i)
      if (day[i] >= 0) at.push_back(i);
    std::vector<int> step(at.size(), 0);
    for (size_t k = 1; k < at.size(); ++k)
      step[k] = YearStep(static_cast<int16_t>(day[at[k - 1]]), static_cast<int16_t>(day[at[k]]));
    std::vector<bool> out(log.size(), false), drop(log.size(), false);
    for (size_t k = 1; k < at.size();) {
      if (!step[k]) { ++k; continue; }
      size_t j = k + 1;
      int dates = 1;
      for (; j < at.size() && !step[j]; ++j) dates += day[at[j]] != day[at[j - 1]];
      const bool end = j == at.size();
      const int16_t before = static_cast<int16_t>(day[at[k - 1]]);
      const int16_t last = static_cast<int16_t>(day[at[j - 1]]);
      if (dates <= kOutOfOrderDates &&
          (end ? LastYearsBack(before, t) <= 0 && !IsAhead(last, t) : step[j] == -step[k])) {
        for (size_t m = k; m < j; ++m) out[at[m]] = true;
        k = j + 1;
        continue;
      }
      drop[at[k]] = step[k] < 0;
      k = j;
    }
    std::vector<int> after(log.size() + 1, 0);
    for (size_t i = log.size(); i-- > 0;) after[i] = after[i + 1] + (i + 1 < log.size() && drop[i + 1]);
    // A line out of order has the years of the line before its stretch.
    for (size_t k = 1; k < at.size(); ++k)
      if (out[at[k]]) after[at[k]] = after[at[k - 1]];
    int last = -1, first_boundaries = 0;
    for (size_t i = 0; i < log.size(); ++i)
      if (day[i] >= 0 && !out[i]) last = day[i];
    for (size_t i = 0; i < log.size(); ++i)
      if (drop[i]) ++first_boundaries;
    std::string text;
    for (const std::string& line : log) text += line + (rng() % 2 ? "\n" : "\r\n");
    LogShape plain, follow;
    follow.FindPrefix(Filters::Make(7, std::nullopt, true), today);
    for (size_t at = 0, piece; at < text.size(); at += piece) {
      piece = std::min<size_t>(1 + rng() % 40, text.size() - at);
      plain.Feed(text.data() + at, piece);
      follow.Feed(text.data() + at, piece);
    }
    for (const LogShape* l : {&plain, &follow}) {
      LineDater whole(l->Learned(), today);
      ASSERT_EQ(l->Learned().AnyProper, last >= 0) << round;
      if (last < 0) continue;
      EXPECT_EQ(whole.YearsBack(), LastYearsBack(static_cast<int16_t>(last), t) + first_boundaries)
          << round;
    }
    const Shape shape = plain.Learned();
    if (last < 0) continue;
    const int back = LastYearsBack(static_cast<int16_t>(last), t);
    // The copy's dater is taken over only before the first stretch out of
    // order, where the copy's search for the pass's start goes back to.
    size_t first_out = log.size();
    for (size_t i = 0; i < log.size(); ++i)
      if (out[i]) {
        first_out = i;
        while (first_out > 0 && day[first_out - 1] < 0) --first_out;
        break;
      }
    for (size_t skip = 0; skip <= first_out; skip += 1 + rng() % 7) {
      LineDater pass = ContinuedAfter(log, skip, shape, today);
      for (size_t i = skip; i < log.size(); ++i) {
        Dated got = pass.Date(log[i]);
        if (day[i] < 0) {
          EXPECT_FALSE(got.Proper) << round << " " << log[i];
          continue;
        }
        ASSERT_TRUE(got.Proper) << round << " " << log[i];
        EXPECT_EQ(got.Day, day[i]) << round << " " << log[i];
        EXPECT_EQ(got.Age, ProperAge(static_cast<int16_t>(day[i]), t, back + after[i]))
            << round << " line " << i << " " << log[i] << " skip " << skip;
      }
    }
  }
}

// Steps of more than half a year that the log soon undoes are a clock out
// of order: the lines between have the year of the lines around them.
TEST(LineDater, LinesOutOfOrder) {
  struct Case {
    const char* what;
    Ymd today;
    std::vector<std::string> log;
    std::vector<int> ages;
  } cases[] = {
      {"one line back in January", {2026, 9, 25},
       {"+ 10 Sep a", "+ 15 Sep b", "+ 01 Jan c", "+ 16 Sep d", "+ 25 Sep e"},
       {15, 10, 267, 9, 0}},
      {"ahead in December among January lines", {2027, 1, 20},
       {"+ 01 Jan a", "+ 05 Jan b", "+ 31 Dec c", "+ 06 Jan d", "+ 20 Jan e"},
       {19, 15, 20, 14, 0}},
      {"three dates back are still out of order", {2026, 9, 25},
       {"+ 15 Sep a", "+ 01 Jan b", "+ 02 Jan c", "+ 03 Jan d", "+ 16 Sep e"},
       {10, 267, 266, 265, 9}},
      {"four dates back are a new year", {2027, 1, 10},
       {"+ 15 Sep a", "+ 01 Jan b", "+ 02 Jan c", "+ 03 Jan d", "+ 04 Jan e"},
       {117, 9, 8, 7, 6}},
      {"a real New Year beside a glitch", {2027, 1, 5},
       {"+ 20 Dec a", "+ 21 Dec b", "+ 01 Jul c", "+ 22 Dec d", "+ 31 Dec e", "+ 01 Jan f",
        "+ 05 Jan g"},
       {16, 15, 188, 14, 5, 4, 0}},
      {"the first line out of order", {2026, 9, 25},
       {"+ 01 Jan a", "+ 15 Sep b", "+ 25 Sep c"}, {267, 10, 0}},
      {"the last line out of order, the log this year's", {2026, 9, 25},
       {"+ 15 Sep a", "+ 24 Sep b", "+ 01 Jan c"}, {10, 1, 267}},
      {"the last line a new year, the log last year's", {2027, 1, 2},
       {"+ 15 Dec a", "+ 31 Dec b", "+ 01 Jan c"}, {18, 2, 1}},
      {"a year in a line anchors the others", {2027, 1, 2},
       {"+ 20 Dec a", "! 21-Dec-2025 b", "+ 22 Dec c"}, {378, 377, 376}},
      {"a year ahead of today anchors nothing", {2027, 1, 2},
       {"+ 20 Dec a", "! 21-Dec-40 b", "+ 22 Dec c"}, {13, 0, 11}},
      {"an mbse clock reset to 1970", {2026, 9, 25},
       {"+ 15-Sep-2026 a", "! 01-Jan-1970 b", "+ 16-Sep-2026 c"},
       {10, static_cast<int>(DaysFromCivil({2026, 9, 25})), 9}},
  };
  for (const Case& c : cases) {
    std::vector<Dated> got = DateAll(c.log, c.today);
    for (size_t i = 0; i < c.log.size(); ++i) {
      EXPECT_TRUE(got[i].IsEntry) << c.what << ": " << c.log[i];
      EXPECT_EQ(got[i].Age, c.ages[i]) << c.what << ": " << c.log[i];
    }
  }
}

// FMail's runs date their time lines, one-digit hours too, and a run that
// goes past midnight goes on in the next day; without a run a time is no
// date.
TEST(LineDater, FmailRunsAcrossMidnight) {
  std::vector<std::string> log = {
      "   3:05:07  before any run",          "----------  Thu 2026-12-31, FMail",
      "  23:59:50  Scanning",                "   0:00:05  Error: bad packet",
      "  00:00:09  Done",                    "----------  Fri 2027-01-01, FMail",
      "  13:05:07  Toss",                    "   3:05:07  Error: bad packet",
  };
  std::vector<Dated> got = DateAll(log, {2027, 1, 2});
  struct Want { bool entry, husky; int age; } want[] = {
      {false, false, 0}, {true, true, 2}, {true, true, 2}, {true, true, 1},
      {true, true, 1},   {true, true, 1}, {true, true, 1}, {true, true, 0},
  };
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(got[i].IsEntry, want[i].entry) << log[i];
    EXPECT_EQ(got[i].Husky, want[i].husky) << log[i];
    if (want[i].entry) { EXPECT_EQ(got[i].Age, want[i].age) << log[i]; }
  }
}
