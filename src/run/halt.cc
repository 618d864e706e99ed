/*
 * Ends a run by exception, with its state filled in first.
 */
#include "run/halt.h"

#include "platform/system.h"

namespace run {
void Halt(RunState& s, int code) {
  s.ExitCode = code;
  throw Halted{code};
}

void CheckBreak(RunState& s) {
  if (platform::BreakRequested()) Halt(s, kBreakExit);
}

void FailStep(RunState& s, const platform::Outcome& o, const std::string& name) {
  // Outcome and name go in first: Halt never returns.
  TakeOutcome(s, o);
  s.ErrName = name;
  Halt(s, kStepFailedExit);
}

}  // namespace run
