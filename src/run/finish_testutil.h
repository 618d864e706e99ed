#pragma once

// What the exit handler's unit tests share: the closing lines they look for
// and the log they run on.

#include <regex>
#include <string>

#include "testutil.h"

namespace finishtest {

// The closing line, with any run time.
inline const std::regex kWithout("\nlogsieve finished without errors\\.  Execution time: +[0-9]+\\.[0-9] sec\\.\n");
inline const std::regex kWith("\nlogsieve finished with errors\\.  Execution time: +[0-9]+\\.[0-9] sec\\.\n");

inline std::string BigLog(int lines) {
  std::string d;
  for (int i = 0; i < lines; ++i)
    d += "+ " + testutil::DateText(1) + " 10:00:00 BINK line " + std::to_string(i) + "\t\r\n";
  return d;
}

}  // namespace finishtest
