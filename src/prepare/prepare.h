// Run preparation: the log checked, copied and emptied for the pass.
#pragma once

#include "driver/runstate.h"

void Setup(RunState& s);
