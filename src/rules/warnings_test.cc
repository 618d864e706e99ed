/*
 * Pins the exact wording of the warning texts at the length limit, for one against several, and
 * for printable against escaped characters.
 */
#include "rules/warnings.h"

#include <gtest/gtest.h>

#include <string>

using namespace rules;

TEST(Warnings, TextIsCapped) {
  EXPECT_EQ(WarningText("short"), "short");
  std::string l255(255, 'x'), l256(256, 'y');
  EXPECT_EQ(WarningText(l255), l255);
  // One byte over the limit costs one byte of text but adds three dots, so the result is 258 bytes
  // long.
  EXPECT_EQ(WarningText(l256), std::string(255, 'y') + "...");
  EXPECT_EQ(MoreWarningsText(1), "... and 1 more unrecognised entry.");
  EXPECT_EQ(MoreWarningsText(42), "... and 42 more unrecognised entries.");
}

TEST(Warnings, UnlevelledNamesTheCharacters) {
  std::bitset<256> one, several;
  one.set('>');
  // Set out of order, yet the text lists them by byte value, 0x01 before 0x25; unsigned char keeps
  // \xE9 at 233, where a signed char would give set() an index out of range.
  for (unsigned char c : {'%', '=', '^', '/', '\x01', '\xE9'}) several.set(c);
  struct Case { int level; uint64_t n; std::bitset<256> chars; const char* text; } cases[] = {
      {3, 57, one, "-l3 removed 57 entries with the severity character \">\", which no level "
                   "accepts."},
      {0, 1, one, "-l0 removed 1 entry with the severity character \">\", which no level "
                  "accepts."},
      {6, 8, several, "-l6 removed 8 entries with the severity characters \"\\x01\", \"%\", "
                      "\"/\", \"=\", \"^\" and \"\\xE9\", which no level accepts."},
  };
  for (const Case& c : cases) EXPECT_EQ(UnlevelledText(c.level, c.n, c.chars), c.text);
}
