// Run preparation: the log checked, copied and emptied for the pass.
#pragma once

#include "driver/runstate.h"

// Seconds for measuring the run time.
double Seconds();

void Setup(RunState& s);
