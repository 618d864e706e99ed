/*
 * Reads the date and time columns of log lines and converts them to day numbers, calendar dates
 * and seconds of the day. Short numeric fields that are not two plain digits go through ToInteger,
 * and a date that carries a year must pass IsValidDate. A run header is matched by HeaderMatch:
 * Step moves the state on byte by byte, and Matched then builds the date from the collected
 * fields. Output parameters are written only on success, so a caller must test the returned bool
 * first.
 */
#include "rules/dates.h"

#include <cstdlib>

namespace rules {

using detail::IsDigit;

std::string_view TrimRight(std::string_view line) {
  size_t n = line.size();
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\0')) --n;
  return line.substr(0, n);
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
      // Leading zeros count too, so a ninth digit is refused even in "$000000001".
      if (digits == 8) return false;  // more than 32 bits
      v = v * 16 + static_cast<uint64_t>(HexDigit(text[i]));
    }
    if (digits == 0 || i != text.size()) return false;
    // Eight digits fill all 32 bits and read as a signed value.
    int32_t s = static_cast<int32_t>(static_cast<uint32_t>(v));
    // Unsigned negation wraps, so "-$80000000" gives -2147483648 without signed overflow.
    value = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(s)) : s;
    return true;
  }
  size_t start = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    // Testing after each digit keeps v from overflowing. The sign is not considered yet, so
    // "-2147483648" is refused as well.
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
  // A short or unknown month gives 0, for which DayOfYear adds nothing: "05 xyz" is day 5, while
  // "99 Dec" is 99 + 334 = 433.
  int month = text.size() >= 6 ? MonthNumber(text.substr(3, 3)) : 0;
  d.IsEntry = true;
  d.Day = DayOfYear(month, day);
  return d;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Counts in 400-year eras of 146097 days, with years that begin in March so that a leap day comes
// last. For 1 January 1970, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 -
// 719468 is 0.
int64_t DaysFromCivil(const Ymd& d) {
  int64_t y = d.Year - (d.Month <= 2 ? 1 : 0);
  // Division truncates towards zero, so negative years are shifted by 399 to round down and keep
  // yoe within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (d.Month + 9) % 12;  // March first
  int64_t doy = (153 * mp + 2) / 5 + d.Day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsValidDate(const Ymd& d) {
  if (d.Month < 1 || d.Month > 12 || d.Day < 1) return false;
  // Adding Month / 8 flips the odd-even pattern from August on: July gives 7 and August 9, both
  // odd, so 31 days; September gives 10, so 30.
  int len = d.Month == 2 ? (IsLeapYear(d.Year) ? 29 : 28) : 30 + ((d.Month + d.Month / 8) & 1);
  return d.Day <= len;
}

namespace {

bool IsWeekday(const char* n) {
  static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  for (std::string_view d : kDays)
    if (d == std::string_view(n, 3)) return true;
  return false;
}

}  // namespace

void HeaderMatch::Step(char c) {
  switch (state_) {
    case kDashes:
      // The cap lets a longer run of dashes still match without overflowing the counter.
      if (c == '-') count_ = count_ < 10 ? static_cast<uint8_t>(count_ + 1) : count_;
      else state_ = c == ' ' && count_ >= 10 ? kBlanks1 : kFailed;
      break;
    case kBlanks1:
      if (c == ' ') break;
      state_ = kWeekday;
      count_ = 0;
      [[fallthrough]];
    case kWeekday:
      // Checked before storing, so a fourth byte never lands outside name_.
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
      // Up to four digits are taken because only the byte after them tells a day from a year; a
      // blank accepts at most two.
      if (IsDigit(c) && count_ < 4) {
        day_ = day_ * 10 + (c - '0');
        ++count_;
      } else if (c == '-' && count_ == 4) {
        // "2026-12-24": what was read is the year.
        year_ = day_;
        day_ = 0;
        state_ = kIsoMonth;
        count_ = 0;
      } else if (c == ' ' && count_ <= 2) {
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
        // count_ stays at 2 or 4 for Matched, which needs it to tell "98" from a full year.
        state_ = c == ',' && (count_ == 2 || count_ == 4) ? kDone : kFailed;
      }
      break;
    case kIsoMonth:
      if (IsDigit(c) && count_ < 2) {
        month_ = month_ * 10 + (c - '0');
        ++count_;
      } else {
        state_ = c == '-' && count_ == 2 ? kIsoDay : kFailed;
        count_ = 0;
      }
      break;
    case kIsoDay:
      if (IsDigit(c) && count_ < 2) {
        day_ = day_ * 10 + (c - '0');
        ++count_;
      } else {
        state_ = (c == ',' || c == ' ') && count_ == 2 ? kDone : kFailed;
        count_ = 4;  // the year had four digits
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
  // Two digits from 69 to 99 are 1969 to 1999, and 00 to 68 are 2000 to 2068.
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

bool RunTime(std::string_view line, int& seconds) {
  if (line.size() < 10) return false;
  char sep = line[4];
  // The husky tools' "07:25:16" or "07.25.16"; FMail's " 7:25:16".
  bool hour = IsDigit(line[3]) && (IsDigit(line[2]) || (line[2] == ' ' && sep == ':'));
  if (!hour || (sep != ':' && sep != '.') || line[7] != sep || !IsDigit(line[5]) ||
      !IsDigit(line[6]) || !IsDigit(line[8]) || !IsDigit(line[9]))
    return false;
  // Only the hour can start with a blank, which counts as zero: " 3:05:07" is (3 * 60 + 5) * 60 +
  // 7 = 11107.
  auto two = [&](size_t i) { return (line[i] == ' ' ? 0 : line[i] - '0') * 10 + (line[i + 1] - '0'); };
  seconds = (two(2) * 60 + two(5)) * 60 + two(8);
  return true;
}

int NearestCentury(int two_digits, int today_year) {
  constexpr int kCentury = 100;
  int base = today_year - today_year % kCentury;
  int best = base + two_digits;
  // For 99 in 2000 the candidates are 2099, 1999 and 2199, and 1999 wins. The strict comparison
  // leaves a tie in today's century: 50 in 2000 is 2050.
  for (int c : {base - kCentury, base + kCentury})
    if (std::abs(c + two_digits - today_year) < std::abs(best - today_year)) best = c + two_digits;
  return best;
}

bool YearInLine(std::string_view line, int today_year, Ymd& date) {
  if (line.size() < 11 || line[8] != '-') return false;
  size_t n = 0;
  int year = 0;
  // Reading goes on to a fifth digit so that "20261" is refused below instead of passing as 2026.
  for (size_t i = 9; i < line.size() && IsDigit(line[i]) && n < 5; ++i, ++n)
    year = year * 10 + (line[i] - '0');
  if (n != 2 && n != 4) return false;
  if (9 + n < line.size() && line[9 + n] != ' ') return false;
  if (n == 2 && today_year != 0) year = NearestCentury(year, today_year);
  int16_t doy;
  if (!ProperDate(line, doy)) return false;
  int32_t day;
  // The day is read again because doy has the month mixed in and ignores leap years.
  if (!ToInteger(line.substr(2, 2), day)) return false;
  Ymd d{year, MonthNumber(line.substr(5, 3)), day};
  if (!IsValidDate(d)) return false;
  date = d;
  return true;
}

}  // namespace rules
