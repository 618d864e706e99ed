// How old a log line is: the years back of properly dated lines, which
// only the log's end tells, and the dater that follows a log's lines.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "rules/dates.h"
#include "rules/filters.h"

namespace rules {

// Dated tomorrow or the day after, across the new year too.
bool IsAhead(int16_t day, int16_t today);
// Years back of the last properly dated line of a log.
int LastYearsBack(int16_t last_day, int16_t today);
// The age in days of a properly dated line.
int ProperAge(int16_t day, int16_t today, int years_back);

// A step of more than 180 days between two consecutive properly dated
// lines: back (-1), a new year unless the log soon steps forward again;
// forward (1), only ever a stretch out of order that steps back again; or
// none (0).
inline int YearStep(int16_t earlier, int16_t later) {
  constexpr int kHalfYear = 180;
  return later < earlier - kHalfYear ? -1 : later > earlier + kHalfYear ? 1 : 0;
}

// The lines after a step are out of order when the log steps the other
// way again before they hold more dates than this: a clock wrong for a
// day or three, not a sparse log of a few lines a season.
inline constexpr int kOutOfOrderDates = 3;

// Learns a properly dated line of day `day` into `shape`; `year` is the
// one the line writes, or 0.
void LearnProper(Shape& shape, int16_t day, int year);
// Whether the open step of `shape`, which the log's end left undecided,
// starts a stretch out of order: the lines before it can be this year's,
// and the stretch is not a new year that has just begun ahead of today.
bool OpenIsOutOfOrder(const Shape& shape, int16_t today);
// The shape with its open step decided: Boundaries, LastDay and the
// anchor then hold for the whole log.
Shape Settled(const Shape& shape, int16_t today);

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
  // Steps of more than 180 days met so far.
  uint32_t Steps() const { return steps_; }
  // Takes over the lines that `copy`, made from an empty Shape, has dated,
  // all before the first stretch out of order.
  void ContinueFrom(const LineDater& copy);

 private:
  Dated DateAnew(std::string_view line);

  Dated Exact(int16_t day, const Ymd& date) const;

  int16_t today_ = 0;
  int today_year_ = 0;
  int64_t today_days_ = 0;
  int last_back_ = 0;
  int boundaries_left_ = 0;
  bool have_prev_ = false;
  int16_t prev_ = 0;
  uint32_t steps_ = 0;
  std::vector<uint32_t> out_of_order_;  // of the Shape, with the open step if it is one
  size_t next_out_ = 0;                 // the first of them not yet met
  bool in_stretch_ = false;
  int stretch_back_ = 0;                // years back of the lines around the stretch
  bool husky_ = false;
  int16_t husky_day_ = 0;
  int husky_age_ = 0;
  int husky_time_ = 0;  // of the last time line of the run, in seconds
  LastDateKey key_;
  Dated keyed_;  // the date of a line that matches key_
};

}  // namespace rules
