#include "rules/prefix.h"

#include <algorithm>

namespace rules {

PrefixFinder::PrefixFinder(const Filters& f, const Ymd& today)
    : on_(true), following_(true), filters_(f), today_(today), dater_(Shape{}, today),
      bare_following_(true) {
  if (!f.MaxDays) return;
  const int16_t t = DayOfYear(today.Month, today.Day);
  // The pass's own rule for every day a proper line can have; from two
  // years back on no line may be recent, or nothing can be skipped.
  static constexpr char kLine[] = "  01 Jan";
  for (int day = 0; day < 367; ++day) {
    for (int y = -1; y <= 2; ++y) {
      Dated d{true, false, true, static_cast<int16_t>(day),
              ProperAge(static_cast<int16_t>(day), t, y)};
      if (Judge({d, kLine, 8}, f, false).Traceless()) continue;
      if (y == 2) {
        on_ = following_ = bare_following_ = false;
        return;
      }
      traced_[day] = static_cast<uint8_t>(traced_[day] | 1 << (y + 1));
    }
  }
  pending_ = 7;
}

void PrefixFinder::Stop(const Mark& m) {
  following_ = false;
  stopped_ = true;
  stop_ = m;
  if (bare_following_) {
    bare_following_ = false;
    bare_stop_ = m;
  }
}

void PrefixFinder::Unseen(uint64_t start) { Stop(Here(start, dater_)); }

// A new segment between year boundaries: a count of years back that would
// make an earlier segment's lines recent is no longer possible.
void PrefixFinder::Slide(int segment) {
  segment_ = segment;
  int kept = 0;
  for (int i = 0; i < nfound_; ++i)
    if (found_[i].YearsBack >= segment - 1) found_[kept++] = found_[i];
  nfound_ = kept;
  pending_ = 7;
  for (int i = 0; i < nfound_; ++i) {
    int y = found_[i].YearsBack - segment;
    if (y >= -1 && y <= 1) pending_ = static_cast<uint8_t>(pending_ & ~(1 << (y + 1)));
  }
}

Dated PrefixFinder::Line(std::string_view raw, uint64_t start) {
  if (Repeats(raw.data(), raw.size())) return keyed_;
  const LineDater before = dater_;
  // A line the pass's reader takes in parts is judged by its first part.
  if (raw.size() + 2 > platform::kReadBufferSize) {
    Stop(Here(start, before));
    return dater_.Date(TrimRight(raw));
  }
  std::string_view line = TrimRight(raw);
  Dated d = dater_.Date(line);
  if (dater_.Steps() != before.Steps()) {
    if (steps_.size() == kSteps) {
      Stop(Here(start, before));
      return d;
    }
    Before b{dater_.Steps(), Here(start, before), {}, nfound_};
    std::copy(found_, found_ + nfound_, b.Founds);
    steps_.push_back(b);
  }
  if (bare_following_) {
    if (d.Proper || d.Husky) {
      bare_following_ = false;  // the log has dates: the filters stay
    } else if (!Judge({d, line, line.size()}, filters_.DatesOff(), false).Traceless()) {
      bare_following_ = false;
      bare_stop_ = Here(start, before);
    }
  }
  if (d.Proper && filters_.MaxDays) {
    // The copy's dater counts the boundaries down from none.
    int segment = -dater_.YearsBack();
    if (segment != segment_) Slide(segment);
    uint8_t hit = traced_[d.Day] & pending_;
    for (int y = -1; hit; ++y) {
      if (!(hit & 1 << (y + 1))) continue;
      hit = static_cast<uint8_t>(hit & ~(1 << (y + 1)));
      pending_ = static_cast<uint8_t>(pending_ & ~(1 << (y + 1)));
      found_[nfound_++] = {segment + y, Here(start, before)};
    }
    // Until the next proper line of another date, neither the dater nor
    // the search can change: this date's traces are taken.
    key_.Set(line.data());
    keyed_ = d;
  } else if (!Judge({d, line, line.size()}, filters_, false).Traceless()) {
    Stop(Here(start, before));
  }
  ++lines_;
  return d;
}

PassStart PrefixFinder::Decide(const Shape& shape, uint64_t next) const {
  if (!on_) return {};
  // The first stretch out of order: what was found from its step on is of
  // a dater that took the step for a year.
  uint32_t first_out = 0;
  if (!shape.OutOfOrder.empty()) first_out = shape.OutOfOrder.front();
  else if (OpenIsOutOfOrder(shape, DayOfYear(today_.Month, today_.Day))) first_out = shape.Pending.Step;
  for (const Before& b : steps_) {
    if (b.Step != first_out) continue;
    PrefixFinder f = *this;
    f.steps_.clear();
    std::copy(b.Founds, b.Founds + b.Nfound, f.found_);
    f.nfound_ = b.Nfound;
    f.stopped_ = true;
    f.stop_ = b.At;
    return f.Decide(shape, next);
  }
  const Mark here{next, lines_, dater_};
  const Mark* m = stopped_ ? &stop_ : &here;
  if (filters_.GoOffFor(shape)) {
    m = bare_following_ ? &here : &bare_stop_;
  } else if (filters_.MaxDays) {
    const int years = LineDater(shape, today_).YearsBack();
    for (int i = 0; i < nfound_; ++i)
      if (found_[i].YearsBack == years) m = &found_[i].At;
  }
  return {m->Offset, m->Lines, m->Dater};
}

}  // namespace rules
