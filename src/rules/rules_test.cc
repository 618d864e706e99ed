/*
 * Checks the rules against tables of worked cases, and the stateful ones against plainer
 * calculations of the same result. The parsing and date functions are called directly with literal
 * text, so a failure names the input. The log tests work in two passes: a LogShape is fed the
 * bytes first and yields a Shape, then a LineDater made from that Shape and a fixed today dates
 * the lines in order. That order matters, because a line's age depends on the year boundaries
 * after it, which are known only once the whole log is read. Dates of today are constants, so
 * results don't change with the clock.
 */
#include "rules/rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace rules;

// The day is the sum of DaysBefore up to the month, plus the day: 1 March is 0 + 31 + 28 + 1 = 60.
// There is no leap day, so 29 February gives 60 as well. Month 0 adds nothing, which is how an
// unknown month name ends up as the bare day.
TEST(DayOfYear, Table) {
  struct Case { int month, day, want; } cases[] = {
      {1, 1, 1}, {3, 1, 60}, {12, 31, 365}, {0, 17, 17}, {2, 29, 60}, {12, 22, 356},
  };
  for (auto& c : cases) EXPECT_EQ(DayOfYear(c.month, c.day), c.want) << c.month << "/" << c.day;
}

// Hexadecimal digits may fill all 32 bits, so "$FFFFFFFF" is -1, while the decimal 2147483648 is
// one past the largest value and is refused. Only blanks may lead, not a tab, and a trailing blank
// fails too, which decides how one-digit days are read.
TEST(ToInteger, Table) {
  struct Case { const char* text; bool ok; int32_t want; } cases[] = {
      {"05", true, 5},        {"17", true, 17},       {" 5", true, 5},
      {"   7", true, 7},      {"+7", true, 7},        {"-7", true, -7},
      {"$A", true, 10},       {"$a", true, 10},       {"$ff", true, 255},
      {"$FFFFFFFF", true, -1}, {"-$A", true, -10},    {"$7FFFFFFF", true, 2147483647},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 0}, {"$100000000", false, 0}, {"$", false, 0},
      {"5 ", false, 0},       {"--", false, 0},       {"", false, 0},
      {" ", false, 0},        {"+", false, 0},        {"7x", false, 0},
      {"x", false, 0},        {"\t5", false, 0},      {"$G", false, 0},
      {"0x10", false, 0},
  };
  for (auto& c : cases) {
    // A value that no case expects, so a conversion that reports success without storing anything
    // is caught.
    int32_t v = 12345;
    EXPECT_EQ(ToInteger(c.text, v), c.ok) << '"' << c.text << '"';
    if (c.ok) { EXPECT_EQ(v, c.want) << c.text; }
  }
}

// Looser than ProperDate: the day only has to convert and the month may be unknown. "99 Dec" is
// therefore 334 + 99 = 433, and "$A Feb" is 31 + 10 = 41. "5 Jan" fails because the two day
// characters are "5 ", with a blank after the digit, but a lone "5" at the line's end converts.
TEST(EntryDate, Table) {
  struct Case { std::string line; bool dated; int day; } cases[] = {
      {"+ 05 Jan 10:00:00 BINK  hello", true, 5},
      {"+ 17 Dec 10:00:00 BINK", true, 351},
      {"+ 05 xyz 10:00", true, 5},            // unknown month reads as month 0
      {"+ 05 jan 10:00", true, 5},            // the month compares with case
      {"+ 5 Jan", false, 0},                  // a blank after the day
      {"+ -5 Jan", false, 0},
      {"+  5 Mar", true, 64},                 // a leading blank is skipped
      {"+ 5", true, 5},                       // three characters: day 5, month 0
      {"+ 05 Ja", true, 5},                   // month too short to match
      {"+ 29 Feb", true, 60},
      {"+ 99 Dec", true, 433},
      {"+ $A Feb", true, 41},
      {"ab", false, 0},
      {"", false, 0},
      {"Unrecognised stuff", false, 0},
  };
  for (auto& c : cases) {
    Date d = EntryDate(DateText(c.line));
    EXPECT_EQ(d.IsEntry, c.dated) << c.line;
    if (c.dated) { EXPECT_EQ(d.Day, c.day) << c.line; }
  }
}

TEST(TrimRight, Table) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs; a plain literal would end at the first one and the mixed
  // case would test a single blank.
  struct Case { std::string in, out; } cases[] = {
      {"abc  ", "abc"}, {"   ", ""}, {" \0 \0"s, ""}, {"a@", "a@"}, {"a\t", "a\t"},
      {"", ""}, {" a b ", " a b"},
  };
  for (auto& c : cases) EXPECT_EQ(TrimRight(c.in), c.out);
}

TEST(BuildLevelSet, LevelsAccumulate) {
  // The characters stand in the order in which the levels admit them, so index i is in the set
  // exactly when i <= level.
  const std::string all = "!+*-#: ";
  for (int level = 0; level <= 6; ++level) {
    LevelSetT set = BuildLevelSet(level);
    // One character for each level from 0 up, plus "?", which comes in together with "+" at level
    // 1. Level 0 has 1, level 1 has 3 and level 6 has 8.
    EXPECT_EQ(set.count(), static_cast<size_t>(level + 1 + (level >= 1 ? 1 : 0)));
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(set.test(static_cast<unsigned char>(all[i])), i <= level) << level << all[i];
    EXPECT_EQ(set.test('?'), level >= 1) << level;
    EXPECT_FALSE(set.test('~'));
  }
}

TEST(BuildLevelSet, LevelTwo) {
  LevelSetT set = BuildLevelSet(2);
  for (char c : std::string("!+*")) EXPECT_TRUE(set.test(static_cast<unsigned char>(c)));
  for (char c : std::string("-#: ")) EXPECT_FALSE(set.test(static_cast<unsigned char>(c)));
}

TEST(Tables, Contents) {
  int sum = 0;
  for (uint8_t d : DaysBefore) sum += d;
  // The days before 1 December: 365 less the 31 of December. An error in a single month length
  // changes the sum.
  EXPECT_EQ(sum, 334);
  EXPECT_EQ(MonthNames[0], "Jan");
  EXPECT_EQ(MonthNames[11], "Dec");
  std::string rows;
  for (std::string_view r : LevelTable) rows += std::string(r) + "|";
  EXPECT_EQ(rows, "!|+?|*|-|#|:| |");
}

TEST(EntryDate, EveryMonthNameAndOddDays) {
  for (int m = 0; m < 12; ++m) {
    std::string text = "05 " + std::string(MonthNames[m]);
    Date d = EntryDate(text);
    EXPECT_TRUE(d.IsEntry) << text;
    EXPECT_EQ(d.Day, DayOfYear(m + 1, 5)) << text;
    // Flipping bit 0x20 turns the capital into its small letter, "Jan" into "jan", so the name no
    // longer matches and only the day 5 is left.
    text[3] = static_cast<char>(text[3] ^ 0x20);  // case differs: month 0
    EXPECT_EQ(EntryDate(text).Day, 5) << text;
  }
  // Day texts off the two-digit road still convert as numbers do.
  EXPECT_EQ(EntryDate("00 Jan").Day, 0);
  EXPECT_EQ(EntryDate("+9 Feb").Day, 40);
  // ":" is the character right after "9" in ASCII, so a digit test that is one too wide would take
  // this for a number.
  EXPECT_FALSE(EntryDate("9: Jan").IsEntry);
  // Months outside 1 to 12 must not read beyond the table: 13 adds the same 334 days as December,
  // and -1 adds none.
  EXPECT_EQ(DayOfYear(13, 1), 335);
  EXPECT_EQ(DayOfYear(-1, 4), 4);
}

TEST(BuildLevelSet, QuestionMarkFromLevelOne) {
  EXPECT_FALSE(BuildLevelSet(0).test('?'));
  for (int l = 1; l <= 6; ++l) EXPECT_TRUE(BuildLevelSet(l).test('?')) << l;
  LevelSetT one = BuildLevelSet(1);
  EXPECT_EQ(one.count(), 3u);
  for (char c : std::string("!+?")) EXPECT_TRUE(one.test(static_cast<unsigned char>(c)));
  EXPECT_EQ(BuildLevelSet(6).count(), 8u);
}

// Differences across the end of February show the leap rule: 2000 is divisible by 400 and has a
// 29th, 1900 is not and has none. The day before the epoch has to be -1, so counting must not
// round towards zero there.
TEST(Calendar, DaysAndLeapYears) {
  EXPECT_EQ(DaysFromCivil({1970, 1, 1}), 0);
  EXPECT_EQ(DaysFromCivil({2000, 3, 1}) - DaysFromCivil({2000, 2, 28}), 2);
  EXPECT_EQ(DaysFromCivil({1900, 3, 1}) - DaysFromCivil({1900, 2, 28}), 1);
  EXPECT_EQ(DaysFromCivil({2027, 1, 1}) - DaysFromCivil({2026, 12, 31}), 1);
  EXPECT_EQ(DaysFromCivil({2024, 12, 31}) - DaysFromCivil({2024, 1, 1}), 365);
  EXPECT_EQ(DaysFromCivil({1969, 12, 31}), -1);
  struct Case { Ymd d; bool valid; } cases[] = {
      {{2024, 2, 29}, true},  {{2023, 2, 29}, false}, {{2000, 2, 29}, true},
      {{1900, 2, 29}, false}, {{2026, 4, 31}, false}, {{2026, 12, 31}, true},
      {{2026, 8, 31}, true},  {{2026, 9, 31}, false}, {{2026, 13, 1}, false},
      {{2026, 0, 1}, false},  {{2026, 1, 0}, false},  {{2026, 7, 31}, true},
  };
  for (auto& c : cases)
    EXPECT_EQ(IsValidDate(c.d), c.valid) << c.d.Year << "-" << c.d.Month << "-" << c.d.Day;
}

// Stricter than EntryDate: the day must be 1 to 31 and the month name exact. In "1 07:25:16"
// columns 3 to 4 do convert to 7, but columns 6 to 8 are "25:", so a time line is not mistaken for
// a dated one.
TEST(ProperDate, Table) {
  struct Case { const char* line; bool proper; int day; } cases[] = {
      {"+ 05 Jan 10:00:00 BINK", true, 5},
      {"? 31 Dec 23:59:59 main", true, 365},
      {"  01 Mar", true, 60},
      {"+  5 Jan x", true, 5},     // a blank, then the day, converts
      {"+ 00 Jan x", false, 0},    // day 0
      {"+ 32 Jan x", false, 0},    // above 31
      {"+ 05 xyz x", false, 0},    // no month
      {"+ 05 jan x", false, 0},    // case differs
      {"+ 05 Ja", false, 0},       // too short
      {"1 07:25:16  Start", false, 0},
      {"----------  Tue 22 Dec 2026, hpt", false, 0},
      {"Dec 22 15:01:57 host", false, 0},
  };
  for (auto& c : cases) {
    int16_t d = -1;
    EXPECT_EQ(ProperDate(c.line, d), c.proper) << c.line;
    if (c.proper) { EXPECT_EQ(d, c.day) << c.line; }
  }
}

// Two-digit years split between 68 and 69: 68 is 2068 and 69 is 1969. The weekday must be a known
// name but is not compared with the date: 1 January 2000 was a Saturday, yet the line with "Mon"
// is a header. Ten dashes are the least, and more are accepted.
TEST(HuskyHeader, Table) {
  struct Case { const char* line; bool header; Ymd date; } cases[] = {
      {"----------  Tue 22 Dec 2026, hpt/lnx 1.9.0", true, {2026, 12, 22}},
      {"----------  Fri  8 May 98, hpt v0.19", true, {1998, 5, 8}},
      {"---------------- Mon 1 Jan 00, htick", true, {2000, 1, 1}},
      {"----------  Sun 31 Dec 68,", true, {2068, 12, 31}},
      {"----------  Sun 31 Dec 69,", true, {1969, 12, 31}},
      {"----------  Thu 29 Feb 2024, hpt", true, {2024, 2, 29}},
      {"----------  Wed 29 Feb 2023, hpt", false, {}},   // no such day
      {"----------  Wed 31 Apr 2026, hpt", false, {}},
      {"----------  Wed 0 Apr 2026, hpt", false, {}},
      {"---------  Tue 22 Dec 2026, hpt", false, {}},    // nine dashes
      {"----------Tue 22 Dec 2026, hpt", false, {}},     // no blank
      {"----------  Xyz 22 Dec 2026, hpt", false, {}},
      {"----------  Tue22 Dec 2026, hpt", false, {}},
      {"----------  Tue 22  Dec 2026, hpt", false, {}},  // two blanks before the month
      {"----------  Tue 22 dec 2026, hpt", false, {}},
      {"----------  Tue 22 Dec 202, hpt", false, {}},    // three-digit year
      {"----------  Tue 22 Dec 20266, hpt", false, {}},
      {"----------  Tue 22 Dec 2026 hpt", false, {}},    // no comma
      {"----------  Tue 122 Dec 2026,", false, {}},
      {"----------  Tue 22 Dec 2026", false, {}},
      {"+ 22 Dec 10:00:00 BINK", false, {}},
  };
  for (auto& c : cases) {
    Ymd d;
    EXPECT_EQ(HuskyHeader(c.line, d), c.header) << c.line;
    if (c.header) {
      EXPECT_EQ(d.Year, c.date.Year) << c.line;
      EXPECT_EQ(d.Month, c.date.Month) << c.line;
      EXPECT_EQ(d.Day, c.date.Day) << c.line;
    }
  }
}

// Both separators must be the same character, so "07:25.16" is no time although each of its
// separators is allowed alone.
TEST(HuskyTime, Table) {
  struct Case { const char* line; bool time; } cases[] = {
      {"1 07:25:16  Start", true}, {"7 10.00.00  pkt", true}, {"  00:00:00", true},
      {"1 07:25.16  mixed", false}, {"1 07:2516", false},     {"1 7:25:16 x", false},
      {"+ 05 Jan 10:00:00", false}, {"1 07:25:1", false},     {"1 07-25-16", false},
  };
  for (auto& c : cases) EXPECT_EQ(HuskyTime(c.line), c.time) << c.line;
}

// The result is how many years before today's the last line lies. Day 1 seen on day 364 is 1 + 365
// - 364 = 2 days ahead, so it belongs to next year and gives -1. Day 3 seen on day 365 is three
// ahead, too far, and stays in this year.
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

// The age is today - day + 365 * back: for day 300 on day 5, one year back, 5 - 300 + 365 = 70. A
// negative result is 0 for a day that is ahead, and otherwise gains a year: day 77 on day 74 gives
// -3 + 365 = 362.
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

Shape ShapeIn(std::string_view log, size_t piece) {
  LogShape l;
  // substr shortens the last piece to what is left, and an empty log feeds nothing at all.
  for (size_t i = 0; i < log.size(); i += piece) l.Feed(log.substr(i, piece));
  return l.Learned();
}

}  // namespace

// The same shape whatever the pieces, line ends split or not.
TEST(LogShape, LearnsFromPiecesOfAnySize) {
  // A boundary needs a step back of more than 180 days. From 1 December (335) to 1 July (182) the
  // step is 153, so there is none; from 30 December (364) to 2 January (2) there is one.
  struct Case {
    const char* what;
    std::string log;
    bool proper, header;
    int boundaries;
    int16_t last;
  } cases[] = {
      {"empty", "", false, false, 0, 0},
      {"one year", "+ 20 Dec a\r\n+ 30 Dec b\r\n+ 02 Jan c\r\n", true, false, 1, 2},
      {"three years, lone LF",
       "+ 01 Aug a\n+ 01 Jan b\n+ 01 Aug c\n+ 01 Jan d\n+ 10 Mar e\n", true, false, 2, 69},
      {"small steps back are no boundary", "+ 01 Dec a\r+ 01 Jul b\r+ 10 Jul c", true, false,
       0, 191},
      {"last line without an end", "+ 01 Dec a\r\n+ 05 Jan", true, false, 1, 5},
      {"lone CR ends a line", "+ 01 Dec a\r+ 05 Jan b\r", true, false, 1, 5},
      {"CR then LF is one end", "+ 01 Dec a\r\n\n+ 05 Jan b\n", true, false, 1, 5},
      {"undated only", "Dec 22 15:01:57 x\n1 07:25:16 y\n", false, false, 0, 0},
      {"husky header", "----------  Tue 22 Dec 2026, hpt\n1 07:25:16  Start\n", false, true,
       0, 0},
      {"husky header, last line", "x\n----------------  Fri  8 May 98, hpt v0.19", false,
       true, 0, 0},
      {"header not at a line start", "x ----------  Tue 22 Dec 2026, hpt\n", false, false, 0,
       0},
      {"improper dates skipped", "+ 01 Dec a\n+ 40 Jan b\n+ 05 xxx c\n+ 02 Dec d\n", true,
       false, 0, 336},
  };
  for (auto& c : cases) {
    // Pieces of one byte part every CR from its LF and every header from its line start; 1000 is
    // longer than any of the logs, so it feeds them whole.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1000}}) {
      Shape s = ShapeIn(c.log, piece);
      EXPECT_EQ(s.AnyProper, c.proper) << c.what << " " << piece;
      EXPECT_EQ(s.AnyHeader, c.header) << c.what << " " << piece;
      EXPECT_EQ(s.Boundaries, c.boundaries) << c.what << " " << piece;
      if (c.proper) { EXPECT_EQ(s.LastDay, c.last) << c.what << " " << piece; }
      EXPECT_EQ(s.AnyDated(), c.proper || c.header) << c.what;
    }
  }
}

// An unfinished last line counts, and goes on when more bytes come.
TEST(LogShape, UnfinishedLineContinues) {
  LogShape l;
  // The cut falls inside the day number. The tail "+ 0" is too short for a proper date, so the
  // last day stays 335, that of 1 December.
  l.Feed("+ 01 Dec a\n+ 0");
  EXPECT_EQ(l.Learned().LastDay, 335);
  // Learned() must leave the open line as it was: these bytes have to join "+ 0" to make "+ 05 Jan
  // b", whose day 5 lies below 335 - 180 and makes the boundary.
  l.Feed("5 Jan b\n");
  Shape s = l.Learned();
  EXPECT_EQ(s.LastDay, 5);
  EXPECT_EQ(s.Boundaries, 1);
  // A CR at a piece's end: the LF that follows is not another line.
  LogShape c;
  c.Feed("----------  Tue 22 Dec 2026, hpt\r");
  c.Feed("\n");
  EXPECT_TRUE(c.Learned().AnyHeader);
}

namespace {

// Feeds the whole log before making the dater, which needs the last day and the number of
// boundaries from the start. The lines must then go through one dater in order, as it carries the
// boundaries still to come and the current husky header from line to line.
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
  // The first dater knows neither the log's last day nor its boundaries, so its ages are thrown
  // away; only the state it reached is wanted. The second takes that state over before it dates
  // any line.
  LineDater copy(Shape{}, today);
  for (size_t i = 0; i < skip; ++i) copy.Date(log[i]);
  LineDater pass(shape, today);
  pass.ContinueFrom(copy);
  return pass;
}

}  // namespace

// Three years of the same few dates: each line's age counts the years
// after it.
TEST(LineDater, YearsFromTheBoundariesAfterEachLine) {
  // Today 10 March 2026 (day 69).
  std::vector<std::string> log = {
      "+ 05 Mar 2023", "+ 20 Dec 2023", "+ 05 Mar 2024", "+ 01 Mar 2024",  // step back
      "+ 20 Dec 2024", "+ 05 Mar 2025", "+ 20 Dec 2025", "+ 05 Mar 2026",
  };
  // Today is day 69, 5 March is 64 and 20 December is 354. The last December line has one boundary
  // after it: 69 - 354 + 365 = 80. The first line has three: 5 + 3 * 365. The step from 5 to 1
  // March is too small to count. The years in the text lie past column 8 and are not read.
  std::vector<int> want = {5 + 3 * 365, 80 + 2 * 365, 5 + 2 * 365, 9 + 2 * 365,
                           80 + 365,    5 + 365,      80,          5};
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
  // On 31 December a log ending on 2 January is -1 years back; the boundary before 1 January
  // brings 30 December to 0 years back and age 1. On 10 March (69) a last line of 13 March (72) is
  // three days ahead, so the whole log moves back a year: 69 - 72 + 365 = 362, and 9 March becomes
  // 366.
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
  // Time lines take the age of the header above them, in real calendar days: 28 December 2026 to 5
  // January 2027 is 8. The undated text and the Bink line between do not end the run, so the last
  // line still has the 5 days of the 31 December header.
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
  // A header in the future counts as today; time lines before any header
  // keep the old reading (day 7, month 0).
  std::vector<Dated> f = DateAll({"1 07:25:16 x", "----------  Sat  2 Jan 2027, hpt"},
                                 {2026, 12, 31});
  EXPECT_FALSE(f[0].Husky);
  EXPECT_EQ(f[0].Day, 7);
  EXPECT_EQ(f[1].Age, 0);
}

// Dates that are not proper keep the single wrap.
TEST(LineDater, ImproperDatesKeepTheWrap) {
  std::vector<Dated> got = DateAll({"+ 05 xyz", "+ 99 Dec", "+ 5"}, {2026, 1, 5});
  EXPECT_EQ(got[0].Age, 0);
  // The 365 is added once only: 5 - 433 + 365 = -63, so an improper date may keep a negative age.
  EXPECT_EQ(got[1].Age, 5 - 433 + 365);
  EXPECT_EQ(got[2].Age, 0);
  EXPECT_FALSE(DateAll({"Hello"}, {2026, 1, 5})[0].IsEntry);
}

TEST(Warnings, TextIsCapped) {
  EXPECT_EQ(WarningText("short"), "short");
  // One text at the limit and one a byte over it, so a limit that is off by one shows.
  std::string l255(255, 'x'), l256(256, 'y');
  EXPECT_EQ(WarningText(l255), l255);
  EXPECT_EQ(WarningText(l256), std::string(255, 'y') + "...");
  EXPECT_EQ(MoreWarningsText(1), "... and 1 more unrecognised entry.");
  EXPECT_EQ(MoreWarningsText(42), "... and 42 more unrecognised entries.");
}

// A dater made from an empty Shape that dates the first lines, taken over by
// the log's own dater, dates the rest as the log's dater dating them all:
// across year boundaries and after a husky header.
TEST(LineDater, ContinueFromDatesAsTheWholeLog) {
  const std::vector<std::string> log = {
      "+ 20 Dec 2023", "----------  Tue 02 Jan 2024, hpt/lnx 1.9.0", "  10:00:00 tossed",
      "+ 05 Mar 2024", "+ 20 Dec 2024", "+ 05 Mar 2025", "  10:00:01 tossed",
      "+ 20 Dec 2025", "+ 05 Mar 2026", "x 12 loose"};
  const Ymd today{2026, 3, 10};
  LogShape l;
  for (const std::string& line : log) l.Feed(line + "\n");
  const Shape shape = l.Learned();
  // Only proper lines make boundaries, here the three steps from 20 December to 5 March. The husky
  // header of January 2024 has its own year and adds none.
  ASSERT_EQ(shape.Boundaries, 3);
  LineDater whole(shape, today);
  std::vector<Dated> want;
  for (const std::string& line : log) want.push_back(whole.Date(line));
  // Each possible point of handing over is tried, from 0, where nothing is taken over, to the
  // whole log, where no line is left to compare. Among them are the points between a header and
  // its time lines and on both sides of a year boundary.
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

// The copy's shape learning is the same whether it follows the lines for
// the pass's start or not, and the start it finds lies on a line's start.
TEST(LogShape, FollowingTheLinesLearnsTheSameShape) {
  const std::string log =
      "+ 20 Dec 2024 old\r\n\r\n----------  Tue 02 Jan 2025, hpt\r\n  10:00:00 x\r\n"
      "+ 05 Mar 2025 old\r+ 20 Dec 2025 old\n+ 08 Mar 2026 new\r\nundated\r\n";
  for (size_t piece : {1, 2, 3, 7, 1000}) {
    LogShape plain, follow;
    // Has to come before the first Feed, since lines are followed only from this call on.
    follow.FindPrefix(Filters::Make(7, std::nullopt, true), {2026, 3, 10});
    for (size_t at = 0; at < log.size(); at += piece) {
      plain.Feed(log.data() + at, std::min(piece, log.size() - at));
      follow.Feed(log.data() + at, std::min(piece, log.size() - at));
    }
    Shape a = plain.Learned(), b = follow.Learned();
    EXPECT_EQ(a.AnyProper, b.AnyProper);
    EXPECT_EQ(a.AnyHeader, b.AnyHeader);
    EXPECT_EQ(a.Boundaries, b.Boundaries);
    EXPECT_EQ(a.LastDay, b.LastDay);
    // With pieces of one byte the CR arrives alone, and the first line end must still be told as
    // CR LF once the LF follows.
    EXPECT_EQ(follow.FirstLineEnd(), FirstEnd::CrLf);
    // In one piece the old lines are skipped up
    // to the first recent one; smaller pieces split lines and end it sooner.
    uint64_t start = follow.Prefix().Offset;
    if (piece == 1000) {
      EXPECT_EQ(start, log.find("+ 08 Mar"));
    } else {
      // A start that is too early only makes the pass read more old lines, but one past the first
      // recent line would lose it, hence a bound on one side.
      EXPECT_LE(start, log.find("+ 08 Mar"));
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
  // "40 Jan" has the form of a date but is not proper, its day being above 31. Among the others,
  // "+ 05 Ma" has seven bytes, one fewer than DateKey reads.
  const char* dates[] = {"05 Mar", "20 Dec", "02 Jan", "31 Dec", "10 Mar", "40 Jan"};
  const char* others[] = {"", "x", "  10:00:00 tossed", "+ 05", "+ 05 Ma",
                          "----------  Tue 02 Jan 2024, hpt/lnx 1.9.0"};
  const Ymd today{2026, 3, 10};
  const int16_t t = DayOfYear(today.Month, today.Day);
  // A fixed seed, so that a failing round can be run again; the round number is in the messages.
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
      // Pushes none to three copies, so equal dates often follow each other and n counts draws,
      // not lines. A log may end up without a proper line.
      for (int k = static_cast<int>(rng() % 4); k > 0; --k) log.push_back(line);
    }
    // The reference: each proper line's day, the boundaries after it.
    std::vector<int> day(log.size(), -1);
    int16_t d;
    for (size_t i = 0; i < log.size(); ++i)
      if (ProperDate(log[i], d)) day[i] = d;
    // One slot more than there are lines, so that the last line can read after[i + 1] as 0.
    std::vector<int> after(log.size() + 1, 0);
    int next = -1;
    // Goes backwards, with `next` the day of the nearest proper line below. The days 354, 64, 354,
    // 64 give 2, 1, 1, 0 boundaries after them. Lines without a proper date pass the count on and
    // leave `next` alone.
    for (size_t i = log.size(); i-- > 0;) {
      after[i] = after[i + 1];
      if (day[i] < 0) continue;
      if (next >= 0 && IsYearBoundary(static_cast<int16_t>(day[i]), static_cast<int16_t>(next)))
        ++after[i];
      next = day[i];
    }
    int last = -1, first_boundaries = 0;
    for (size_t i = 0; i < log.size(); ++i)
      if (day[i] >= 0) last = day[i];
    for (size_t i = 0; i < log.size(); ++i)
      if (day[i] >= 0) {
        // Boundaries lie between proper lines, so those after the first proper line are the whole
        // log's, which is what Shape counts.
        first_boundaries = after[i];
        break;
      }
    std::string text;
    for (const std::string& line : log) text += line + (rng() % 2 ? "\n" : "\r\n");
    LogShape plain, follow;
    follow.FindPrefix(Filters::Make(7, std::nullopt, true), today);
    for (size_t at = 0, piece; at < text.size(); at += piece) {
      // Drawn anew for each turn, 1 to 40 bytes, and cut to what is left; the loop then advances
      // by this same value.
      piece = std::min<size_t>(1 + rng() % 40, text.size() - at);
      plain.Feed(text.data() + at, piece);
      follow.Feed(text.data() + at, piece);
    }
    for (const LogShape* l : {&plain, &follow}) {
      Shape s = l->Learned();
      ASSERT_EQ(s.AnyProper, last >= 0) << round;
      if (last < 0) continue;
      EXPECT_EQ(s.LastDay, last) << round;
      EXPECT_EQ(s.Boundaries, first_boundaries) << round;
    }
    const Shape shape = plain.Learned();
    // Without a proper line there is no last day to count the years from.
    if (last < 0) continue;
    const int back = LastYearsBack(static_cast<int16_t>(last), t);
    for (size_t skip = 0; skip <= log.size(); skip += 1 + rng() % 7) {
      LineDater pass = ContinuedAfter(log, skip, shape, today);
      for (size_t i = skip; i < log.size(); ++i) {
        Dated got = pass.Date(log[i]);
        // Such a line may still be an entry, as "40 Jan" is with its day of 40, so only Proper is
        // required to be false.
        if (day[i] < 0) {
          EXPECT_FALSE(got.Proper) << round << " " << log[i];
          continue;
        }
        ASSERT_TRUE(got.Proper) << round << " " << log[i];
        EXPECT_EQ(got.Day, day[i]) << round << " " << log[i];
        // The years back of the log's end plus the boundaries after this line. If the log ends on
        // 5 March, `back` is 0, and a 20 December with one boundary after it is 69 - 354 + 365 =
        // 80 days old, wherever the second dater took over.
        EXPECT_EQ(got.Age, ProperAge(static_cast<int16_t>(day[i]), t, back + after[i]))
            << round << " line " << i << " " << log[i] << " skip " << skip;
      }
    }
  }
}
