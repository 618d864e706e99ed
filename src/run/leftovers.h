// Work files that earlier runs left in the work file's place, named by no
// journal: said once, so that the copy of a log they may hold is not lost
// to a cleaner of that place unseen.
#pragma once

#include <string>

#include "run/state.h"

namespace run {

// Once the work file is made: the files of the work files' naming in its
// directory, the run's user's, changed before this run began, held by no
// run and named by no journal in the state directory or beside the log,
// with their sizes and ages, on standard error. They are left as they are.
void TellLeftovers(RunState& s);

// "3 days", "5 hours", "2 minutes": how long ago `then` was at `now`.
std::string AgeText(int64_t then, int64_t now);

}  // namespace run
