/*
 * Checks the date readers and calendar arithmetic against tables of literal lines and expected
 * results. Most tests loop over their cases and print the failing input, so a new case is usually
 * one more row. Expected values are compared only where the call should succeed, since the
 * functions leave their output alone on failure. The tables lean on the edges: short lines, wrong
 * case, missing separators, impossible days and century changes.
 */
#include "rules/dates.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace rules;

// Month names as the mailers write them.
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Day numbers ignore leap years, so 29 February and 1 March are both 60. Month 0 adds no days,
// which leaves 17 as 17.
TEST(DayOfYear, Table) {
  struct Case { int month, day, want; } cases[] = {
      {1, 1, 1}, {3, 1, 60}, {12, 31, 365}, {0, 17, 17}, {2, 29, 60}, {12, 22, 356},
  };
  for (auto& c : cases) EXPECT_EQ(DayOfYear(c.month, c.day), c.want) << c.month << "/" << c.day;
}

// Both ends of the range are covered: eight hexadecimal digits may set the sign bit, so
// "$FFFFFFFF" is -1, while decimal stops at 2147483647. Blanks may lead but not trail, and a tab
// is not a blank.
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
    // The starting value matches no expected result, so a conversion that returns true without
    // storing anything is caught.
    int32_t v = 12345;
    EXPECT_EQ(ToInteger(c.text, v), c.ok) << '"' << c.text << '"';
    if (c.ok) { EXPECT_EQ(v, c.want) << c.text; }
  }
}

// An entry needs only a day that converts, not a known month. "$A Feb" is 10 + 31 = 41, and "5 "
// fails because ToInteger refuses the trailing blank.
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
    // DateText cuts out the columns first, so lines of two characters or fewer arrive here as
    // empty text and are no entry.
    Date d = EntryDate(DateText(c.line));
    EXPECT_EQ(d.IsEntry, c.dated) << c.line;
    if (c.dated) { EXPECT_EQ(d.Day, c.day) << c.line; }
  }
}

TEST(TrimRight, Table) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs inside the literal; a plain C string would end at the first one
  // and test less. A tab must survive, as must blanks at the front.
  struct Case { std::string in, out; } cases[] = {
      {"abc  ", "abc"}, {"   ", ""}, {" \0 \0"s, ""}, {"a@", "a@"}, {"a\t", "a\t"},
      {"", ""}, {" a b ", " a b"},
  };
  for (auto& c : cases) EXPECT_EQ(TrimRight(c.in), c.out);
}

// Each element is the length of the month before, starting with 0 for January, so the sum is the
// days before December: 365 - 31 = 334.
TEST(Tables, DaysBefore) {
  int sum = 0;
  for (uint8_t d : DaysBefore) sum += d;
  EXPECT_EQ(sum, 334);
}

TEST(EntryDate, EveryMonthNameAndOddDays) {
  for (int m = 0; m < 12; ++m) {
    std::string text = "05 " + std::string(kMonthNames[m]);
    Date d = EntryDate(text);
    EXPECT_TRUE(d.IsEntry) << text;
    EXPECT_EQ(d.Day, DayOfYear(m + 1, 5)) << text;
    // In ASCII this bit alone separates upper from lower case, so "Jan" becomes "jan" and only the
    // day, 5, is left.
    text[3] = static_cast<char>(text[3] ^ 0x20);  // case differs: month 0
    EXPECT_EQ(EntryDate(text).Day, 5) << text;
  }
  // Day texts off the two-digit road still convert as numbers do.
  EXPECT_EQ(EntryDate("00 Jan").Day, 0);
  // The sign sends this through ToInteger, giving 9 + 31 = 40.
  EXPECT_EQ(EntryDate("+9 Feb").Day, 40);
  // The colon follows "9" in ASCII, so a digit test with too wide a range would take it.
  EXPECT_FALSE(EntryDate("9: Jan").IsEntry);
  // Months outside 0 to 12 are clamped instead of indexing past the table: 13 counts as December,
  // 334 + 1, and -1 as month 0.
  EXPECT_EQ(DayOfYear(13, 1), 335);
  EXPECT_EQ(DayOfYear(-1, 4), 4);
}

// The differences cross the places where the leap rules matter: 2000 is divisible by 400 and has a
// 29 February, 1900 is not and has none. The last day of 1969 checks that days before the epoch
// are negative.
TEST(Calendar, DaysAndLeapYears) {
  EXPECT_EQ(DaysFromCivil({1970, 1, 1}), 0);
  EXPECT_EQ(DaysFromCivil({2000, 3, 1}) - DaysFromCivil({2000, 2, 28}), 2);
  EXPECT_EQ(DaysFromCivil({1900, 3, 1}) - DaysFromCivil({1900, 2, 28}), 1);
  EXPECT_EQ(DaysFromCivil({2027, 1, 1}) - DaysFromCivil({2026, 12, 31}), 1);
  // A leap year has 366 days, so its first and last days are 365 apart.
  EXPECT_EQ(DaysFromCivil({2024, 12, 31}) - DaysFromCivil({2024, 1, 1}), 365);
  EXPECT_EQ(DaysFromCivil({1969, 12, 31}), -1);
  // July, August and September stand here because the alternation of 31 and 30 days breaks between
  // July and August.
  struct Case { Ymd d; bool valid; } cases[] = {
      {{2024, 2, 29}, true},  {{2023, 2, 29}, false}, {{2000, 2, 29}, true},
      {{1900, 2, 29}, false}, {{2026, 4, 31}, false}, {{2026, 12, 31}, true},
      {{2026, 8, 31}, true},  {{2026, 9, 31}, false}, {{2026, 13, 1}, false},
      {{2026, 0, 1}, false},  {{2026, 1, 0}, false},  {{2026, 7, 31}, true},
  };
  for (auto& c : cases)
    EXPECT_EQ(IsValidDate(c.d), c.valid) << c.d.Year << "-" << c.d.Month << "-" << c.d.Day;
}

// Stricter than EntryDate: the day must be 1 to 31 and the month name exact. The run lines at the
// end must fail, since "07" before a colon would otherwise pass for a day; there columns 6 to 8
// hold "25:", which is no month.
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
    // No proper date gives -1, so a day that was never stored shows up in the comparison below.
    int16_t d = -1;
    EXPECT_EQ(ProperDate(c.line, d), c.proper) << c.line;
    if (c.proper) { EXPECT_EQ(d, c.day) << c.line; }
  }
}

// Rows that differ from a good header in one place show which byte rules it out. 68 and 69 sit on
// either side of the century split, and a header that ends right after its year fails because the
// closing comma or blank is what completes it.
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
      // FMail's and the FrontDoor-style tossers' run headers.
      {"----------  Thu 2026-12-24, FMail-lnx64 2.3.2", true, {2026, 12, 24}},
      {"----------  Fri 2027-01-01 FMail", true, {2027, 1, 1}},
      {"----------  Fri 2027-01-01,", true, {2027, 1, 1}},
      {"----------  Thu 2026-02-29, FMail", false, {}},  // no such day
      {"----------  Thu 2026-13-01, FMail", false, {}},
      {"----------  Thu 2026-1-01, FMail", false, {}},
      {"----------  Thu 26-12-24, FMail", false, {}},
      {"----------  Thu 2026-12-24", false, {}},
      {"----------  Thu 2026 Dec 24, FMail", false, {}},
  };
  for (auto& c : cases) {
    Ymd d;
    EXPECT_EQ(HuskyHeader(c.line, d), c.header) << c.line;
    // A refused header leaves d at its zeros, so there is no date to compare.
    if (c.header) {
      EXPECT_EQ(d.Year, c.date.Year) << c.line;
      EXPECT_EQ(d.Month, c.date.Month) << c.line;
      EXPECT_EQ(d.Day, c.date.Day) << c.line;
    }
  }
}

// The husky tools' times and FMail's, whose hour may be one digit.
TEST(RunTime, Table) {
  // A negative count of seconds marks a line that must be refused. A one-digit hour is accepted
  // with colons but not with dots, and 13:05:07 is 46800 + 300 + 7 = 47107.
  struct Case { const char* line; int seconds; } cases[] = {
      {"1 07:25:16  Start", 26716}, {"7 10.00.00  pkt", 36000}, {"  00:00:00", 0},
      {"   3:05:07  Error: bad packet", 11107}, {"  13:05:07  Error: bad packet", 47107},
      {"  23:59:59", 86399},         {"   3.05.07  dots", -1},   {"1 07:25.16  mixed", -1},
      {"1 07:2516", -1},             {"1 7:25:16 x", -1},        {"+ 05 Jan 10:00:00", -1},
      {"1 07:25:1", -1},             {"1 07-25-16", -1},         {"    :05:07", -1},
  };
  for (auto& c : cases) {
    int seconds = -1;
    bool time = RunTime(c.line, seconds);
    EXPECT_EQ(time, c.seconds >= 0) << c.line;
    if (time) {
      EXPECT_EQ(seconds, c.seconds) << c.line;
    }
  }
}

// Years written after the date, four digits or two in the nearest century.
TEST(YearInLine, Table) {
  // With today in 2027, "70" is 2070, 43 years away, rather than 1970, 57 away; four digits are
  // taken as written. The year decides whether 29 February exists, so 2027 fails and 2028 passes.
  struct Case { const char* line; int today_year; bool year; Ymd date; } cases[] = {
      {"! 24-Dec-2026 03:00:01 mbcico[77] x", 2027, true, {2026, 12, 24}},
      {"! 22-Dec-26 10:00:00 crashmail", 2027, true, {2026, 12, 22}},
      {"! 22-Dec-26", 2027, true, {2026, 12, 22}},
      {"! 31-Dec-99 23:59:59 across the century", 2000, true, {1999, 12, 31}},
      {"! 01-Jan-00 00:00:01 across the century", 1999, true, {2000, 1, 1}},
      {"! 01-Jan-70 glitch", 2027, true, {2070, 1, 1}},
      {"! 01-Jan-1970 glitch", 2027, true, {1970, 1, 1}},
      {"! 22-Dec-26 left as written", 0, true, {26, 12, 22}},
      {"! 29-Feb-2027 no such day", 2027, false, {}},
      {"! 29-Feb-2028 a leap day", 2027, true, {2028, 2, 29}},
      {"! 24-Dec-202 three digits", 2027, false, {}},
      {"! 24-Dec-20261 five", 2027, false, {}},
      {"! 24-Dec-2026x", 2027, false, {}},
      {"! 24 Dec 2026 no dash", 2027, false, {}},
      {"! 24-Xyz-2026 no month", 2027, false, {}},
  };
  for (auto& c : cases) {
    Ymd d;
    // An assertion ends the test here, because the date is meaningless once the result is wrong.
    ASSERT_EQ(YearInLine(c.line, c.today_year, d), c.year) << c.line;
    if (!c.year) continue;
    EXPECT_EQ(d.Year, c.date.Year) << c.line;
    EXPECT_EQ(d.Month, c.date.Month) << c.line;
    EXPECT_EQ(d.Day, c.date.Day) << c.line;
  }
}

// A line matches the key only while one is set, and only in columns 3 to 8
// of a line of at least eight bytes.
TEST(LastDateKey, MatchesTheSetLinesDateColumns) {
  LastDateKey key;
  // Even a line of all one bits must not match the unset key: DateKey shifts two zero bytes in,
  // while the unset key has every bit set.
  EXPECT_FALSE(key.Matches("\xff\xff\xff\xff\xff\xff\xff\xff", 8));
  EXPECT_FALSE(key.Matches("+ 05 Jan", 8));
  key.Set("+ 05 Jan 10:00:00 a");
  // The first two columns are outside the key, so "!" matches "+". "+  5 Jan" is the same date in
  // other bytes and does not match, which only means that the line has to be dated in full.
  struct Case { const char* line; size_t len; bool match; } cases[] = {
      {"+ 05 Jan", 8, true},          {"! 05 Jan 11:00:00 b", 19, true},
      {"+ 05 Jan", 7, false},         {"+ 06 Jan 10:00:00 a", 19, false},
      {"+ 05 Jun 10:00:00 a", 19, false}, {"+  5 Jan 10:00:00 a", 19, false},
  };
  for (auto& c : cases) EXPECT_EQ(key.Matches(c.line, c.len), c.match) << c.line << " " << c.len;
  key.Forget();
  EXPECT_FALSE(key.Matches("+ 05 Jan", 8));
}
