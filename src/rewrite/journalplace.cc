/*
 * Picks the state directory and turns a log's path into the journal's file name there. Both work
 * on strings alone and never touch the file system, so the caller passes in the environment's
 * values and has to create the directory itself.
 */
#include "rewrite/journalplace.h"

#include <cstdio>

#include "platform/system.h"

namespace rewrite {

namespace {

constexpr size_t kNameMax = 255;  // one directory entry
constexpr std::string_view kStateName = "logsieve";
constexpr std::string_view kRootStateDir = "/var/lib/logsieve";
constexpr std::string_view kHomeState = ".local/state";
constexpr std::string_view kJournalSuffix = ".logsieve";
// The longest suffix a journal's name takes while it is written.
constexpr std::string_view kLongestSuffix = ".logsieve.new";

// Absolute and cleaned, without a trailing separator; empty for a
// relative or empty value.
std::string Clean(std::string_view path) {
  if (path.empty() || path.front() != '/') return {};
  std::string p = platform::LexicalAbsolute(path, "/");
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string Below(std::string_view dir, std::string_view part) {
  std::string d = Clean(dir);
  // Without this stop an empty or relative base would become "/logsieve", a directory right under
  // the root.
  if (d.empty()) return d;
  return Clean(d + "/" + std::string(part));
}

}  // namespace

StateDirChoice ChooseStateDir(std::string_view state_directory, bool root,
                              std::string_view xdg_state_home, std::string_view home) {
  // A value that is set but relative ends the search with an empty path; it does not fall through
  // to the later choices.
  if (!state_directory.empty())
    return {Clean(state_directory.substr(0, state_directory.find(':'))), false};
  if (root) return {std::string(kRootStateDir), false};
  std::string xdg = Below(xdg_state_home, kStateName);
  if (!xdg.empty()) return {xdg, true};
  std::string h = Clean(home);
  if (h.empty()) return {};
  return {Below(h, std::string(kHomeState) + "/" + std::string(kStateName)), true};
}

bool StateJournalName(std::string_view log_path, std::string& name) {
  name.clear();
  if (log_path.size() < 2 || log_path.front() != '/') return false;
  std::string_view rest = log_path.substr(1);
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(rest[i]);
    if (c == '/') {
      // A literal "-" is escaped below, so a bare one in the name can only stand for a separator.
      name += '-';
    } else if (c == '-' || c == '\\' || c < 0x21 || c > 0x7e || (i == 0 && c == '.')) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      name += hex;
    } else {
      name += static_cast<char>(c);
    }
  }
  name += kJournalSuffix;
  // Measured with the longest suffix, so the temporary name fits too: 242 + 13 = 255.
  if (name.size() - kJournalSuffix.size() + kLongestSuffix.size() > kNameMax) {
    name.clear();
    return false;
  }
  return true;
}

}  // namespace rewrite
