#include "rules/rules.h"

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
int MonthNumber(std::string_view name) {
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

bool IsRecent(int16_t entry_day, int16_t today, int16_t max_days) {
  int age = today - entry_day;
  // Same day and month as today counts as today, not a year ago.
  if (age < 0) age += 365;
  return age <= max_days;
}

LevelSetT BuildLevelSet(int level) {
  LevelSetT set;
  set.set(static_cast<unsigned char>(LevelTable[0]));
  for (int l = 1; l <= level && l < 7; ++l)
    set.set(static_cast<unsigned char>(LevelTable[l]));
  return set;
}

}  // namespace rules
