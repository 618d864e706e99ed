// How the pass warns of the lines it cannot date.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace rules {

// Warnings shown in one run; the rest are counted.
constexpr uint64_t kMaxWarnings = 100;
// The line as a warning shows it: at most 255 bytes, then "..." if longer.
std::string WarningText(std::string_view line);
std::string MoreWarningsText(uint64_t more);
// What the level removed for severity characters that no level has: each
// character in double quotes, one that is not printable as \xNN.
std::string UnlevelledText(int level, uint64_t entries, const std::bitset<256>& characters);

}  // namespace rules
