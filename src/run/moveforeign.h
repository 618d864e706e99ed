// Lines other programs appended among the pass's writes, once the pass is
// done: moved after the run's own, in their order.
#pragma once

#include "run/state.h"

namespace run {

enum class Moved {
  Done,      // nothing to move, or moved
  NotMoved,  // left where they landed; the log is whole
  NotWhole,  // the move failed halfway: the journal names the kept work file
};

// The stretch of the log from the first of them to the end of the pass's
// last write is saved into the work file as it must become, the journal
// says so, and it is written over the log in place: the log keeps its
// length, and what writers append meanwhile lands after the stretch.
Moved MoveForeign(RunState& s);

}  // namespace run
