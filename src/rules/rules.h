// The rules by which a log line is trimmed, dated, aged and admitted by the
// severity filter. Pure functions over their arguments.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>

namespace rules {

using LevelSetT = std::bitset<256>;

inline constexpr std::array<uint8_t, 12> DaysBefore = {0,  31, 28, 31, 30, 31,
                                                       30, 31, 31, 30, 31, 30};
inline constexpr std::array<std::string_view, 12> MonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Severity characters of levels 0 to 6, one each.
inline constexpr std::array<char, 7> LevelTable = {'!', '+', '*', '-', '#', ':', ' '};

// Drops trailing blanks and NULs.
std::string_view TrimRight(std::string_view line);

int16_t DayOfYear(int month, int day);

// Signed 32-bit conversion: leading blanks, optional sign, decimal digits or
// "$" and hexadecimal digits, nothing after them. Shared by the dates of the
// log and the numbers of the command line.
bool ToInteger(std::string_view text, int32_t& value);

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

bool IsRecent(int16_t entry_day, int16_t today, int16_t max_days);

LevelSetT BuildLevelSet(int level);

}  // namespace rules
