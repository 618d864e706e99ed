#include "run/finish.h"

#include <cstdio>
#include <exception>
#include <new>

#include "run/halt.h"
#include "pass/pass.h"
#include "report/report.h"
#include "platform/holes.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "run/recovery.h"
#include "rewrite/workfile.h"

// The clock never jumps (platform::Seconds): the difference is the time.
double ElapsedTime(double start, double end) { return end - start; }

std::string FormatElapsed(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%3.1f", seconds);
  return buf;
}

void ShowSummary(RunState& s) {
  s.Con.Line("Kept " + std::to_string(s.LinesKept) + " of " +
             std::to_string(s.LinesRead) + " lines.");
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

// The work file's name goes: a -t file's in the directory its run holds;
// one that never got its name goes with its descriptor.
platform::Outcome RemoveWork(const RunState& s) {
  if (s.WorkUnnamed) return {};
  if (s.WorkRoad.Dir.IsOpen()) return platform::RemoveOnRoad(s.WorkRoad);
  return platform::RemoveFile(s.WorkName);
}

void DropWork(RunState& s) {
  RemoveWork(s);
  s.WorkMade = false;
}

// Puts the work file back over the log when the pass was under way. The
// copy back's outcome becomes IOErr: a log put back whole leaves nothing to
// report. A failed copy back keeps the work file, the only whole copy. So
// does a failure to save what another program appended meanwhile: the log
// then stays as it is, holding those lines, beside the work file.
bool RestoreLog(RunState& s) {
  if (s.InOpen) s.InFile.Close();
  if (s.OutOpen) s.OutFile.Discard();
  bool kept = s.KeepWork && s.WorkMade;
  if (s.InOpen && s.OutOpen) {
    // Setup made the block; one who opened the files without it may not have.
    if (s.Block.Empty()) s.Block = NewCopyBuffer();
    if (s.Block.Empty()) {
      // No memory for it: the work file is kept, as for any fault in here.
      NoteFault(s, std::bad_alloc().what());
      return s.WorkMade;
    }
    platform::Outcome o;
    if (!platform::PathNames(s.LogName, s.LogDev, s.LogIno)) {
      // Whatever the name leads to now is not the run's to write over.
      s.Trouble = "The log was moved or replaced during the run; it was not put back.";
      uint64_t dev, ino;
      bool there = platform::PathIdentity(s.LogName, dev, ino);
      o = platform::Outcome{static_cast<int16_t>(there ? 5 : 2), 0};
      TakeOutcome(s, o);
      s.ErrName = s.LogName;
    } else if (const platform::Ranges* ours = s.OutFile.Written()) {
      uint64_t read_to = 0;
      o = CopyForeign(s.Log, s.Work, *ours, s.Block.Data(), OutputEol(s), &read_to);
      if (!TakeOutcome(s, o)) {
        s.ErrName = NameOf(o, s.LogName, s.WorkName);
      } else if (!TakeOutcome(s, o = JournalRestoring(s, read_to))) {
        // A journal that still said "emptied" over a log being put back
        // would mislead the next run: the log stays as it is, holding the
        // writers' lines, and the work file is kept beside it.
        s.ErrName = s.JournalName;
      }
    }
    if (o.Ok()) {
      o = CopyBack(s.Work, s.Log, s.Block.Data());
      if (!TakeOutcome(s, o)) s.ErrName = NameOf(o, s.WorkName, s.LogName);
    }
    kept = kept || !o.Ok();
  }
  if (s.WorkMade && !kept) {
    // A journal that still names the work file needs it.
    if (s.InOpen && s.OutOpen && !JournalLogWhole(s)) return true;
    DropWork(s);
  }
  return kept;
}

// A program that writes the log at its own offset instead of its end
// leaves a hole where the log was emptied, or overwrites what the run
// wrote: its lines may be lost.
void WarnNonAppending(RunState& s, uint64_t size) {
  platform::Ranges data;
  bool hole = s.Holes;
  if (!hole && platform::LogData(s.Log, size, data).Ok()) hole = platform::HasHole(data, size);
  if (!hole) return;
  s.Con.ToError();
  s.Con.Line("A program writes " + s.LogName +
             " without append mode: its lines may be lost.");
  s.Con.ToOutput();
}

// After a finished pass. The log's last lines are still buffered: a failed
// close is a failed write of the pass, and the log is put back. `closed`
// tells that the log was closed whole.
bool CloseAfterPass(RunState& s, bool& closed) {
  platform::Outcome o = s.OutFile.Close();
  if (!o.Ok()) {
    s.ExitCode = 10;
    s.OutOpen = true;
    bool kept = RestoreLog(s);
    // The failed close is still reported once the log is back.
    if (!kept) {
      TakeOutcome(s, o);
      s.ErrName = s.LogName;
    }
    return kept;
  }
  // Another program that cut the log during the pass took kept lines with
  // it: the work file still has them.
  uint64_t size = 0;
  o = s.Log.Size(size);
  if (o.Ok() && size < s.OutFile.BytesWritten()) o = platform::Outcome{100, 0};
  if (!o.Ok()) {
    TakeOutcome(s, o);
    s.ErrName = s.LogName;
    s.ExitCode = 10;
    s.Trouble = "The log was cut short by another program during the run; it was left as it is.";
    return true;
  }
  closed = true;
  s.InFile.Close();
  if (!JournalLogWhole(s)) {
    // The log is clean; the journal that could not be settled still names
    // the work file, and the next run removes both.
    s.WorkMade = false;
    return false;
  }
  if (!TakeOutcome(s, RemoveWork(s))) {
    s.ErrName = s.WorkName;
    s.ExitCode = 10;
    return false;
  }
  s.WorkMade = false;
  WarnNonAppending(s, size);
  return false;
}

void ShowEnd(RunState& s, bool closed, bool kept) {
  s.Con.Release();
  if (closed) ShowSummary(s);
  if (s.IOErr != 0 || s.ExitCode != 0) s.Con.ToError();  // closing line, report, all after
  s.Con.Line();
  s.Con.High();
  s.Con.Write(s.ProgName);
  s.Con.Normal();
  s.Con.Write(" finished ");
  bool clean = s.IOErr == 0 && s.ExitCode == 0;
  s.Con.Write(clean ? "without errors.  Execution time: " : "with errors.  Execution time: ");
  s.Con.Line(FormatElapsed(s.Elapsed) + " sec.");
  if (!s.InternalFault.empty()) s.Con.Line("Internal failure: " + s.InternalFault);
  if (s.IOErr != 0) ReportError(s.Con, s.IOErr, s.ErrName, s.SysErr);
  if (!s.Trouble.empty()) s.Con.Line(s.Trouble);
  if (kept) s.Con.Line("The former content of the log is kept in " + s.WorkName + ".");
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
      s.Con.WriteNow(s.WorkName);
      s.Con.WriteNow(".\n");
    }
  } catch (...) {
    // Nothing is left to say it with.
  }
}

}  // namespace

int ExitHandler(RunState& s) noexcept {
  platform::HoldBreaks();
  bool kept = false, closed = false;
  try {
    s.Elapsed = ElapsedTime(s.StartTime, platform::Seconds());
    kept = s.Finished ? CloseAfterPass(s, closed) : RestoreLog(s);
  } catch (const std::exception& e) {
    NoteFault(s, e.what());
    kept = s.WorkMade && (s.OutOpen || s.KeepWork);
  } catch (...) {
    NoteFault(s, "unknown exception");
    kept = s.WorkMade && (s.OutOpen || s.KeepWork);
  }
  if (s.KeepWork && s.WorkMade) kept = true;
  // Before the log was emptied the work file is only a copy.
  if (!kept && s.WorkMade && !s.OutOpen) DropWork(s);
  s.Work.Close();
  // After the work file, never before it; the log is still locked, and its
  // mark goes with the journal.
  JournalDone(s);
  s.Log.Close();

  try {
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
