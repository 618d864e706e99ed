// The end of every run: files made safe, the closing line, the error report.
#pragma once

#include <string>

#include "driver/runstate.h"

// Run time from two clock readings; a negative span passed midnight.
double ElapsedTime(double start, double end);
// One decimal, right-aligned in a field of at least three.
std::string FormatElapsed(double seconds);

// "Kept K of N lines." after a finished pass.
void ShowSummary(RunState& s);

void ExitHandler(RunState& s);
