#include "run/inplace.h"

#include <fcntl.h>

#include "platform/safefile.h"
#include "rewrite/compact.h"
#include "rewrite/journal.h"
#include "run/emptying.h"
#include "run/halt.h"
#include "run/journaling.h"
#include "run/stage.h"

namespace run {

bool MayCompact(const RunState& s) {
  // A pass that may write more than it reads would overtake its input;
  // without a journal a crash would leave a log half rewritten unexplained.
  return s.Cloned && s.Journal && !s.Shape.OutputMayGrow();
}

// The pass writes its lines over the bytes it has read, never past the
// clone's end; the same checks as before an emptying come first.
void CompactLog(RunState& s) {
  s.Lease.TakeWaiting(s.Log, s.LogId.Dev, s.LogId.Ino);
  RefuseOwnOffsetWriters(s);
  if (!platform::PathNames(s.LogName, s.LogId.Dev, s.LogId.Ino)) LogMoved(s);
  s.CloneBytes.assign({{0, s.Stored}});
  if (!JournalCompacting(s)) FailStep(s, kRefused, s.JournalName);
  platform::Outcome o = s.InFile.Attach(s.Log);
  if (!o.Ok()) FailStep(s, o, s.LogName);
  s.InFile.Until(s.Stored);
  s.InFile.ReplaceControls();
  if (!(o = s.Log.SetFlags(0, O_APPEND)).Ok()) FailStep(s, o, s.LogName);
  s.InPlace = true;
  if (!(o = s.OutFile.AttachOver(s.Log, s.InFile)).Ok()) FailStep(s, o, s.LogName);
  run::Advance(s.At, run::Stage::Compacting);
  // Until the log is whole again, the console only collects.
  s.Con.Hold();
}

InPlaceEnd CutInPlace(RunState& s, uint64_t& size) {
  rewrite::JournalRecord r = *s.Journal;
  r.LogKept = s.OutFile.BytesWritten();
  r.LogKeptCrc = s.OutFile.Crc();
  // Once the journal says "cutting" the result stands: the archive keeps
  // its lines.
  s.ArchiveStands = true;
  auto record = [&s](const rewrite::JournalRecord& next) {
    platform::Outcome w = JournalCutting(s, next);
    if (w.Ok() && s.At == Stage::PassDone) run::Advance(s.At, Stage::Moving);
    return w;
  };
  platform::Outcome o =
      rewrite::FinishCompaction(s.Log, s.Work.File(), r, s.Block.Data(), record);
  if (o.Ok()) o = s.Log.Size(size);
  if (!o.Ok()) {
    TakeOutcome(s, o);
    s.ErrName = rewrite::FailedFile(o, s.LogName, s.Work.Name(), s.JournalName);
    if (s.At == Stage::PassDone) {
      s.ArchiveStands = false;
      return InPlaceEnd::NotStanding;
    }
    s.ExitCode = kStepFailedExit;
    s.Trouble = "The log's end could not be finished in place; the next run finishes it.";
    s.Work.Keep(rewrite::WorkReason::JournalUnsettled);
    s.Journal.reset();
    return InPlaceEnd::NotWhole;
  }
  run::Advance(s.At, Stage::LogWhole);
  s.InFile.Close();
  if (!JournalLogWhole(s)) s.Work.Keep(rewrite::WorkReason::JournalUnsettled);
  return InPlaceEnd::Cut;
}

}  // namespace run
