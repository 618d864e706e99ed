#include "run/finish.h"

#include <fcntl.h>

#include <cstdio>
#include <exception>
#include <new>

#include "run/halt.h"
#include "pass/pass.h"
#include "report/report.h"
#include "rules/warnings.h"
#include "platform/holes.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "run/inplace.h"
#include "run/journaling.h"
#include "run/moveforeign.h"
#include "rewrite/workfile.h"
#include "rewrite/worklife.h"
#include "run/stage.h"

using namespace report;
using namespace rewrite;

namespace run {
// The clock never jumps (platform::Seconds): the difference is the time.
double ElapsedTime(double start, double end) { return end - start; }

std::string FormatElapsed(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%3.1f", seconds);
  return buf;
}

namespace {

std::string Lines(uint64_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }

// What a preview found: why the other lines would go, and where the log
// would begin.
void ShowVerdict(RunState& s) {
  const pass::PassResult& r = s.Judged;
  std::string level = std::to_string(r.ByLevel) + " by level";
  if (r.Unlevelled > 0)
    level += " (" + std::to_string(r.Unlevelled) + " with a character no level accepts)";
  s.Con.Line("Would remove " + Lines(r.ByAge) + " by age, " + level + " and " +
             std::to_string(r.Empty) + " empty.");
  if (!r.AnyKept) s.Con.Line("No line would stay.");
  else if (r.FirstKept.empty()) s.Con.Line("The first line that would stay is empty.");
  else s.Con.Line("The first line that would stay: " + rules::WarningText(r.FirstKept));
}

}  // namespace

void ShowSummary(RunState& s) {
  s.Con.Line(std::string(s.Preview ? "Would keep " : "Kept ") + std::to_string(s.LinesKept) +
             " of " + std::to_string(s.LinesRead) + " lines (" +
             std::to_string(s.Judged.BytesKept) + " of " + std::to_string(s.Stored) +
             " bytes).");
  if (s.Preview) ShowVerdict(s);
  if (!s.ArchiveName.empty())
    s.Con.Line(Lines(s.Judged.Archived) + " went to " + s.ArchiveName + ".");
}

void NoteFault(RunState& s, const char* what) noexcept {
  s.ExitCode = kInternalFailure;
  try {
    if (s.InternalFault.empty()) s.InternalFault = what;
  } catch (...) {
    // No memory for the text: the code says enough.
  }
}

namespace {

using run::Stage;

// The log's bytes that are the run's to put back: what the pass wrote, or
// in place the clone's whole stretch; what lies outside them writers
// appended. Null when that cannot be told.
const platform::Ranges* OwnBytes(const RunState& s) {
  return s.InPlace ? &s.CloneBytes : s.OutFile.Written();
}

// In place, a log shorter than the clone was cut by another program (a
// rotation that copies and truncates): what it holds now is not the run's
// to write over, and the clone, the former log, is kept beside it.
bool CutShortInPlace(RunState& s) {
  uint64_t size = 0;
  if (!s.Log.Size(size).Ok() || size >= s.Stored) return false;
  s.Trouble = "The log was cut short by another program during the run; it was left as it is.";
  s.Work.Keep(rewrite::WorkReason::LogCutShort);
  if (s.IOErr == 0) {
    TakeOutcome(s, platform::Outcome{platform::kReadError, 0});
    s.ErrName = s.LogName;
  }
  return true;
}

// Puts the work file back over the log when the pass was under way. The
// copy back's outcome becomes IOErr: a log put back whole leaves nothing to
// report. A failed copy back leaves the log not whole, and the work file,
// the only whole copy, stays. So does a failure to save what another
// program appended meanwhile: the log then stays as it is, holding those
// lines, beside the work file.
void RestoreLog(RunState& s) {
  if (run::InputOpen(s.At)) s.InFile.Close();
  if (!run::LogEmptied(s.At)) return;
  s.OutFile.Discard();
  // Setup made the block; one who opened the files without it may not have.
  if (s.Block.Empty()) s.Block = NewCopyBuffer();
  if (s.Block.Empty()) {
    // No memory for it: the work file is kept, as for any fault in here.
    NoteFault(s, std::bad_alloc().what());
    return;
  }
  if (s.InPlace && CutShortInPlace(s)) return;
  run::Advance(s.At, Stage::Restoring);
  platform::Outcome o;
  if (!platform::PathNames(s.LogName, s.LogId.Dev, s.LogId.Ino)) {
    // Whatever the name leads to now is not the run's to write over.
    s.Trouble = "The log was moved or replaced during the run; it was not put back.";
    uint64_t dev, ino;
    bool there = platform::PathIdentity(s.LogName, dev, ino);
    o = platform::Outcome{there ? platform::kAccessDenied : platform::kFileNotFound, 0};
    TakeOutcome(s, o);
    s.ErrName = s.LogName;
  } else if (const platform::Ranges* ours = OwnBytes(s)) {
    uint64_t read_to = 0;
    if (!TakeOutcome(s, o = JournalCopyEnds(s))) {
      s.ErrName = s.JournalName;
    } else if (!TakeOutcome(s, o = CopyForeign(s.Log, s.Work.File(), *ours, s.Block.Data(),
                                               pass::OutputEol(s.InFile), &read_to))) {
      s.ErrName = NameOf(o, s.LogName, s.Work.Name());
    } else if (!TakeOutcome(s, o = JournalRestoring(s, read_to))) {
      // A journal that still said "emptied" over a log being put back
      // would mislead the next run: the log stays as it is, holding the
      // writers' lines, and the work file is kept beside it.
      s.ErrName = s.JournalName;
    }
  }
  // The copy back appends to the emptied log.
  if (o.Ok() && s.InPlace && !TakeOutcome(s, o = s.Log.SetFlags(O_APPEND, 0)))
    s.ErrName = s.LogName;
  if (o.Ok()) {
    o = CopyBack(s.Work.File(), s.Log, s.Block.Data());
    if (!TakeOutcome(s, o)) s.ErrName = NameOf(o, s.Work.Name(), s.LogName);
  }
  if (!o.Ok()) return;
  run::Advance(s.At, Stage::LogWhole);
  // A journal that still names the work file needs it.
  if (!rewrite::Stays(s.Work.Decide(rewrite::LogStands::PutBack)) && !JournalLogWhole(s))
    s.Work.Keep(rewrite::WorkReason::JournalUnsettled);
}

// A program that writes the log at its own offset instead of its end
// leaves a hole where the log was emptied, or overwrites what the run
// wrote: its lines may be lost.
void WarnNonAppending(RunState& s, uint64_t size) {
  platform::Ranges data;
  bool hole = s.Holes;
  if (!hole && platform::LogData(s.Log, size, data).Ok()) hole = platform::HasHole(data, size);
  if (!hole) return;
  s.Con.ToWarning();
  s.Con.Line("A program writes " + s.LogName +
             " without append mode: its lines may be lost.");
  s.Con.ToOutput();
}

// A failed step at the end of the pass: the log goes back, and the failure
// is still reported once it is back and the work file, no longer needed,
// goes.
bool PutBackAfter(RunState& s, const platform::Outcome& o, const std::string& name) {
  s.ExitCode = kStepFailedExit;
  RestoreLog(s);
  if (s.At == Stage::LogWhole && !rewrite::Stays(s.Work.Decide(rewrite::LogStands::PutBack))) {
    TakeOutcome(s, o);
    s.ErrName = name;
  }
  return false;
}

// After a finished pass. The log's last lines are still buffered: a failed
// close is a failed write of the pass, and the log is put back. True when
// the log was closed whole, its size in `size`.
bool CloseAfterPass(RunState& s, uint64_t& size) {
  platform::Outcome o = s.OutFile.Close();
  if (!o.Ok()) return PutBackAfter(s, o, s.LogName);
  if (s.InPlace) {
    // Where nothing says the pass's result stands yet, the log goes back.
    InPlaceEnd end = CutInPlace(s, size);
    if (end == InPlaceEnd::NotStanding)
      return PutBackAfter(s, platform::Outcome{s.IOErr, static_cast<int16_t>(s.SysErr)},
                          s.ErrName);
    return end == InPlaceEnd::Cut;
  }
  // Another program that cut the log during the pass took kept lines with
  // it: the work file still has them.
  o = s.Log.Size(size);
  if (o.Ok() && size < s.OutFile.BytesWritten()) o = platform::Outcome{platform::kReadError, 0};
  if (!o.Ok()) {
    TakeOutcome(s, o);
    s.ErrName = s.LogName;
    s.ExitCode = kStepFailedExit;
    s.Trouble = "The log was cut short by another program during the run; it was left as it is.";
    s.Work.Keep(rewrite::WorkReason::LogCutShort);
    return false;
  }
  // The log holds the pass's result: the archive keeps its lines.
  s.ArchiveStands = true;
  Moved moved = MoveForeign(s);
  if (moved == Moved::NotWhole) {
    // The journal names the work file, which holds what the log must
    // become there: the next run finishes the move.
    s.ExitCode = kStepFailedExit;
    s.Trouble = "The lines other programs wrote during the run could not all be moved after the "
                "run's; the next run finishes it.";
    s.Work.Keep(rewrite::WorkReason::JournalUnsettled);
    s.Journal.reset();
    return false;
  }
  if (moved == Moved::NotMoved) {
    // Nothing was written over: the log is whole, the others' lines where
    // they landed.
    s.Con.ToError();
    s.Con.Line("Lines other programs wrote to " + s.LogName +
               " during the run stay among the run's lines.");
    s.Con.ToOutput();
    if (s.IOErr != 0) s.ExitCode = kStepFailedExit;
  }
  run::Advance(s.At, Stage::LogWhole);
  s.InFile.Close();
  // The log is clean; a journal that could not be settled still names the
  // work file, and the next run removes both.
  if (!JournalLogWhole(s)) s.Work.Keep(rewrite::WorkReason::JournalUnsettled);
  return true;
}

// The lines a run that ends without its pass's result standing had
// archived are still in the log, or in the work file that goes back: the
// archive loses them again. After the pass's result stands (its move left
// for the next run), they stay.
void CutBackArchive(RunState& s) {
  if (!s.ArchiveFile.IsOpen() || s.ArchiveStands) return;
  s.ArchiveOut.Discard();
  platform::Outcome o = s.ArchiveFile.Truncate(s.ArchiveStart);
  if (o.Ok()) o = s.ArchiveFile.Sync();
  if (!o.Ok() && s.IOErr == 0) {
    TakeOutcome(s, o);
    s.ErrName = s.ArchiveName;
    s.ExitCode = kStepFailedExit;
  }
}

// How the log stands for the work file's decision.
rewrite::LogStands LogStandsAt(Stage at, bool closed) {
  if (closed) return rewrite::LogStands::Cleaned;
  if (at == Stage::LogWhole) return rewrite::LogStands::PutBack;
  if (at == Stage::Moving) return rewrite::LogStands::NotWhole;
  return run::LogEmptied(at) ? rewrite::LogStands::NotWhole : rewrite::LogStands::Untouched;
}

// The work file's fate carried out; true when it went. Only a failed
// removal after a clean pass is reported: after an early end the report is
// about what ended the run.
bool SettleWork(RunState& s, bool closed) {
  platform::Outcome removal;
  rewrite::WorkReason why = s.Work.Settle(LogStandsAt(s.At, closed), removal);
  if (why == rewrite::WorkReason::LogCleaned && !TakeOutcome(s, removal)) {
    s.ErrName = s.Work.Name();
    s.ExitCode = kStepFailedExit;
  }
  return !rewrite::Stays(why) && removal.Ok();
}

void ShowEnd(RunState& s, bool closed, bool kept) {
  s.Con.Release();
  if (closed) ShowSummary(s);
  if (s.IOErr != 0 || s.ExitCode != kCleanExit) s.Con.ToError();  // closing line, report, all after
  s.Con.Line();
  s.Con.High();
  s.Con.Write(s.ProgName);
  s.Con.Normal();
  s.Con.Write(" finished ");
  bool clean = s.IOErr == 0 && s.ExitCode == kCleanExit;
  s.Con.Write(clean ? "without errors.  Execution time: " : "with errors.  Execution time: ");
  s.Con.Line(FormatElapsed(s.Elapsed) + " sec.");
  if (!s.InternalFault.empty()) s.Con.Line("Internal failure: " + s.InternalFault);
  if (s.IOErr != 0) ReportError(s.Con, s.IOErr, s.ErrName, s.SysErr);
  if (!s.Trouble.empty()) s.Con.Line(s.Trouble);
  // Standard output may be thrown away: the mail must say whose rights failed.
  if (!clean && !s.IdentityNote.empty()) s.Con.Line(s.IdentityNote);
  if (kept) s.Con.Line("The former content of the log is kept in " + s.Work.Name() + ".");
  s.Con.Flush();
}

// When the console itself failed (no memory for its text): what must be
// said, written at once and needing no memory.
void ShowLastWords(RunState& s, const char* what, bool kept) noexcept {
  try {
    s.Con.WriteNow("\nInternal failure: ");
    s.Con.WriteNow(what);
    s.Con.WriteNow("\n");
    if (kept) {
      s.Con.WriteNow("The former content of the log is kept in ");
      s.Con.WriteNow(s.Work.Name());
      s.Con.WriteNow(".\n");
    }
  } catch (...) {
    // Nothing is left to say it with.
  }
}

}  // namespace

int ExitHandler(RunState& s) noexcept {
  platform::HoldBreaks();
  bool closed = false;
  try {
    s.Elapsed = ElapsedTime(s.StartTime, platform::Seconds());
    uint64_t size = 0;
    if (s.Preview) {
      // Nothing was changed; a finished preview has its summary.
      closed = s.ExitCode == kCleanExit && s.IOErr == 0;
      s.InFile.Close();
    } else if (s.At == Stage::PassDone) {
      closed = CloseAfterPass(s, size);
    } else {
      RestoreLog(s);
    }
    if (!closed) CutBackArchive(s);
    if (!s.Preview && SettleWork(s, closed) && closed) WarnNonAppending(s, size);
  } catch (const std::exception& e) {
    NoteFault(s, e.what());
  } catch (...) {
    NoteFault(s, "unknown exception");
  }
  // The log is complete, or as whole as it can be made: writers may open it again.
  s.Lease.Release();
  try {
    // After a fault in there: decided by where the run stood.
    platform::Outcome removal;
    s.Work.Settle(LogStandsAt(s.At, closed), removal);
  } catch (...) {
    // A failed removal found no memory to say why: the decision stands.
  }
  // Unless the pass closed the log whole, the user is told where its content is.
  bool kept = s.Work.Kept() && !closed;
  s.Work.Close();
  s.ArchiveFile.Close();
  // After the work file, never before it; the log is still locked, and its
  // mark goes with the journal.
  JournalDone(s);
  s.Log.Close();

  try {
    run::Advance(s.At, Stage::Closed);
    ShowEnd(s, closed, kept);
  } catch (const std::exception& e) {
    s.ExitCode = kInternalFailure;
    ShowLastWords(s, e.what(), kept);
  } catch (...) {
    s.ExitCode = kInternalFailure;
    ShowLastWords(s, "unknown exception", kept);
  }
  platform::ReleaseBreaks();
  return s.ExitCode;
}

}  // namespace run
