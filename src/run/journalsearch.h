// After a crash: where the interrupted run's journal is, and whether it
// may be trusted.
#pragma once

#include <string>

#include "rewrite/journal.h"
#include "run/state.h"

namespace run {

// The journal an interrupted run left, in s.JournalName: the one the log's
// mark names, wherever a run through another of the log's names (a link, a
// bind mount) wrote it; else the one beside the log's resolved path; else
// the one in the state directory. False when there is none; `found` and
// `why` say whether it may be trusted. The mark only points: the journal's
// own record of the log's identity is what ReadJournal trusts.
bool FindJournal(RunState& s, rewrite::JournalRecord& r, rewrite::JournalFound& found,
                 std::string& why);

}  // namespace run
