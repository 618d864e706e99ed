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

namespace {

// The open step stands: a new year when it went back.
void Commit(Shape& s) {
  Shape::Open& o = s.Pending;
  if (o.Drop) ++s.Boundaries;
  s.LastDay = o.Last;
  if (o.Anchor) {
    s.Anchor = true;
    s.AnchorYear = o.AnchorYear;
    s.AnchorBoundaries = o.AnchorBoundaries;
  }
  o = {};
}

void Anchor(Shape& s, int year) {
  if (!year) return;
  s.Anchor = true;
  s.AnchorYear = year;
  s.AnchorBoundaries = s.Boundaries;
}

}  // namespace

void LearnProper(Shape& s, int16_t day, int year) {
  Shape::Open& o = s.Pending;
  if (!s.AnyProper) {
    s.AnyProper = true;
    s.PrevDay = s.LastDay = day;
    Anchor(s, year);
    return;
  }
  const int step = YearStep(s.PrevDay, day);
  const bool changed = day != s.PrevDay;
  s.PrevDay = day;
  if (step != 0) {
    ++s.Steps;
    if (o.Any) {
      if ((step < 0) != o.Drop) {
        // Back where the log was: the lines since the open step were out
        // of order, and neither step is a new year.
        s.OutOfOrder.push_back(o.Step);
        o = {};
        s.LastDay = day;
        Anchor(s, year);
        return;
      }
      Commit(s);
    }
    o = {true, step < 0, s.Steps, day, 1, year != 0, year, s.Boundaries + (step < 0)};
    return;
  }
  if (o.Any) {
    if (!changed || ++o.Dates <= kOutOfOrderDates) {
      o.Last = day;
      if (year) o.Anchor = true, o.AnchorYear = year, o.AnchorBoundaries = s.Boundaries + o.Drop;
      return;
    }
    Commit(s);  // the log stays where the step took it
  }
  s.LastDay = day;
  Anchor(s, year);
}

bool OpenIsOutOfOrder(const Shape& s, int16_t today) {
  return s.Pending.Any && LastYearsBack(s.LastDay, today) <= 0 && !IsAhead(s.Pending.Last, today);
}

Shape Settled(const Shape& shape, int16_t today) {
  Shape s = shape;
  if (OpenIsOutOfOrder(s, today)) {
    s.OutOfOrder.push_back(s.Pending.Step);
    s.Pending = {};
  } else if (s.Pending.Any) {
    Commit(s);
  }
  return s;
}

LineDater::LineDater(const Shape& shape, const Ymd& today)
    : today_(DayOfYear(today.Month, today.Day)),
      today_year_(today.Year),
      today_days_(DaysFromCivil(today)) {
  const Shape s = Settled(shape, today_);
  out_of_order_ = s.OutOfOrder;
  boundaries_left_ = s.Boundaries;
  if (s.AnyProper) last_back_ = LastYearsBack(s.LastDay, today_);
  if (s.Anchor) {
    // The line with its year sets the years of its own stretch between
    // new years, and so of all the others; a year that would put the log's
    // end ahead of today is a clock ahead, and sets nothing.
    constexpr int kTwoDigits = 100;  // a year of two digits, as the line wrote it
    int year = s.AnchorYear < kTwoDigits ? NearestCentury(s.AnchorYear, today.Year) : s.AnchorYear;
    last_back_ = std::max(last_back_, today.Year - year - (s.Boundaries - s.AnchorBoundaries));
  }
}

void LineDater::ContinueFrom(const LineDater& copy) {
  // The copy counted its boundaries down from none; it stopped before any
  // stretch out of order.
  boundaries_left_ += copy.boundaries_left_;
  have_prev_ = copy.have_prev_;
  prev_ = copy.prev_;
  steps_ = copy.steps_;
  next_out_ = static_cast<size_t>(
      std::upper_bound(out_of_order_.begin(), out_of_order_.end(), steps_) - out_of_order_.begin());
  husky_ = copy.husky_;
  husky_day_ = copy.husky_day_;
  husky_age_ = copy.husky_age_;
  husky_time_ = copy.husky_time_;
  key_.Forget();  // the boundaries left have changed
}

Dated LineDater::Exact(int16_t day, const Ymd& date) const {
  int64_t age = today_days_ - DaysFromCivil(date);
  // A date in the future counts as today.
  return {true, false, false, day, age < 0 ? 0 : static_cast<int>(std::min<int64_t>(age, 1 << 20))};
}

Dated LineDater::DateAnew(std::string_view line) {
  // Proper dates first: the most lines by far, and never a run's line.
  int16_t day;
  if (ProperDate(line, day)) {
    if (have_prev_) {
      if (int step = YearStep(prev_, day)) {
        ++steps_;
        if (in_stretch_) {
          in_stretch_ = false;  // back in order
        } else if (next_out_ < out_of_order_.size() && out_of_order_[next_out_] == steps_) {
          ++next_out_;
          in_stretch_ = true;
          stretch_back_ = YearsBack();
        } else if (step < 0) {
          --boundaries_left_;  // the boundary before this line is no longer after it
        }
      }
    }
    have_prev_ = true;
    prev_ = day;
    Ymd y;
    if (line.size() > 8 && line[8] == '-' && YearInLine(line, today_year_, y)) {
      key_.Forget();  // the key does not hold the year
      return Exact(day, y);
    }
    keyed_ = {true, false, true, day,
              ProperAge(day, today_, in_stretch_ ? stretch_back_ : YearsBack())};
    key_.Set(line.data());
    return keyed_;
  }
  Ymd h;
  if (MayBeHeader(line) && HuskyHeader(line, h)) {
    husky_ = true;
    husky_day_ = DayOfYear(h.Month, h.Day);
    husky_time_ = 0;
    Dated d = Exact(husky_day_, h);
    husky_age_ = d.Age;
    return {true, true, false, husky_day_, husky_age_};
  }
  int time;
  if (RunTime(line, time)) {
    if (!husky_) return {};  // a time is no day
    // A run that goes on past midnight.
    if (time < husky_time_ && husky_age_ > 0) --husky_age_;
    husky_time_ = time;
    return {true, true, false, husky_day_, husky_age_};
  }
  rules::Date e = EntryDate(DateText(line));
  if (!e.IsEntry) return {};
  int age = today_ - e.Day;
  if (age < 0) age += 365;
  return {true, false, false, e.Day, age};
}

}  // namespace rules
