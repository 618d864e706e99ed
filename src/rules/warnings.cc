#include "rules/warnings.h"

namespace rules {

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
