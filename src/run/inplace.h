// A pass that rewrites the log over its own bytes, where the work file is a
// clone of them: the log's pages are read where they are, cached or not,
// instead of the clone's, which the disk would have to give. The clone is
// the crash copy; what writers append meanwhile lands after the old bytes
// and goes right after the pass's lines at the end.
#pragma once

#include <cstdint>

#include "run/state.h"

namespace run {

// Whether this run's pass can work in place.
bool MayCompact(const RunState& s);
// The log made ready for it; halts with 10, nothing changed, where an
// emptying would.
void CompactLog(RunState& s);

enum class InPlaceEnd {
  Cut,          // the log is the pass's lines and the writers' after them
  NotStanding,  // nothing says the pass's result stands: the log must go back
  NotWhole,     // the journal names the kept work file: the next run finishes it
};
// After the pass's lines are on disk: the writers' lines moved after them
// and the log cut there, its size then in `size`, the journal saying the
// log is whole. A failure is in IOErr and ErrName.
InPlaceEnd CutInPlace(RunState& s, uint64_t& size);

}  // namespace run
