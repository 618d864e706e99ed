#include "rules/rules.h"

#include <gtest/gtest.h>

#include <string>

using namespace rules;

TEST(DayOfYear, Table) {
  struct Case { int month, day, want; } cases[] = {
      {1, 1, 1}, {3, 1, 60}, {12, 31, 365}, {0, 17, 17}, {2, 29, 60}, {12, 22, 356},
  };
  for (auto& c : cases) EXPECT_EQ(DayOfYear(c.month, c.day), c.want) << c.month << "/" << c.day;
}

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
    int32_t v = 12345;
    EXPECT_EQ(ToInteger(c.text, v), c.ok) << '"' << c.text << '"';
    if (c.ok) { EXPECT_EQ(v, c.want) << c.text; }
  }
}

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

TEST(IsRecent, Table) {
  struct Case { int entry, today, max; bool recent; } cases[] = {
      {364, 5, 7, true},   {364, 5, 5, false},  // year wrap: age 6
      {90, 100, 10, true}, {90, 100, 9, false},
      {100, 100, 1, true},                      // today's entries stay
      {99, 100, 1, true},  {98, 100, 1, false},
      {433, 5, 1, true},                        // impossible date: age -63
      {101, 100, 365, true}, {101, 100, 363, false},
  };
  for (auto& c : cases)
    EXPECT_EQ(IsRecent(c.entry, c.today, c.max), c.recent)
        << c.entry << " " << c.today << " " << c.max;
}

TEST(TrimRight, Table) {
  using namespace std::string_literals;
  struct Case { std::string in, out; } cases[] = {
      {"abc  ", "abc"}, {"   ", ""}, {" \0 \0"s, ""}, {"a@", "a@"}, {"a\t", "a\t"},
      {"", ""}, {" a b ", " a b"},
  };
  for (auto& c : cases) EXPECT_EQ(TrimRight(c.in), c.out);
}

TEST(BuildLevelSet, LevelsAccumulate) {
  const std::string all = "!+*-#: ";
  for (int level = 0; level <= 6; ++level) {
    LevelSetT set = BuildLevelSet(level);
    EXPECT_EQ(set.count(), static_cast<size_t>(level + 1));
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(set.test(static_cast<unsigned char>(all[i])), i <= level) << level << all[i];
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
  EXPECT_EQ(sum, 334);
  EXPECT_EQ(MonthNames[0], "Jan");
  EXPECT_EQ(MonthNames[11], "Dec");
  EXPECT_EQ(std::string(LevelTable.begin(), LevelTable.end()), "!+*-#: ");
}

TEST(EntryDate, EveryMonthNameAndOddDays) {
  for (int m = 0; m < 12; ++m) {
    std::string text = "05 " + std::string(MonthNames[m]);
    Date d = EntryDate(text);
    EXPECT_TRUE(d.IsEntry) << text;
    EXPECT_EQ(d.Day, DayOfYear(m + 1, 5)) << text;
    text[3] = static_cast<char>(text[3] ^ 0x20);  // case differs: month 0
    EXPECT_EQ(EntryDate(text).Day, 5) << text;
  }
  // Day texts off the two-digit road still convert as numbers do.
  EXPECT_EQ(EntryDate("00 Jan").Day, 0);
  EXPECT_EQ(EntryDate("+9 Feb").Day, 40);
  EXPECT_FALSE(EntryDate("9: Jan").IsEntry);
  EXPECT_EQ(DayOfYear(13, 1), 335);
  EXPECT_EQ(DayOfYear(-1, 4), 4);
}
