#include "run/workplace.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/fsinfo.h"
#include "platform/identity.h"
#include "platform/places.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "run/halt.h"
#include "run/journaling.h"
#include "rewrite/journal.h"
#include "rewrite/workdir.h"
#include "rewrite/workfile.h"

using namespace rewrite;

namespace run {

platform::Outcome RefuseKernelFs(RunState& s, int fd, const std::string& what) {
  bool kernel = false;
  platform::Outcome o = platform::OnKernelFs(fd, kernel);
  if (o.Ok() && kernel) {
    s.Trouble = what + " is on a file system of the kernel's (procfs, sysfs, debugfs, cgroup, "
                "devtmpfs); nothing was made.";
    o = kRefused;
  }
  return o;
}

namespace {

// A -t name that is the log or one of the journal's names: the run would
// empty the log before its copy, or put its journal over the copy, leaving
// the log's content without a name. The journal does not exist yet: its
// names are compared in their directory.
bool NamesARunFile(const RunState& s, const platform::Road& road) {
  uint64_t dev, ino;
  if (s.WorkName == s.LogName ||
      (platform::IdentityOnRoad(road, dev, ino) && dev == s.LogId.Dev && ino == s.LogId.Ino))
    return true;
  if (s.JournalName.empty()) return false;
  std::string journal = s.JournalName.substr(s.JournalName.find_last_of('/') + 1);
  if (road.Name != journal && road.Name != journal + std::string(kJournalTempSuffix)) return false;
  uint64_t jdev, jino;
  return road.Dir.Identity(dev, ino) &&
         platform::PathIdentity(platform::ParentDir(s.JournalName), jdev, jino) &&
         dev == jdev && ino == jino;
}

// The work file starts empty and takes its writes at its end.
platform::Outcome PrepareWork(platform::File& work) {
  platform::Outcome o = work.SetFlags(O_APPEND, 0);
  if (o.Ok()) o = work.Truncate(0);
  return o;
}

// A work file in memory (tmpfs, ramfs) would not outlive a power cut that
// the log on disk survives.
bool InMemoryOnly(const RunState& s, const platform::File& work) {
  bool beside = false;
  return CheckWorkPlace(work.Fd(), s.Log.Fd(), beside).Ok() && beside;
}

rewrite::WorkOrigin GivenOrigin(platform::WorkOrigin found) {
  return found == platform::WorkOrigin::Created ? rewrite::WorkOrigin::GivenCreated
                                                : rewrite::WorkOrigin::GivenFound;
}

}  // namespace

// The -t file's road is walked like the log's, without a link that
// another account could swap in, and the file is opened in the directory
// the walk holds. False when the run falls back to the default work file.
bool OpenNamedWork(RunState& s) {
  platform::Road road;
  platform::File f;
  platform::WorkOrigin found = platform::WorkOrigin::None;
  platform::Outcome o = platform::TraceRoad(s.WorkName, road, platform::Links::Guarded, geteuid());
  // The walk holds the directory only when it got there (the file may be missing).
  if (road.Dir.IsOpen())
    o = NamesARunFile(s, road) ? kRefused : platform::OpenNamedWork(road, geteuid(), f, found);
  if (!o.Ok()) {
    f.Close();
  } else {
    rewrite::WorkFile work(GivenOrigin(found), std::move(f), s.WorkName, std::move(road));
    // A -t file of the kernel's ends the run like such a log: nothing is made.
    o = RefuseKernelFs(s, work.Fd(), "The work file");
    if (!o.Ok()) {
      work.Discard();
      FailStep(s, o, s.WorkName);
    }
    if (InMemoryOnly(s, work.File())) o = kRefused;
    if (o.Ok()) o = PrepareWork(work.File());
    if (o.Ok()) {
      s.Work = std::move(work);
      return true;
    }
    work.Discard();
  }
  s.Con.ToWarning();
  s.Con.Write("Unable to open ");
  s.Con.Line(s.WorkName);
  s.Con.Line("Attempting to use default work file.");
  s.Con.ToOutput();
  return false;
}

namespace {

// Makes the default work file in the log's directory instead; false, the
// work file left where it is, when that directory cannot take it.
bool RemakeBesideLog(RunState& s) {
  std::string dir = LogDirOf(s.LogName), name;
  platform::File f;
  bool unnamed = false;
  platform::Outcome o = platform::CreateUnnamedFile(dir, name, f, unnamed);
  rewrite::WorkFile beside(rewrite::WorkOrigin::BesideLog, std::move(f), name, unnamed);
  if (!o.Ok()) {
    if (!name.empty()) beside.Discard();
    return false;
  }
  s.Work.Discard();
  s.Work = std::move(beside);
  return true;
}

// The default work file's place is in memory: it is made in the log's
// directory instead, or stays where it is when that cannot take it.
void MoveBesideLog(RunState& s) {
  std::string was = s.Work.Name();
  if (!RemakeBesideLog(s)) {
    s.Con.Line("The work file " + was + " is in memory, and the log's directory "
               "cannot take it; a power cut now would lose the log.");
    return;
  }
  s.Con.Line(was.substr(0, was.find_last_of('/') + 1) +
             " is in memory; the work file is made beside the log instead: " + s.Work.Name());
}

// The log's file system can clone but the work file is on another: beside
// the log the copy costs nothing. Where the run may not create files there,
// the copy goes to TEMP as before.
bool CloneElsewhere(const RunState& s) {
  bool beside = false;
  return rewrite::CheckClonePlace(s.Work.Fd(), s.Log.Fd(), beside).Ok() && beside;
}

}  // namespace

void MakeWork(RunState& s) {
  std::string name;
  platform::File f;
  bool unnamed = false;
  // Without a usable TEMP or TMPDIR the work file goes where the journal does.
  std::string journal_dir =
      s.JournalName.empty() ? std::string() : platform::ParentDir(s.JournalName) + "/";
  platform::Outcome o = MakeUniqueName(journal_dir, name, f, unnamed);
  if (!o.Ok()) {
    TakeOutcome(s, o);
    s.ErrName = "DOS unique name";
    if (!name.empty()) s.ErrName += ": " + name;
    // A name without a trailing separator was made: the file exists and is
    // this run's to delete.
    if (!name.empty() && name.back() != '/')
      s.Work = rewrite::WorkFile(rewrite::WorkOrigin::Default, std::move(f), name, unnamed);
    Halt(s, kStepFailedExit);
  }
  s.Work = rewrite::WorkFile(rewrite::WorkOrigin::Default, std::move(f), name, unnamed);
  if (InMemoryOnly(s, s.Work.File())) MoveBesideLog(s);
  else if (CloneElsewhere(s)) RemakeBesideLog(s);
  // Seen held, the file is no earlier run's leftover to a run that looks.
  platform::HoldAsInUse(s.Work.Fd());
  o = PrepareWork(s.Work.File());
  if (!o.Ok()) FailStep(s, o, s.Work.Name());
}

// An unnamed work file gets its name right after the journal names it: a
// kill before leaves no file, one after leaves a journal that the next run
// settles. The name is flushed with the copy, before the log is emptied.
void NameWork(RunState& s) {
  if (!s.Work.Unnamed()) return;
  std::string chosen = s.Work.Name(), tried;
  platform::Outcome o = s.Work.NameNow(tried);
  if (!o.Ok()) FailStep(s, o, tried);
  if (s.Work.Name() == chosen) return;
  // Another file took the chosen name meanwhile: the journal names the new.
  JournalCopied(s);
}
}  // namespace run
