#include "run/run.h"

#include <cstring>
#include <exception>

#include "run/halt.h"
#include "pass/pass.h"
#include "rules/warnings.h"
#include "run/finish.h"
#include "run/progress.h"
#include "run/setup.h"

namespace run {
namespace {

// A work file that is shorter or longer than what was copied into it was
// changed behind the run: it is kept, as is, beside the log put back. In
// place the log itself was read: one cut short by another program is left
// as it is at the end, and the clone kept.
[[noreturn]] void ReadFailed(RunState& s, const platform::Outcome& o) {
  if (s.InPlace) FailStep(s, o, s.LogName);
  if (o.Code == platform::kReadError) {
    s.Work.Keep(rewrite::WorkReason::WorkChanged);
    s.Trouble = "The work file does not hold what was copied into it.";
  }
  FailStep(s, o, s.Work.Name());
}

// The report of the failed step goes when the log is put back whole: what
// the sysop must know is said apart.
[[noreturn]] void ArchiveFailed(RunState& s, const platform::Outcome& o) {
  s.Trouble = "The removed lines could not be written to " + s.ArchiveName + " (" +
              std::strerror(o.Sys) + ").";
  FailStep(s, o, s.ArchiveName);
}

}  // namespace

void RunPass(RunState& s) {
  rules::LineDater dater(s.Shape.Learned(), s.TodayDate);
  s.LinesRead = s.LinesKept = 0;
  s.InFile.EndLinesAs(s.Shape.FirstLineEnd());
  if (s.SkipPrefix) {
    platform::Outcome o = pass::SkipPrefix(s.Shape, s.InFile, dater, s.LinesRead);
    if (!o.Ok()) FailStep(s, o, s.Work.Name());
  }
  pass::PassResult r;
  {
    ProgressLine shown(s, Phase::Pass, s.Stored);
    r = pass::Pass(s.Filters, dater, s.InFile, s.OutFile, s.Con, StopOrShow, false,
                   s.ArchiveName.empty() ? nullptr : &s.ArchiveOut);
  }
  s.LinesRead += r.LinesRead;
  s.LinesKept = r.LinesKept;
  switch (r.End) {
    case pass::PassEnd::Done: break;
    case pass::PassEnd::Stopped: Halt(s, kBreakExit);
    case pass::PassEnd::ReadFailed:
      if (s.Preview) FailStep(s, r.Failure, s.LogName);
      ReadFailed(s, r.Failure);
    case pass::PassEnd::WriteFailed: FailStep(s, r.Failure, s.LogName);
    case pass::PassEnd::ArchiveFailed: ArchiveFailed(s, r.Failure);
  }
  // The archive is on disk before the log is closed and the work file goes.
  if (!s.ArchiveName.empty()) {
    platform::Outcome o = s.ArchiveOut.Close();
    if (o.Ok()) o = s.ArchiveFile.Size(s.ArchiveEnd);
    // The room reserved and not used is given back.
    if (o.Ok()) o = s.ArchiveFile.Truncate(s.ArchiveEnd);
    if (!o.Ok()) ArchiveFailed(s, o);
  }
  s.Judged = r;
  if (r.Warnings > rules::kMaxWarnings) {
    s.Con.ToWarning();
    s.Con.Line(rules::MoreWarningsText(r.Warnings - rules::kMaxWarnings));
    s.Con.ToOutput();
  }
  if (r.Unlevelled > 0) {
    s.Con.ToError();
    s.Con.Line(rules::UnlevelledText(*s.Filters.Level, r.Unlevelled, r.UnlevelledChars));
    s.Con.ToOutput();
  }
}

int RunProgram(RunState& s) {
  // Whatever ends the run (a code, a break, an internal failure) lands
  // here, and the exit handler runs once.
  try {
    Setup(s);
    RunPass(s);
    // A preview's log was never emptied: it only closes.
    if (!s.Preview) run::Advance(s.At, run::Stage::PassDone);
    s.ExitCode = kCleanExit;
  } catch (const Halted& h) {
    s.ExitCode = h.Code;
  } catch (const std::exception& e) {
    NoteFault(s, e.what());
  } catch (...) {
    NoteFault(s, "unknown exception");
  }
  return ExitHandler(s);
}

}  // namespace run
