#pragma once

// What the pass's unit tests share: their today and their options.

#include <cstdint>
#include <optional>

#include "rules/dates.h"
#include "rules/filters.h"

namespace passtest {

// 15 March; with MaxDays 7, 08 Mar to 15 Mar are recent.
constexpr rules::Ymd kToday{2026, 3, 15};

struct Settings {
  bool age = false;       // -d7
  int level = -1;         // -lN when 0..6
  bool remove_empty = false;  // -0
  bool prev_empty = false;    // the last written line was empty
};

inline rules::Filters FiltersOf(const Settings& set) {
  return rules::Filters::Make(
      set.age ? std::optional<int16_t>(7) : std::nullopt,
      set.level >= 0 ? std::optional<int16_t>(static_cast<int16_t>(set.level)) : std::nullopt,
      set.remove_empty);
}

}  // namespace passtest
