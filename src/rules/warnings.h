// How the pass warns of the lines it cannot date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rules {

// Warnings shown in one run; the rest are counted.
constexpr uint64_t kMaxWarnings = 100;
// The line as a warning shows it: at most 255 bytes, then "..." if longer.
std::string WarningText(std::string_view line);
std::string MoreWarningsText(uint64_t more);

}  // namespace rules
