// The whole run: preparation and the pass, then the exit handler once.
#pragma once

#include "run/state.h"

namespace run {
// The pass over the work file into the emptied log, from where the copy
// found it may start; halts with 10 on a failed read or write and with 255
// on a break.
void RunPass(RunState& s);

// Returns the exit code.
int RunProgram(RunState& s);

}  // namespace run
