// The log's content into the work file, and the log emptied for the pass:
// the copies, the catch-up with what writers append meanwhile, and the
// checks that come before the log may be emptied.
#pragma once

#include "rewrite/workfile.h"
#include "run/state.h"

namespace run {

// The copies run on the run's block, stop at a break (and show the
// progress line while one lives: the first copy's, never the emptying's),
// and teach the run's shape; their counts stay in the run's record for the
// journal and the pass.
rewrite::CopyMeans CopyMeansOf(RunState& s);
void RecordCopy(RunState& s, const rewrite::CopyCount& count);

// The log's content into the work file; the copy judges the lines for the
// pass with today's date.
void CopyToWork(RunState& s);
// The work file on disk, name and all, the journal counting the copy, the
// pass's files attached.
void SecureCopy(RunState& s);
// What writers appended meanwhile copied too, then the log emptied; halts
// with 10, nothing changed, when the log may not be emptied.
void EmptyLog(RunState& s);

// The log's name no longer leads to the locked file (rotated, replaced):
// the held log, intact under its new name, is not touched, and the work
// file, a mere copy of it, goes.
[[noreturn]] void LogMoved(RunState& s);
// A program writing the log at an offset of its own, not at its end, would
// write over the pass's lines or leave a hole before them: the log is not
// emptied or rewritten under it.
void RefuseOwnOffsetWriters(RunState& s);

}  // namespace run
