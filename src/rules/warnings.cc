/*
 * Builds the wording of warnings as plain strings: an unrecognised line cut to length, a count of
 * further entries, and a summary of entries removed for their severity character; the functions
 * share no state.
 */
#include "rules/warnings.h"

#include <cstdio>
#include <vector>

namespace rules {

// Up to 255 bytes pass unchanged; a 256-byte line becomes 258, its first 255 and the dots.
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

std::string UnlevelledText(int level, uint64_t entries, const std::bitset<256>& characters) {
  constexpr int kFirstPrintable = 32, kLastPrintable = 126;
  std::vector<std::string> shown;
  for (int c = 0; c < 256; ++c) {
    if (!characters.test(static_cast<size_t>(c))) continue;
    // The longest form, "\xFF" with its quotes, takes six characters and the NUL.
    char b[8];
    if (c >= kFirstPrintable && c <= kLastPrintable) std::snprintf(b, sizeof b, "\"%c\"", c);
    else std::snprintf(b, sizeof b, "\"\\x%02X\"", c);
    shown.push_back(b);
  }
  std::string list;
  for (size_t i = 0; i < shown.size(); ++i) {
    // Three characters read "A", "B" and "C"; two get only the "and".
    if (i > 0) list += i + 1 == shown.size() ? " and " : ", ";
    list += shown[i];
  }
  return "-l" + std::to_string(level) + " removed " + std::to_string(entries) +
         (entries == 1 ? " entry" : " entries") + " with the severity character" +
         (shown.size() == 1 ? " " : "s ") + list + ", which no level accepts.";
}

}  // namespace rules
