// Run preparation: the log checked, copied and emptied for the pass.
#pragma once

#include "run/state.h"

namespace run {
void Setup(RunState& s);

}  // namespace run
