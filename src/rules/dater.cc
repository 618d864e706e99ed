#include "rules/dater.h"

#include <algorithm>

namespace rules {

bool IsAhead(int16_t day, int16_t today) {
  int r = ((day - today) % 365 + 365) % 365;
  return r == 1 || r == 2;
}

int LastYearsBack(int16_t last_day, int16_t today) {
  // Tomorrow on 31 December is in the new year.
  if (IsAhead(last_day, today)) return last_day > today ? 0 : -1;
  return last_day <= today ? 0 : 1;
}

int ProperAge(int16_t day, int16_t today, int years_back) {
  int age = today - day + 365 * years_back;
  if (age == -1 || age == -2) return 0;  // a clock a little ahead
  if (age < -2) age += 365;
  return age;
}

LineDater::LineDater(const Shape& shape, const Ymd& today)
    : today_(DayOfYear(today.Month, today.Day)),
      today_days_(DaysFromCivil(today)),
      last_back_(shape.AnyProper ? LastYearsBack(shape.LastDay, today_) : 0),
      boundaries_left_(shape.Boundaries) {}

void LineDater::ContinueFrom(const LineDater& copy) {
  // The copy counted its boundaries down from none.
  boundaries_left_ += copy.boundaries_left_;
  have_prev_ = copy.have_prev_;
  prev_ = copy.prev_;
  husky_ = copy.husky_;
  husky_day_ = copy.husky_day_;
  husky_age_ = copy.husky_age_;
  key_.Forget();  // the boundaries left have changed
}

Dated LineDater::DateAnew(std::string_view line) {
  // Proper dates first: the most lines by far, and never a husky line.
  int16_t day;
  if (ProperDate(line, day)) {
    // The boundary before this line is no longer after it.
    if (have_prev_ && IsYearBoundary(prev_, day)) --boundaries_left_;
    have_prev_ = true;
    prev_ = day;
    keyed_ = {true, false, true, day, ProperAge(day, today_, last_back_ + boundaries_left_)};
    key_.Set(line.data());
    return keyed_;
  }
  Ymd h;
  if (MayBeHeader(line) && HuskyHeader(line, h)) {
    husky_ = true;
    husky_day_ = DayOfYear(h.Month, h.Day);
    int64_t age = today_days_ - DaysFromCivil(h);
    // A date in the future counts as today.
    husky_age_ = age < 0 ? 0 : static_cast<int>(std::min<int64_t>(age, 1 << 20));
    return {true, true, false, husky_day_, husky_age_};
  }
  if (husky_ && HuskyTime(line)) return {true, true, false, husky_day_, husky_age_};
  rules::Date e = EntryDate(DateText(line));
  if (!e.IsEntry) return {};
  int age = today_ - e.Day;
  if (age < 0) age += 365;
  return {true, false, false, e.Day, age};
}

}  // namespace rules
