// The end of a pass that rewrote the log over its own bytes, the clone of
// them in the work file as the crash copy. The pass's result is the log's
// first LogKept bytes; after it lie the rest of the old bytes up to Copied,
// then what writers appended meanwhile. Those lines are saved into the work
// file at their own offsets, written right after the result, the old bytes
// after them made zeros, and the log cut there. The journal says each step
// first, so that a crash anywhere is finished the same way by the next run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file.h"
#include "platform/outcome.h"
#include "rewrite/journal.h"

namespace rewrite {

// Writes a journal record; a failed outcome (its side None) stops the end
// where it is.
using RecordJournal = std::function<platform::Outcome(const JournalRecord&)>;

// Where the log is cut: right after the result and the saved lines.
inline uint64_t CutAt(const JournalRecord& r) { return r.LogKept + (r.Saved - r.Copied); }

// Finishes the end from the state `r` records: Compacting (the run, its
// pass's result on disk, LogKept and LogKeptCrc set), Cutting or Cut (the
// next run, after a crash). The work file in append mode, the log not;
// `block` is kCopyBlockSize bytes. Access denied (5) on the log's side when
// it still grew after kAppendRounds rounds, a failed read (100) when it
// became shorter than what was saved: the journal then stays as it is, for
// the next run. A failure's side is Src for the log, Dst for the work file
// and None for the journal.
platform::Outcome FinishCompaction(platform::File& log, platform::File& work, JournalRecord& r,
                                   char* block, const RecordJournal& record);

// The file a failure of FinishCompaction names.
inline const std::string& FailedFile(const platform::Outcome& o, const std::string& log,
                                     const std::string& work, const std::string& journal) {
  return o.Which == platform::Side::Dst ? work : o.Which == platform::Side::None ? journal : log;
}

// Under a Cut record: whether the log was cut already (the saved lines'
// end is no longer followed by zeros up to Saved).
platform::Outcome WasCut(platform::File& log, const JournalRecord& r, char* block, bool& cut);

}  // namespace rewrite
