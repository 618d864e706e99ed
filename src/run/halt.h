// Ending the run: the exit codes, Halt and the checks that call it. Halt
// only throws; RunProgram catches it and runs the exit handler.
#pragma once

#include <string>

#include "run/state.h"
#include "platform/outcome.h"

namespace run {
// Exit codes: 0 for a finished pass, 1 for a refused command line
// (options::kUsageExit), 10 for a failed file step, and those beyond the
// DOS program's own.
constexpr int kCleanExit = 0;
constexpr int kStepFailedExit = 10;
constexpr int kInternalFailure = 70;
constexpr int kBreakExit = 255;

// Thrown by Halt, caught by RunProgram, so that tests can run a whole run
// inside their own process.
struct Halted {
  int Code;
};

// Ends the run with `code`, recorded in ExitCode.
[[noreturn]] void Halt(RunState& s, int code);

// Ends the run with kBreakExit when a break signal arrived. A safe point: called
// between lines and steps, never inside a write.
void CheckBreak(RunState& s);

// A refusal of the run's own (5), with no system error behind it.
constexpr platform::Outcome kRefused{platform::kAccessDenied, 0};

// Records a failed file step and halts with kStepFailedExit.
[[noreturn]] void FailStep(RunState& s, const platform::Outcome& o,
                           const std::string& name);

}  // namespace run
