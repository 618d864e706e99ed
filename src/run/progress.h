// The line a terminal shows while a long copy or pass runs.
#pragma once

#include <cstdint>

#include "run/state.h"

namespace run {

enum class Phase : uint8_t { Copy, Pass };

// While it lives, the stop check StopOrShow shows how far `phase` is of
// `total` bytes, on standard error when that is a terminal, once the run
// has taken about a second; gone, the clock stops and the line is erased.
// Elsewhere (a pipe, a file, cron) it does nothing at all.
class ProgressLine {
 public:
  ProgressLine(RunState& s, Phase phase, uint64_t total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  RunState& s_;
  bool on_ = false;
};

// The copies' and the pass's stop check: a break asked for; on a tick of
// the progress clock it shows the line first.
bool StopOrShow();

}  // namespace run
