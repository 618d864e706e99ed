#include "run/leftovers.h"

#include <gtest/gtest.h>

TEST(Leftovers, AgeInTheLargestWholeUnit) {
  constexpr int64_t kNow = 1798848000;
  EXPECT_EQ(run::AgeText(kNow - 59, kNow), "0 minutes");
  EXPECT_EQ(run::AgeText(kNow - 60, kNow), "1 minute");
  EXPECT_EQ(run::AgeText(kNow - 3 * 3600 - 5, kNow), "3 hours");
  EXPECT_EQ(run::AgeText(kNow - 86400, kNow), "1 day");
  EXPECT_EQ(run::AgeText(kNow - 40 * 86400, kNow), "40 days");
  EXPECT_EQ(run::AgeText(kNow + 100, kNow), "0 minutes");  // a clock set back
}
