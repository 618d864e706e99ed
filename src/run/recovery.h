// After a crash: the next run's recovery from the journal an interrupted
// run left. The journal's own checks live in rewrite/journal.h, the steps
// that write it in run/journaling.h.
#pragma once

#include "run/state.h"

namespace run {

// First thing under the lock: settles a journal an interrupted run left,
// the one the log's mark names or the one beside the log's resolved path.
// Finishes the interrupted job, puts the copy back, or halts with 10
// naming what it found when nothing can be settled safely.
void RecoverInterrupted(RunState& s);

}  // namespace run
