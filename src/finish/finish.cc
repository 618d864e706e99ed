#include "finish/finish.h"

#include <cstdio>

#include "driver/driver.h"
#include "errors/errors.h"
#include "platform/system.h"
#include "prepare/prepare.h"
#include "workfile/workfile.h"

double ElapsedTime(double start, double end) {
  double e = end - start;
  if (e < 0) e += 86400;
  return e;
}

std::string FormatElapsed(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%3.1f", seconds);
  return buf;
}

void ShowSummary(RunState& s) {
  s.Con.Line("Kept " + std::to_string(s.LinesKept) + " of " +
             std::to_string(s.LinesRead) + " lines.");
}

namespace {

// Puts the work file back over the log when the pass was under way. The
// copy back's outcome becomes IOErr: a log put back whole leaves nothing to
// report. A failed copy back keeps the work file, the only whole copy.
bool RestoreLog(RunState& s) {
  if (s.InOpen) s.InFile.Close();
  if (s.OutOpen) s.OutFile.Discard();
  bool kept = false;
  if (s.InOpen && s.OutOpen) {
    // Lines a mailer appended during the pass go back too, after the rest.
    platform::TextWriter::Ranges ours;
    platform::Outcome o;
    if (s.OutFile.Written(ours)) CopyForeign(s, s.LogName, s.WorkName, ours);
    o = CopyFile(s, s.WorkName, s.LogName);
    if (!TakeOutcome(s, o)) kept = true;
  }
  if (s.WorkMade && !kept) {
    platform::RemoveFile(s.WorkName);
    s.WorkMade = false;
  }
  return kept;
}

// After a finished pass. The log's last lines are still buffered: a failed
// close is a failed write of the pass, and the log is put back.
bool CloseAfterPass(RunState& s) {
  platform::Outcome closed = s.OutFile.Close();
  if (!closed.Ok()) {
    s.ExitCode = 10;
    s.OutOpen = true;
    bool kept = RestoreLog(s);
    // The failed close is still reported once the log is back.
    if (!kept) {
      TakeOutcome(s, closed);
      s.ErrName = s.LogName;
    }
    return kept;
  }
  s.InFile.Close();
  if (!TakeOutcome(s, platform::RemoveFile(s.WorkName))) {
    s.ErrName = s.WorkName;
    s.ExitCode = 10;
    return false;
  }
  s.WorkMade = false;
  return false;
}

}  // namespace

void ExitHandler(RunState& s) {
  platform::HoldBreaks();
  s.InstalledExitProc = s.SavedExitProc;
  s.Elapsed = ElapsedTime(s.StartTime, Seconds());
  bool kept = s.Finished ? CloseAfterPass(s) : RestoreLog(s);
  s.LogLock.Close();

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
  if (kept) s.Con.Line("The former content of the log is kept in " + s.WorkName + ".");
  s.Con.Flush();
  if (s.SavedExitProc) s.SavedExitProc(s);
  platform::ReleaseBreaks();
}
