// The whole run: preparation and the pass, then the exit handler once.
#pragma once

#include "run/state.h"

// Returns the exit code.
int RunProgram(RunState& s);
