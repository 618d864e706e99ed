#include "rules/filters.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace rules;

TEST(BuildLevelSet, LevelsAccumulate) {
  const std::string all = "!+*-#: ";
  for (int level = 0; level <= 6; ++level) {
    LevelSetT set = BuildLevelSet(level);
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
  for (std::string_view r : LevelTable) rows += std::string(r) + "|";
  EXPECT_EQ(rows, "!|+?|*|-|#|:| |");
}
