// The error table and the error block printed after a failed run.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/console.h"

namespace report {
struct ErrorText {
  std::string_view Title;
  std::string_view Explanation;  // CR LF between lines; empty for none
};

// The table's row for `code`; the last row for a code that is not listed.
ErrorText LookUpError(int code);

// `sys` is the errno behind the failure, 0 when it came from no system call.
void ReportError(platform::Console& con, int code, std::string_view file_name,
                 int sys = 0);
void ShowError(platform::Console& con, int code, std::string_view file_name,
               std::string_view title, std::string_view explanation, int sys = 0);

}  // namespace report
