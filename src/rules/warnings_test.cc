#include "rules/warnings.h"

#include <gtest/gtest.h>

#include <string>

using namespace rules;

TEST(Warnings, TextIsCapped) {
  EXPECT_EQ(WarningText("short"), "short");
  std::string l255(255, 'x'), l256(256, 'y');
  EXPECT_EQ(WarningText(l255), l255);
  EXPECT_EQ(WarningText(l256), std::string(255, 'y') + "...");
  EXPECT_EQ(MoreWarningsText(1), "... and 1 more unrecognised entry.");
  EXPECT_EQ(MoreWarningsText(42), "... and 42 more unrecognised entries.");
}
