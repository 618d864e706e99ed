// Run preparation: the log checked, copied and emptied for the pass.
#pragma once

#include "run/state.h"

void Setup(RunState& s);
