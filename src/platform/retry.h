// The one retry of a system call that a signal interrupted.
#pragma once

#include <cerrno>

namespace platform {

// Calls `call` (a system call returning -1 on failure) again while it fails
// with EINTR: a break signal or the lease's SIGIO arriving meanwhile is no
// failure of the step.
template <class Call>
inline auto RetryOnSignal(Call call) {
  decltype(call()) r;
  do r = call();
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace platform
