#include "rules/rules.h"

namespace rules {

const std::array<uint8_t, 12> DaysBefore = {0,  31, 28, 31, 30, 31,
                                            30, 31, 31, 30, 31, 30};
const std::array<std::string_view, 12> MonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<char, 7> LevelTable = {'!', '+', '*', '-', '#', ':', ' '};

std::string_view TrimRight(std::string_view line) {
  size_t n = line.size();
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\0')) --n;
  return line.substr(0, n);
}

int16_t DayOfYear(int month, int day) {
  int sum = day;
  for (int m = 0; m < month && m < 12; ++m) sum += DaysBefore[m];
  return static_cast<int16_t>(sum);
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
  if (!ToInteger(text.substr(0, 2), day) || day < 0) return d;
  int month = 0;
  if (text.size() >= 6) {
    std::string_view name = text.substr(3, 3);
    for (int m = 0; m < 12; ++m)
      if (name == MonthNames[m]) month = m + 1;
  }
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
