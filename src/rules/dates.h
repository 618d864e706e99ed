// What a log line's first columns say about its date: the day-of-year of
// the mailers' "DD Mon" columns, the calendar, and the husky tools'
// header and time. Pure functions over their arguments.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rules {

inline constexpr std::array<uint8_t, 12> DaysBefore = {0,  31, 28, 31, 30, 31,
                                                       30, 31, 31, 30, 31, 30};

// Drops trailing blanks and NULs.
std::string_view TrimRight(std::string_view line);

// Signed 32-bit conversion: leading blanks, optional sign, decimal digits or
// "$" and hexadecimal digits, nothing after them. Shared by the dates of the
// log and the numbers of the command line.
bool ToInteger(std::string_view text, int32_t& value);

namespace detail {

// Days before month m (0..12), summed from DaysBefore at compile time, so
// no static initialiser of another file can see it unfilled.
inline constexpr std::array<int16_t, 13> kBefore = [] {
  std::array<int16_t, 13> d{};
  for (int m = 0; m < 12; ++m) d[m + 1] = static_cast<int16_t>(d[m] + DaysBefore[m]);
  return d;
}();

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace detail

// Inline, as what follows: the copy's and the pass's loops date every line.
inline int16_t DayOfYear(int month, int day) {
  int m = month < 0 ? 0 : month > 12 ? 12 : month;
  return static_cast<int16_t>(day + detail::kBefore[m]);
}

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

struct Date {
  bool IsEntry = false;
  int16_t Day = 0;
};

// `text` is the line from column 3 on, at most six characters.
Date EntryDate(std::string_view text);

// The date text of a line: columns 3 to 8, fewer when the line is shorter.
inline std::string_view DateText(std::string_view line) {
  return line.size() > 2 ? line.substr(2, 6) : std::string_view();
}

// Columns 3 to 4 convert to a day of 1 to 31 and columns 6 to 8 are a month
// name exactly; `day` receives the day number.
inline __attribute__((always_inline)) bool ProperDate(std::string_view line, int16_t& day) {
  if (line.size() < 8) return false;
  int32_t d;
  if (detail::IsDigit(line[2]) && detail::IsDigit(line[3]))
    d = (line[2] - '0') * 10 + (line[3] - '0');
  else if (!ToInteger(line.substr(2, 2), d))
    return false;
  if (d < 1 || d > 31) return false;
  int month = MonthNumber(line.substr(5, 3));
  if (month == 0) return false;
  day = DayOfYear(month, d);
  return true;
}

// Columns 3 to 8 of a line of at least eight bytes, the only ones that
// make a proper date: a line with the same key as the last properly dated
// one has its date, which most lines of a log share with the line before.
inline uint64_t DateKey(const char* line) {
  uint64_t k;
  __builtin_memcpy(&k, line, sizeof k);
  if constexpr (std::endian::native == std::endian::little) return k >> 16;
  else return k << 16;
}

// The DateKey of the last properly dated line, while a line with that key
// is known to change nothing. Each reader of the lines keeps its own and
// forgets it on its own events.
class LastDateKey {
 public:
  bool Matches(const char* line, size_t len) const {
    // A "-" after the month brings a year, which the key does not hold.
    return len >= sizeof(uint64_t) && DateKey(line) == key_ && (len == 8 || line[8] != '-');
  }
  void Set(const char* line) { key_ = DateKey(line); }
  void Forget() { key_ = kNone; }

 private:
  // A DateKey has two bytes of zeros, so no line matches this one.
  static constexpr uint64_t kNone = ~uint64_t{0};
  uint64_t key_ = kNone;
};

// A calendar date with its year.
struct Ymd {
  int Year = 0, Month = 0, Day = 0;
};

bool IsLeapYear(int year);
// Days since 1 January 1970 (negative before).
int64_t DaysFromCivil(const Ymd& d);
// Whether the date exists in the Gregorian calendar.
bool IsValidDate(const Ymd& d);

// The year of two digits in the century nearest to `today_year`.
int NearestCentury(int two_digits, int today_year);
// The year after a proper date, "24-Dec-2026" or "22-Dec-26": columns 9
// on are "-" and four or two digits, then a blank or the line's end. Two
// digits are read with NearestCentury, or left as written when
// `today_year` is 0. False, and no year, when the date does not exist in it.
bool YearInLine(std::string_view line, int today_year, Ymd& date);

// The line that starts a program run of the husky tools,
// "----------  Tue 22 Dec 2026, hpt/lnx 1.9.0" or, older,
// "----------  Fri  8 May 98, hpt v0.19", and of FMail and the
// FrontDoor-style tossers, "----------  Thu 2026-12-24, FMail ...".
// Matched one byte at a time, so that the copy can match it on lines that
// span its blocks.
class HeaderMatch {
 public:
  // False once the bytes so far cannot begin a header, or once one is
  // complete; no more bytes are needed then.
  bool Wants() const { return state_ != kFailed && state_ != kDone; }
  void Step(char c);
  // A complete header with a date that exists.
  bool Matched(Ymd& date) const;

 private:
  enum State : uint8_t { kDashes, kBlanks1, kWeekday, kBlanks2, kDay, kMonth, kSpace, kYear,
                         kIsoMonth, kIsoDay, kDone, kFailed };
  State state_ = kDashes;
  uint8_t count_ = 0;  // dashes (capped), or characters of the current field
  char name_[3] = {};
  int day_ = 0, month_ = 0, year_ = 0;
};

// Ten dashes start a husky header; a "-" line of Bink has a blank next.
inline bool MayBeHeader(std::string_view line) {
  return line.size() >= 10 && line[0] == '-' && line[1] == '-';
}
bool HuskyHeader(std::string_view line, Ymd& date);
// Columns 3 to 10 are a time: two digits, ":" or ".", two digits, the same
// separator, two digits; or, as FMail writes its hour, a blank or a digit,
// a digit, ":", two digits, ":", two digits. `seconds` receives the time
// of day. Such a line is never dated by its hour as a day.
bool RunTime(std::string_view line, int& seconds);

}  // namespace rules
