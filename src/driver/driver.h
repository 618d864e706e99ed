// Entry point, Halt and the filtering pass.
#pragma once

#include "driver/runstate.h"

// Exit codes beyond the DOS program's own.
constexpr int kInternalFailure = 70;
constexpr int kBreakExit = 255;

// Thrown by Halt once the exit handler has run; caught by the entry point,
// so tests can run a whole run inside their own process.
struct Halted {
  int Code;
};

// Ends the run: runs the installed exit handler exactly once, then unwinds
// to the entry point with `code`.
[[noreturn]] void Halt(RunState& s, int code);

// Ends the run with 255 when a break signal arrived. A safe point: called
// between lines, blocks and steps, never inside a write.
void CheckBreak(RunState& s);

// Records a failed file step and halts with 10.
[[noreturn]] void FailStep(RunState& s, const platform::Outcome& o,
                           const std::string& name);

// The line end that written lines get: the log's own convention.
std::string_view OutputEol(const RunState& s);

// Judges one trimmed line and sets Keep; warns about undated lines.
void JudgeLine(RunState& s);

void FilterPass(RunState& s);

// The whole run; returns the exit code.
int RunProgram(RunState& s);
