// The filtering pass: each line of the work file judged, the kept ones
// written over the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "run/state.h"
#include "rules/rules.h"

// The pass's working values.
struct PassState {
  std::string_view Line;  // the current line, trimmed
  size_t LineLen = 0;
  int16_t EntryDay = 0;
  bool IsEntry = false;
  bool Keep = false;
  bool PrevEmpty = false;  // the last line written was empty
  rules::LineDater Dater;  // dates the lines in order
  uint64_t Warnings = 0;   // undated lines met after the cut
};

// The line end that written lines get: the log's own convention.
std::string_view OutputEol(const RunState& s);

// Judges p.Line and sets p.Keep; warns about undated lines.
void JudgeLine(RunState& s, PassState& p);

// Sets the pass up to start where the copy found it may: after the lines
// it would drop without a trace, with the state it would have there.
// Halts with 10 when the work file cannot be positioned.
void StartPass(RunState& s, PassState& p);

// Reads InFile to its end, writing the kept lines to OutFile; halts with 10
// on a failed read or write and with 255 on a break.
void FilterPass(RunState& s, PassState& p);
