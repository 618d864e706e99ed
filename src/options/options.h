// Banner, command line and usage text: argv made into one Options value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "rules/filters.h"

namespace options {

// What the command line asks for. Names are absolute, as ExpandPath makes
// them.
struct Options {
  std::string LogName;                  // -f
  std::optional<std::string> WorkName;  // -t; the default work file when empty
  std::optional<int16_t> MaxDays;       // -d, 1 to 365
  std::optional<int16_t> Level;         // -l, 0 to 6
  bool RemoveEmpty = false;             // -0
  bool Preview = false;                 // -n: judge the lines, change nothing
  std::optional<std::string> Archive;   // -a: where the removed lines go

  rules::Filters Filters() const { return rules::Filters::Make(MaxDays, Level, RemoveEmpty); }
};

// The exit status of a refused command line.
inline constexpr int kUsageExit = 1;

// The program's name as the banner shows it, from argv[0] (empty when
// there is none).
std::string ProgramName(const std::vector<std::string>& argv);
void ShowBanner(platform::Console& con, std::string_view prog_name);
void ShowUsage(platform::Console& con);

// Reads the arguments (without argv[0]); empty when refused.
std::optional<Options> ParseOptions(const std::vector<std::string>& args);
// The same from the whole argv; a refused one has shown the usage text,
// and the run ends with kUsageExit.
std::optional<Options> ReadCommandLine(const std::vector<std::string>& argv,
                                       platform::Console& con);

}  // namespace options
