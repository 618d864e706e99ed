// Feeds arbitrary argument lists to the command-line reader. The input is
// split at NUL bytes into arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "options/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) args.emplace_back();
    else args.back() += static_cast<char>(data[i]);
  }
  std::optional<options::Options> o = options::ParseOptions(args);
  // What an accepted command line promises the rest of the run.
  if (o) {
    if (o->LogName.empty() || o->LogName[0] != '/') std::abort();
    if (o->MaxDays && (*o->MaxDays < 1 || *o->MaxDays > 365)) std::abort();
    if (o->Level && (*o->Level < 0 || *o->Level > 6 || o->Filters().Levels.none())) std::abort();
    if (o->WorkName && (o->WorkName->empty() || (*o->WorkName)[0] != '/')) std::abort();
  }
  return 0;
}
