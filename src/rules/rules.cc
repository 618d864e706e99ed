#include "rules/rules.h"

#include <algorithm>
#include <cstring>

#include "platform/linescan.h"
#include "platform/sizes.h"

namespace rules {

std::string_view TrimRight(std::string_view line) {
  size_t n = line.size();
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\0')) --n;
  return line.substr(0, n);
}

namespace {

// Days before month m (0..12), summed from DaysBefore at compile time, so
// no static initialiser of another file can see it unfilled.
constexpr std::array<int16_t, 13> kBefore = [] {
  std::array<int16_t, 13> d{};
  for (int m = 0; m < 12; ++m) d[m + 1] = static_cast<int16_t>(d[m] + DaysBefore[m]);
  return d;
}();

// Month 1..12 of an exact three-letter name, else 0.
inline __attribute__((always_inline)) int MonthNumber(std::string_view name) {
  if (name.size() != 3) return 0;
  auto u = [](char c) { return static_cast<uint32_t>(static_cast<unsigned char>(c)); };
  switch (u(name[0]) << 16 | u(name[1]) << 8 | u(name[2])) {
    case 'J' << 16 | 'a' << 8 | 'n': return 1;
    case 'F' << 16 | 'e' << 8 | 'b': return 2;
    case 'M' << 16 | 'a' << 8 | 'r': return 3;
    case 'A' << 16 | 'p' << 8 | 'r': return 4;
    case 'M' << 16 | 'a' << 8 | 'y': return 5;
    case 'J' << 16 | 'u' << 8 | 'n': return 6;
    case 'J' << 16 | 'u' << 8 | 'l': return 7;
    case 'A' << 16 | 'u' << 8 | 'g': return 8;
    case 'S' << 16 | 'e' << 8 | 'p': return 9;
    case 'O' << 16 | 'c' << 8 | 't': return 10;
    case 'N' << 16 | 'o' << 8 | 'v': return 11;
    case 'D' << 16 | 'e' << 8 | 'c': return 12;
    default: return 0;
  }
}

}  // namespace

int16_t DayOfYear(int month, int day) {
  int m = month < 0 ? 0 : month > 12 ? 12 : month;
  return static_cast<int16_t>(day + kBefore[m]);
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ToInteger(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint64_t v = 0;
  if (i < text.size() && text[i] == '$') {
    ++i;
    size_t digits = 0;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i, ++digits) {
      if (digits == 8) return false;  // more than 32 bits
      v = v * 16 + static_cast<uint64_t>(HexDigit(text[i]));
    }
    if (digits == 0 || i != text.size()) return false;
    // Eight digits fill all 32 bits and read as a signed value.
    int32_t s = static_cast<int32_t>(static_cast<uint32_t>(v));
    value = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(s)) : s;
    return true;
  }
  size_t start = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (v > 2147483647u) return false;
  }
  if (i == start || i != text.size()) return false;
  value = negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
  return true;
}

Date EntryDate(std::string_view text) {
  Date d;
  int32_t day;
  // Two digits, as the mailers write the day; anything else the long way.
  if (text.size() >= 2 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' &&
      text[1] <= '9')
    day = (text[0] - '0') * 10 + (text[1] - '0');
  else if (!ToInteger(text.substr(0, 2), day) || day < 0)
    return d;
  int month = text.size() >= 6 ? MonthNumber(text.substr(3, 3)) : 0;
  d.IsEntry = true;
  d.Day = DayOfYear(month, day);
  return d;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t DaysFromCivil(const Ymd& d) {
  int64_t y = d.Year - (d.Month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (d.Month + 9) % 12;  // March first
  int64_t doy = (153 * mp + 2) / 5 + d.Day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsValidDate(const Ymd& d) {
  if (d.Month < 1 || d.Month > 12 || d.Day < 1) return false;
  int len = d.Month == 2 ? (IsLeapYear(d.Year) ? 29 : 28) : 30 + ((d.Month + d.Month / 8) & 1);
  return d.Day <= len;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsWeekday(const char* n) {
  static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  for (std::string_view d : kDays)
    if (d == std::string_view(n, 3)) return true;
  return false;
}

}  // namespace

namespace {

// ProperDate, inlined into the copy's and the pass's loops.
inline __attribute__((always_inline)) bool ProperDay(std::string_view line, int16_t& day) {
  if (line.size() < 8) return false;
  int32_t d;
  if (IsDigit(line[2]) && IsDigit(line[3]))
    d = (line[2] - '0') * 10 + (line[3] - '0');
  else if (!ToInteger(line.substr(2, 2), d))
    return false;
  if (d < 1 || d > 31) return false;
  int month = MonthNumber(line.substr(5, 3));
  if (month == 0) return false;
  day = DayOfYear(month, d);
  return true;
}

// Ten dashes start a husky header; a "-" line of Bink has a blank next.
inline bool MayBeHeader(std::string_view line) {
  return line.size() >= 10 && line[0] == '-' && line[1] == '-';
}

}  // namespace

bool ProperDate(std::string_view line, int16_t& day) { return ProperDay(line, day); }

void HeaderMatch::Step(char c) {
  switch (state_) {
    case kDashes:
      if (c == '-') count_ = count_ < 10 ? static_cast<uint8_t>(count_ + 1) : count_;
      else state_ = c == ' ' && count_ >= 10 ? kBlanks1 : kFailed;
      break;
    case kBlanks1:
      if (c == ' ') break;
      state_ = kWeekday;
      count_ = 0;
      [[fallthrough]];
    case kWeekday:
      if (count_ == 3) {
        state_ = c == ' ' && IsWeekday(name_) ? kBlanks2 : kFailed;
        break;
      }
      name_[count_++] = c;
      break;
    case kBlanks2:
      if (c == ' ') break;
      if (!IsDigit(c)) {
        state_ = kFailed;
        break;
      }
      state_ = kDay;
      day_ = c - '0';
      count_ = 1;
      break;
    case kDay:
      if (IsDigit(c) && count_ < 2) {
        day_ = day_ * 10 + (c - '0');
        ++count_;
      } else if (c == ' ') {
        state_ = kMonth;
        count_ = 0;
      } else {
        state_ = kFailed;
      }
      break;
    case kMonth:
      name_[count_++] = c;
      if (count_ == 3) {
        month_ = MonthNumber(std::string_view(name_, 3));
        state_ = month_ ? kSpace : kFailed;
      }
      break;
    case kSpace:
      state_ = c == ' ' ? kYear : kFailed;
      count_ = 0;
      break;
    case kYear:
      if (IsDigit(c) && count_ < 4) {
        year_ = year_ * 10 + (c - '0');
        ++count_;
      } else {
        state_ = c == ',' && (count_ == 2 || count_ == 4) ? kDone : kFailed;
      }
      break;
    case kDone:
    case kFailed:
      break;
  }
}

bool HeaderMatch::Matched(Ymd& date) const {
  if (state_ != kDone) return false;
  int year = year_;
  if (count_ == 2) year += year >= 69 ? 1900 : 2000;
  Ymd d{year, month_, day_};
  if (!IsValidDate(d)) return false;
  date = d;
  return true;
}

bool HuskyHeader(std::string_view line, Ymd& date) {
  HeaderMatch m;
  for (size_t i = 0; i < line.size() && m.Wants(); ++i) m.Step(line[i]);
  return m.Matched(date);
}

bool HuskyTime(std::string_view line) {
  if (line.size() < 10) return false;
  char sep = line[4];
  return (sep == ':' || sep == '.') && line[7] == sep && IsDigit(line[2]) && IsDigit(line[3]) &&
         IsDigit(line[5]) && IsDigit(line[6]) && IsDigit(line[8]) && IsDigit(line[9]);
}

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

void LogShape::Take(const char* p, const char* e) {
  if (p == e) return;
  in_line_ = true;
  if (head_len_ < kHead) {
    size_t n = std::min(kHead - head_len_, static_cast<size_t>(e - p));
    std::memcpy(head_ + head_len_, p, n);
    head_len_ = static_cast<uint8_t>(head_len_ + n);
  }
  for (; p < e && header_.Wants(); ++p) header_.Step(*p);
}

void LogShape::EndLine(Shape& shape, const char* head, size_t len, const HeaderMatch& header) {
  int16_t d;
  if (ProperDate(std::string_view(head, len), d)) {
    if (shape.AnyProper && IsYearBoundary(shape.LastDay, d)) ++shape.Boundaries;
    shape.AnyProper = true;
    shape.LastDay = d;
  }
  Ymd y;
  if (header.Matched(y)) shape.AnyHeader = true;
}

void LogShape::Line(const char* p, size_t len) {
  int16_t d;
  if (len >= kHead && have_key_ && DateKey(p) == key_) return;  // the last line's date
  if (len >= kHead && ProperDay(std::string_view(p, kHead), d)) {
    if (shape_.AnyProper && IsYearBoundary(shape_.LastDay, d)) ++shape_.Boundaries;
    shape_.AnyProper = true;
    shape_.LastDay = d;
    key_ = DateKey(p);
    have_key_ = true;
    return;
  }
  Ymd y;
  if (!shape_.AnyHeader && MayBeHeader(std::string_view(p, len)) &&
      HuskyHeader(std::string_view(p, len), y))
    shape_.AnyHeader = true;
}

void LogShape::Follow(const char* p, size_t len, uint64_t start) {
  Dated d = prefix_.Line(std::string_view(p, len), start);
  // The pass's dater has judged the line: the shape learns from its date.
  if (d.Proper) {
    if (shape_.AnyProper && IsYearBoundary(shape_.LastDay, d.Day)) ++shape_.Boundaries;
    shape_.AnyProper = true;
    shape_.LastDay = d.Day;
    key_ = DateKey(p);
    have_key_ = true;
  } else if (d.Husky) {
    shape_.AnyHeader = true;  // a header, or a husky line after one
  }
}

void LogShape::Feed(const char* p, size_t n) {
  const char* const base = p;
  const uint64_t at = fed_;
  fed_ += n;
  const char* end = p + n;
  if (skip_lf_ && p < end) {
    skip_lf_ = false;
    bool lf = *p == '\n';
    if (lf) next_ = at + 1, ++p;
    if (first_cr_) first_ = lf ? FirstEnd::CrLf : FirstEnd::Cr;
    first_cr_ = false;
  }
  // Lines end where the pass's reader ends them, found by the same search.
  const char* line = p;
  platform::LineEnds ends(end);
  for (const char* e; (e = ends.Next(line)) != end;) {
    if (in_line_) {
      Take(line, e);
      EndLine(shape_, head_, head_len_, header_);
      have_key_ = false;  // the last proper line may be this one
      head_len_ = 0;
      header_ = HeaderMatch();
      in_line_ = false;
      if (prefix_.Following()) prefix_.Unseen(next_);
    } else if (prefix_.Following()) {
      const size_t len = static_cast<size_t>(e - line);
      // The usual line has the last one's date: the shape stays as it is.
      if (!prefix_.Repeats(line, len)) Follow(line, len, at + static_cast<uint64_t>(line - base));
    } else {
      Line(line, static_cast<size_t>(e - line));
    }
    line = e + 1;
    FirstEnd kind = FirstEnd::Lf;
    if (*e == '\r') {
      if (line == end) {
        skip_lf_ = true;
        next_ = fed_;
        if (first_ == FirstEnd::None && !first_cr_) first_cr_ = true;
        return;
      }
      kind = FirstEnd::Cr;
      if (*line == '\n') ++line, kind = FirstEnd::CrLf;
    }
    if (first_ == FirstEnd::None && !first_cr_) first_ = kind;
    next_ = at + static_cast<uint64_t>(line - base);
  }
  Take(line, end);  // unfinished: its first bytes wait for the rest
}

FirstEnd LogShape::FirstLineEnd() const {
  return first_cr_ ? FirstEnd::Cr : first_;  // a CR that ended the input stands alone
}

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
    have_key_ = true;
    key_ = DateKey(line.data());
    keyed_ = d;
  } else if (!Judge({d, line, line.size()}, filters_, false).Traceless()) {
    Stop(Here(start, before));
  }
  ++lines_;
  return d;
}

PassStart PrefixFinder::Decide(const Shape& shape, uint64_t next) const {
  if (!on_) return {};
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

Shape LogShape::Learned() const {
  Shape s = shape_;
  if (in_line_) EndLine(s, head_, head_len_, header_);
  return s;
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
  have_key_ = false;  // the boundaries left have changed
}

Dated LineDater::DateAnew(std::string_view line) {
  // Proper dates first: the most lines by far, and never a husky line.
  int16_t day;
  if (ProperDay(line, day)) {
    // The boundary before this line is no longer after it.
    if (have_prev_ && IsYearBoundary(prev_, day)) --boundaries_left_;
    have_prev_ = true;
    prev_ = day;
    keyed_ = {true, false, true, day, ProperAge(day, today_, last_back_ + boundaries_left_)};
    key_ = DateKey(line.data());
    have_key_ = true;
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

std::string WarningText(std::string_view line) {
  constexpr size_t kShown = 255;
  if (line.size() <= kShown) return std::string(line);
  std::string out;
  out.reserve(kShown + 3);
  out.append(line.data(), kShown).append("...", 3);
  return out;
}

std::string MoreWarningsText(uint64_t more) {
  return "... and " + std::to_string(more) + " more unrecognised " +
         (more == 1 ? "entry." : "entries.");
}

}  // namespace rules
