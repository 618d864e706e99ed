#include "run/emptying.h"

#include "platform/openers.h"
#include "platform/safefile.h"
#include "run/halt.h"
#include "run/journaling.h"
#include "run/progress.h"

using namespace rewrite;

namespace run {
namespace {

CopyCount CountOf(const RunState& s) { return {s.Copied, s.Stored, s.StoredCrc, s.Holes}; }

// Takes a copy's outcome: a stop is a break, a failure names its file.
void TakeCopy(RunState& s, const platform::Outcome& o, const std::string& src,
              const std::string& dst) {
  if (o.Code == platform::kStopped) Halt(s, kBreakExit);
  // What another program cut off the log lives on in the work file only.
  if (o.Code == platform::kReadError && o.Which == platform::Side::Src) {
    s.Work.Keep(rewrite::WorkReason::LogCutShort);
    s.Trouble = "The log became shorter than what was copied of it; it was left as it was.";
  }
  TakeOutcome(s, o);
  s.ErrName = NameOf(o, src, dst);
  if (!o.Ok()) Halt(s, kStepFailedExit);
}

// What a mailer appended since the last look goes into the work file, until
// the log's size holds still; a log that keeps growing faster than it is
// copied is not emptied, so that no line of its writer is lost.
void CatchUp(RunState& s) {
  CopyCount count = CountOf(s);
  bool caught_up = false;
  platform::Outcome o = CopyAppended(s.Log, s.Work.File(), CopyMeansOf(s), count, caught_up);
  RecordCopy(s, count);
  TakeCopy(s, o, s.LogName, s.Work.Name());
  if (!caught_up) {
    s.Trouble = "The log kept growing faster than it could be copied; nothing was changed.";
    FailStep(s, kRefused, s.LogName);
  }
}

}  // namespace

[[noreturn]] void LogMoved(RunState& s) {
  s.Trouble = "The log was rotated or replaced during the run; nothing was changed.";
  uint64_t dev, ino;
  bool gone = !platform::PathIdentity(s.LogName, dev, ino);
  FailStep(s, platform::Outcome{gone ? platform::kFileNotFound : platform::kAccessDenied, 0},
           s.LogName);
}

void RefuseOwnOffsetWriters(RunState& s) {
  for (const platform::Opener& w : platform::FindOpeners(s.LogId.Dev, s.LogId.Ino)) {
    if (!platform::WritesAtOwnOffset(w.Flags)) continue;
    s.Trouble = w.Program + " (pid " + std::to_string(w.Pid) +
                ") writes the log without append mode; nothing was changed.";
    FailStep(s, kRefused, s.LogName);
  }
}

CopyMeans CopyMeansOf(RunState& s) { return {s.Block.Data(), StopOrShow, &s.Shape}; }
void RecordCopy(RunState& s, const CopyCount& count) {
  s.Copied = count.From;
  s.Stored = count.Stored;
  s.StoredCrc = count.Crc;
  s.Holes = count.Holes;
}


// The log's content into the work file; the copy judges the lines for the
// pass with today's date.
void CopyToWork(RunState& s) {
  s.Shape.FindPrefix(s.Filters, s.TodayDate);
  uint64_t size = 0;
  platform::Outcome o = s.Log.Size(size);
  if (!o.Ok()) FailStep(s, o, s.LogName);
  CopyCount count = CountOf(s);
  ProgressLine shown(s, Phase::Copy, size);
  MadeBy made = MadeBy::Nothing;
  o = KernelCopyLog(s.Log, s.Work.File(), size, CopyMeansOf(s), count, made);
  if (o.Ok() && made == MadeBy::Nothing)
    o = CopyLog(s.Log, s.Work.File(), size, CopyMeansOf(s), count);
  s.Cloned = made == MadeBy::Clone;
  RecordCopy(s, count);
  TakeCopy(s, o, s.LogName, s.Work.Name());
}

// The work file must be on disk, name and all, before the log is emptied;
// then the journal counts the copy and the pass's files are attached.
void SecureCopy(RunState& s) {
  platform::Outcome o = s.Work.SyncDir();
  if (!o.Ok()) FailStep(s, o, s.Work.Name());
  CheckBreak(s);
  JournalCount(s);
  o = s.InFile.Attach(s.Work.File());
  if (!o.Ok()) FailStep(s, o, s.Work.Name());
  // A clone or the kernel's copy holds the log's bytes as they are; the
  // program's copy replaced control characters already.
  s.InFile.ReplaceControls();
  run::Advance(s.At, run::Stage::Copied);
  o = s.OutFile.Attach(s.Log);
  if (!o.Ok()) FailStep(s, o, s.LogName);
  // What was said so far goes out while the log is still whole: a console
  // that blocks must not hold the run with the log emptied.
  s.Con.Flush();
}

// What a mailer appended since the copy goes through the pass too. The
// lease, had from the first of these looks at the size until the log is
// complete, makes a writer that opens the log for each line wait instead
// of writing among the pass's lines. The journal says "emptied" before the
// last round, so that nothing but that round's copy (synced when large),
// the last look at the size and the emptying come between a writer's line
// and the truncation.
void EmptyLog(RunState& s) {
  s.Lease.TakeWaiting(s.Log, s.LogId.Dev, s.LogId.Ino);
  CatchUp(s);
  RefuseOwnOffsetWriters(s);
  if (!platform::PathNames(s.LogName, s.LogId.Dev, s.LogId.Ino)) LogMoved(s);
  if (!JournalEmptied(s)) FailStep(s, kRefused, s.JournalName);
  try {
    CatchUp(s);
  } catch (const Halted&) {
    // The log was not emptied after all: the journal says so before the
    // work file goes, or else the work file stays for the next run.
    if (!JournalLogWhole(s)) s.Work.Keep(rewrite::WorkReason::JournalUnsettled);
    throw;
  }
  platform::Outcome o = s.OutFile.Empty();
  if (!o.Ok()) FailStep(s, o, s.LogName);
  run::Advance(s.At, run::Stage::Emptied);
  // The last rounds' small tail, left unsynced to keep the window short,
  // is on disk before the pass writes anything into the log.
  o = s.Work.File().Sync();
  if (!o.Ok()) FailStep(s, o, s.Work.Name());
  s.InFile.Expect(s.Stored);
  // Until the log is whole again, the console only collects.
  s.Con.Hold();
}

}  // namespace run
