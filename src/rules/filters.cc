/*
 * Builds the filters, with the level spelled out as a character set.
 */
#include "rules/filters.h"

namespace rules {

LevelSetT BuildLevelSet(int level) {
  LevelSetT set;
  // A negative level gives an empty set, one above 6 the full eight characters.
  for (int l = 0; l <= level && l < static_cast<int>(LevelTable.size()); ++l)
    for (char c : LevelTable[l]) set.set(static_cast<unsigned char>(c));
  return set;
}

Filters Filters::Make(std::optional<int16_t> max_days, std::optional<int16_t> level,
                      bool remove_empty) {
  Filters f;
  f.MaxDays = max_days;
  f.Level = level;
  if (level) f.Levels = BuildLevelSet(*level);
  f.RemoveEmpty = remove_empty;
  return f;
}

}  // namespace rules
