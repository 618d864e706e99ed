// How old a log line is: the years back of properly dated lines, which
// only the log's end tells, and the dater that follows a log's lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "rules/dates.h"
#include "rules/filters.h"

namespace rules {

// Dated tomorrow or the day after, across the new year too.
bool IsAhead(int16_t day, int16_t today);
// Years back of the last properly dated line of a log.
int LastYearsBack(int16_t last_day, int16_t today);
// The age in days of a properly dated line.
int ProperAge(int16_t day, int16_t today, int years_back);

// A boundary between two consecutive properly dated lines: a log runs
// forward in time, so a large step back is a new year.
inline bool IsYearBoundary(int16_t earlier, int16_t later) { return later < earlier - 180; }

// Dates the lines of a log in order, from its Shape and today's date.
class LineDater {
 public:
  LineDater() = default;
  LineDater(const Shape& shape, const Ymd& today);
  Dated Date(std::string_view line) {
    // A line dated as the last proper one changes nothing.
    if (key_.Matches(line.data(), line.size())) return keyed_;
    return DateAnew(line);
  }
  // Years back of the current properly dated lines.
  int YearsBack() const { return last_back_ + boundaries_left_; }
  // Takes over the lines that `copy`, made from an empty Shape, has dated.
  void ContinueFrom(const LineDater& copy);

 private:
  Dated DateAnew(std::string_view line);

  int16_t today_ = 0;
  int64_t today_days_ = 0;
  int last_back_ = 0;
  int boundaries_left_ = 0;
  bool have_prev_ = false;
  int16_t prev_ = 0;
  bool husky_ = false;
  int16_t husky_day_ = 0;
  int husky_age_ = 0;
  LastDateKey key_;
  Dated keyed_;  // the date of a line that matches key_
};

}  // namespace rules
