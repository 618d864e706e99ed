#include "prepare/prepare.h"

#include <fcntl.h>

#include <new>

#include "cmdline/cmdline.h"
#include "driver/halt.h"
#include "platform/system.h"
#include "workfile/workfile.h"

namespace {

// Opens the log as a check, takes the run's lock on it and refuses anything
// but a regular file.
void CheckLog(RunState& s) {
  platform::Outcome o = OpenForRead(s.InFile, s.LogName);
  if (!o.Ok()) FailStep(s, o, s.LogName);
  s.InFile.Close();
  o = s.LogLock.Open(s.LogName, O_RDONLY | O_NONBLOCK);
  if (o.Ok() && !s.LogLock.IsRegular()) o = platform::Outcome{5, 0};
  if (o.Ok()) o = s.LogLock.Lock();
  if (!o.Ok()) {
    s.LogLock.Close();
    FailStep(s, o, s.LogName);
  }
}

// A work file named with -t that is the log itself would empty the log
// before it is copied.
bool IsTheLog(const RunState& s) {
  if (s.WorkName == s.LogName) return true;
  uint64_t ld, li, wd, wi;
  return s.LogLock.Identity(ld, li) && platform::PathIdentity(s.WorkName, wd, wi) &&
         ld == wd && li == wi;
}

void OpenNamedWork(RunState& s) {
  platform::Outcome o;
  uint64_t dev, ino;
  bool existed = platform::PathIdentity(s.WorkName, dev, ino);
  if (IsTheLog(s)) o = platform::Outcome{5, 0};
  else o = OpenForWrite(s.OutFile, s.WorkName);
  if (o.Ok()) {
    s.WorkMade = true;
    return;
  }
  // The open may have created the file before it failed (emptying it).
  if (!existed && platform::PathIdentity(s.WorkName, dev, ino)) platform::RemoveFile(s.WorkName);
  s.Con.ToError();
  s.Con.Write("Unable to open ");
  s.Con.Line(s.WorkName);
  s.Con.Line("Attempting to use default work file.");
  s.Con.ToOutput();
  s.WorkGiven = false;
}

void MakeWork(RunState& s) {
  platform::Outcome o = MakeUniqueName(s.WorkName);
  if (!o.Ok()) {
    TakeOutcome(s, o);
    s.ErrName = "DOS unique name";
    if (!s.WorkName.empty()) s.ErrName += ": " + s.WorkName;
    // A name without a trailing separator was made (its close failed): the
    // file exists and is this run's to delete.
    s.WorkMade = !s.WorkName.empty() && s.WorkName.back() != '/';
    Halt(s, 10);
  }
  s.WorkMade = true;
  o = OpenForWrite(s.OutFile, s.WorkName);
  if (!o.Ok()) FailStep(s, o, s.WorkName);
}

// Takes a copy's outcome: a stop is a break, a failure names its file.
void TakeCopy(RunState& s, const platform::Outcome& o, const std::string& src,
              const std::string& dst) {
  if (o.Code == platform::kStopped) Halt(s, kBreakExit);
  TakeOutcome(s, o);
  s.ErrName = NameOf(o, src, dst);
  if (!o.Ok()) Halt(s, 10);
}

void Announce(RunState& s) {
  s.Con.Line("Cleaning up file " + s.LogName + ".");
  if (s.AgeFilter) {
    s.Con.Write("Deleting entries older than ");
    s.Con.Line(s.MaxDays == 1 ? "today." : std::to_string(s.MaxDays) + " days.");
  }
  if (s.LevelFilter) s.Con.Line("Log level set to " + std::to_string(s.Level) + ".");
  if (s.RemoveEmpty) s.Con.Line("Removing empty lines.");
  // Without a date the rules can read, they would delete every line.
  if ((s.AgeFilter || s.LevelFilter) && !s.Shape.Learned().AnyDated()) {
    s.Con.Line("No dated entries found; nothing is deleted by age or level.");
    s.AgeFilter = s.LevelFilter = false;
  }
}

}  // namespace

void Setup(RunState& s) {
  platform::InstallBreakHandlers();
  ShowBanner(s);
  s.Finished = false;
  s.ErrName.clear();
  s.InOpen = s.OutOpen = false;
  s.IOErr = 0;
  s.StartTime = platform::Seconds();
  s.Elapsed = 0;
  ReadCommandLine(s);
  CheckBreak(s);

  CheckLog(s);
  CheckBreak(s);
  if (s.WorkGiven) OpenNamedWork(s);
  if (!s.WorkGiven) MakeWork(s);
  s.OutFile.Discard();
  CheckBreak(s);

  // The copy's block serves the copy back too, which must not need memory.
  s.Block = NewCopyBuffer();
  if (s.Block.Empty()) {
    // Ends as an allocation failure always did: an internal failure.
    s.InternalFault = std::bad_alloc().what();
    Halt(s, kInternalFailure);
  }
  // The copy judges the lines for the pass: today is taken before it.
  int year, month, day;
  platform::LocalDate(year, month, day);
  s.Today = rules::DayOfYear(month, day);
  s.TodayDate = {year, month, day};
  s.Shape.FindPrefix({s.AgeFilter, s.MaxDays, s.LevelFilter, s.LevelSet, s.RemoveEmpty},
                     s.TodayDate);
  platform::Outcome o =
      CopyFile(s.LogName, s.WorkName, s.Block.Data(), platform::BreakRequested, &s.Shape,
               &s.Copied);
  TakeCopy(s, o, s.LogName, s.WorkName);
  CheckBreak(s);

  o = OpenForRead(s.InFile, s.WorkName);
  if (!o.Ok()) FailStep(s, o, s.WorkName);
  s.InOpen = true;

  // The work file must be on disk, name and all, before the log is emptied.
  o = platform::SyncParentDir(s.WorkName);
  if (!o.Ok()) FailStep(s, o, s.WorkName);
  CheckBreak(s);

  // What a mailer appended since the copy goes through the pass too. The
  // log is opened first so that nothing but the emptying itself follows the
  // last look at its size.
  o = s.OutFile.Open(s.LogName, false);
  if (!o.Ok()) FailStep(s, o, s.LogName);
  o = CopyAppended(s.LogName, s.WorkName, s.Copied, s.Block.Data(), platform::BreakRequested,
                   &s.Shape);
  TakeCopy(s, o, s.LogName, s.WorkName);
  o = s.OutFile.Empty();
  if (!o.Ok()) FailStep(s, o, s.LogName);
  s.OutOpen = true;

  Announce(s);
  s.Con.Flush();
}
