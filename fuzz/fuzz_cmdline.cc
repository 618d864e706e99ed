// Feeds arbitrary argument lists to the command-line reader. The input is
// split at NUL bytes into arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "options/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) args.emplace_back();
    else args.back() += static_cast<char>(data[i]);
  }
  RunState s;
  bool ok = ParseOptions(s, args);
  // What an accepted command line promises the rest of the run.
  if (ok) {
    if (s.LogName.empty() || s.LogName[0] != '/') std::abort();
    if (s.AgeFilter && (s.MaxDays < 1 || s.MaxDays > 365)) std::abort();
    if (s.LevelFilter && (s.Level < 0 || s.Level > 6 || s.LevelSet.none())) std::abort();
    if (s.WorkGiven && (s.WorkName.empty() || s.WorkName[0] != '/')) std::abort();
  }
  return 0;
}
