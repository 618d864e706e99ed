// The journal that names the work file while the log is emptied, as the
// run writes it step by step, so that a crash at any point leaves the next
// run a journal that says what to do.
#pragma once

#include <cstdint>
#include <string>

#include "platform/outcome.h"
#include "rewrite/journalplace.h"
#include "run/state.h"

namespace run {

// Where this run's journal goes, into s.JournalName: beside the log's
// resolved path when the run may create files there, else in the state
// directory, made private when missing. Empty where neither takes it,
// with s.NoJournal saying so for JournalCopied.
void PlaceJournal(RunState& s);

// The state directory for this run's identity, and the path the log's
// journal has there; false when there is none.
rewrite::StateDirChoice StateDirOf(const RunState& s);
bool StateJournalPath(const RunState& s, std::string& path);

// The journal's states as the run passes them. Copied: after the copy is
// on disk (a journal that cannot be written is said and the run goes on);
// the log is marked with the journal's path first.
void JournalCopied(RunState& s);
// The copy's bytes counted for the journal, once the copy is on disk.
void JournalCount(RunState& s);
// Emptied: before the last catch-up round and the emptying. False when the
// log must not be emptied (the journal could neither be updated nor
// removed). That round may still add to the copy: its `saved` stays 0,
// which tells recovery that the work file's bytes past the recorded copy
// are that round's, the log emptied after they were on disk.
bool JournalEmptied(RunState& s);
// Compacting: before the pass writes over the log's own bytes; only with a
// journal. False where it could not say so: it still says "copied" then,
// over a log not yet touched.
bool JournalCompacting(RunState& s);
// The steps of the end of a pass in place, as the compaction's end writes
// them (Cutting, Cut): `next` as the journal, and the run's record of it.
platform::Outcome JournalCutting(RunState& s, const rewrite::JournalRecord& next);
// Still emptied, with the copy's length as the emptying left it (`saved`
// equal to it): before anything is saved onto the work file after the
// copy, so that recovery takes such bytes for a save never used. When the
// journal cannot say so it is removed; when neither works the outcome says
// so and nothing must be saved.
platform::Outcome JournalCopyEnds(RunState& s) noexcept;
// Restoring: before the work file is copied back; `log_kept` is the size
// of the log whose bytes the work file now holds. A journal that says
// "emptied" or "compacting" promises that the copy back has not begun: when it cannot say
// "restoring" it is removed, and when neither works the outcome says so and
// the log must not be put back.
platform::Outcome JournalRestoring(RunState& s, uint64_t log_kept) noexcept;
// Moving: the stretch of the log from `kept` on is saved, as it must
// become, into the work file from `from` to its end; before it is written
// over the log, and only with a journal. A failed outcome: it must not be.
platform::Outcome JournalMoving(RunState& s, uint64_t kept, uint64_t from);
// The log is whole again (closed after the pass, or put back): the journal
// says so before the work file goes, so that a crash in between leaves
// nothing to settle but leftovers. Where it cannot say so it is removed;
// false when it can do neither: the work file must then stay for the next
// run, which the journal sends to it.
bool JournalLogWhole(RunState& s) noexcept;
// Removes the journal this run wrote, then the log's mark; after the work
// file, with the log still open.
void JournalDone(RunState& s) noexcept;


// Shared with the recovery. What the sysop should read in the cron mail
// goes to standard error.
void TellSysop(RunState& s, const std::string& text);
// Removes the journal, then the log's mark.
platform::Outcome DropJournal(RunState& s);

}  // namespace run
