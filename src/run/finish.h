// The end of every run: files made safe, the run summary, the closing line
// and the error report.
#pragma once

#include <string>

#include "run/state.h"

namespace run {
// Run time from two clock readings; a negative span passed midnight.
double ElapsedTime(double start, double end);
// One decimal, right-aligned in a field of at least three.
std::string FormatElapsed(double seconds);

// "Kept K of N lines (k of n bytes)." after a finished pass whose log was
// closed; a preview says what would go, and -a how many lines it archived.
void ShowSummary(RunState& s);

// Records an internal failure: code 70, and what it was (the first one).
void NoteFault(RunState& s, const char* what) noexcept;

// Closes the log after a finished pass, or puts the work file back over it
// after an early end; then the summary, the closing line and any report.
// Run once, by RunProgram. A failure inside it keeps the work file once
// the log has been emptied, names it, and ends with 70. Returns the exit
// code.
int ExitHandler(RunState& s) noexcept;

}  // namespace run
