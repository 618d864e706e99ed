// What the concurrency tests share: the options and a log large enough
// that a run takes many system calls.
#pragma once

#include <string>
#include <vector>

#include "safetyutil.h"

namespace concurrency {

const std::vector<std::string> kOpts = {"-d14", "-0"};

// About 2 MiB: old entries at the top, then recent ones with empty lines.
inline std::string LargeLog() {
  std::string log = safety::Lines(8000, 40, "\r\n", "old");
  for (int i = 0; i < 16; ++i) log += safety::Lines(1500, 0, "\r\n", "kept") + "\r\n\r\n";
  return log;
}

}  // namespace concurrency
