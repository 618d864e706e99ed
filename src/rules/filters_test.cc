/*
 * Checks the level sets and their table, then how Judge uses them. The set tests call
 * BuildLevelSet directly. The Judge test goes through Filters::Make and passes ready-made dates,
 * so no date text is parsed.
 */
#include "rules/filters.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace rules;

TEST(BuildLevelSet, LevelsAccumulate) {
  // A character's index is the lowest level that keeps it; '?' shares level 1 with '+' and is
  // checked apart.
  const std::string all = "!+*-#: ";
  for (int level = 0; level <= 6; ++level) {
    LevelSetT set = BuildLevelSet(level);
    // One character a level, plus the second one of level 1: 1 at level 0, 3 at level 1, 8 at
    // level 6.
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

TEST(BuildLevelSet, QuestionMarkFromLevelOne) {
  EXPECT_FALSE(BuildLevelSet(0).test('?'));
  for (int l = 1; l <= 6; ++l) EXPECT_TRUE(BuildLevelSet(l).test('?')) << l;
  LevelSetT one = BuildLevelSet(1);
  EXPECT_EQ(one.count(), 3u);
  for (char c : std::string("!+?")) EXPECT_TRUE(one.test(static_cast<unsigned char>(c)));
  EXPECT_EQ(BuildLevelSet(6).count(), 8u);
}

TEST(LevelTable, Contents) {
  std::string rows;
  // The bars keep the row borders visible, so a character moved to a neighbouring row fails too.
  for (std::string_view r : LevelTable) rows += std::string(r) + "|";
  EXPECT_EQ(rows, "!|+?|*|-|#|:| |");
}

// The level's removals of characters that no level has are told apart:
// the run counts them, and the copy's search for the pass's start stops.
TEST(Judge, UnlevelledEntries) {
  struct Case { const char* line; bool husky; int level; bool keep, unlevelled; } cases[] = {
      {"> 24 Dec 13:05:07 FMail line", false, 3, false, true},
      {"% 24 Dec 13:05:07 system error", false, 6, false, true},
      {"= 24 Dec 13:05:07", false, 3, false, true},
      {": 24 Dec 13:05:07 debug", false, 3, false, false},  // a level's, above -l3
      {": 24 Dec 13:05:07 debug", false, 5, true, false},
      {"  24 Dec 13:05:07 blank", false, 3, false, false},
      {"? 24 Dec 13:05:07 binkd error", false, 1, true, false},
      {"1 13:05:07  husky", true, 0, true, false},
  };
  for (const Case& c : cases) {
    Filters f = Filters::Make(std::nullopt, static_cast<int16_t>(c.level), false);
    std::string_view line = c.line;
    // With no MaxDays the age of 3 is not compared, so only the level can remove the entry.
    Dated d{true, c.husky, !c.husky, 358, 3};
    LineVerdict v = Judge({d, line, line.size()}, f, false);
    EXPECT_EQ(v.Keep, c.keep) << c.line;
    EXPECT_EQ(v.Unlevelled, c.unlevelled) << c.line;
    EXPECT_EQ(v.Traceless(), !c.keep && !c.unlevelled) << c.line;
  }
  // Removed by age first: not the level's.
  Filters aged = Filters::Make(int16_t{1}, int16_t{3}, false);
  std::string_view old = "> 24 Dec";
  // Age 30 is above 1, so Keep is already false and the level test is skipped, although no level
  // has '>'.
  EXPECT_FALSE(Judge({{true, false, true, 358, 30}, old, old.size()}, aged, false).Unlevelled);
}
