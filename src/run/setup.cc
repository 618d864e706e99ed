#include "run/setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <new>
#include <optional>

#include "options/options.h"
#include "run/halt.h"
#include "platform/fsinfo.h"
#include "platform/gzip.h"
#include "platform/identity.h"
#include "platform/places.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "run/emptying.h"
#include "run/journaling.h"
#include "run/leftovers.h"
#include "run/progress.h"
#include "run/recovery.h"
#include "rewrite/journal.h"
#include "rewrite/workdir.h"
#include "rewrite/workfile.h"

using namespace rewrite;

namespace run {
namespace {

// procfs, sysfs, debugfs, cgroupfs and devtmpfs show the kernel's state and
// devices as files: none is a log, a work file or a place for a journal.
// Refused with 5 (the file is there) before anything is made.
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

// The journal goes into the log's directory, which is on another file
// system than the log when the log is a mount of its own.
platform::Outcome CheckJournalDir(RunState& s) {
  platform::File dir;
  std::string name = platform::ParentDir(s.LogName);
  platform::Outcome o = dir.Open(name, O_PATH | O_DIRECTORY);
  if (o.Ok()) o = RefuseKernelFs(s, dir.Fd(), "The log's directory " + name);
  return o;
}

// Traces the log's road, takes the identity a run as root must have on it,
// then opens the log once for reading and writing, without following a
// link put in its place meanwhile and without ever creating it, locks it
// and puts it in append mode for the rewrite.
void OpenLog(RunState& s) {
  platform::Road road;
  platform::Outcome o = platform::TraceRoad(s.LogName, road);
  if (!o.Ok()) FailStep(s, o, s.LogName);
  platform::IdentityChoice c = platform::ChooseIdentity(road.Dirs, geteuid());
  if (c.Take == platform::Stance::Refuse) {
    s.Trouble = "Other users can change the directories on the way to the log; a run as root "
                "does not clean it.";
    FailStep(s, kRefused, s.LogName);
  }
  if (c.Take == platform::Stance::BecomeUser) {
    platform::User user;
    o = platform::FindUser(c.Uid, user);
    if (o.Ok()) o = platform::TakeIdentity(user);
    if (!o.Ok()) FailStep(s, o, s.LogName);
    s.IdentityNote = "Running as " + user.Name + " (uid " + std::to_string(user.Uid) +
                     (c.ByAcl ? "), whom an ACL lets write the log's directory."
                              : "), the owner of the log's directory.");
    s.Con.Line(s.IdentityNote);
  }
  // A preview only reads the log.
  o = platform::OpenOnRoad(road, (s.Preview ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY, s.Log);
  s.LogPath = road.Path;
  if (o.Ok() && !s.Log.IsRegular()) o = kRefused;
  if (o.Ok()) o = RefuseKernelFs(s, s.Log.Fd(), "The log");
  if (o.Ok()) o = CheckJournalDir(s);
  if (o.Ok()) o = platform::LockForRun(s.Log);
  if (o.Ok()) o = s.Log.SetFlags(s.Preview ? 0 : O_APPEND, O_NONBLOCK);
  if (o.Ok()) o = platform::IdentityOf(s.Log.Fd(), s.LogId);
  if (!o.Ok()) {
    s.Log.Close();
    FailStep(s, o, s.LogName);
  }
  run::Advance(s.At, run::Stage::LogLocked);
}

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

// The command line, read once: the names for the run and its filters.
void TakeOptions(RunState& s) {
  std::optional<options::Options> o = options::ReadCommandLine(s.Args, s.Con);
  if (!o) Halt(s, options::kUsageExit);
  s.LogName = o->LogName;
  s.WorkGiven = o->WorkName.has_value();
  if (s.WorkGiven) s.WorkName = *o->WorkName;
  s.Filters = o->Filters();
  s.Preview = o->Preview;
  s.ArchiveName = o->Archive.value_or("");
  // Every removed line is counted, and archived, by the pass itself.
  if (s.Preview || !s.ArchiveName.empty()) s.SkipPrefix = false;
  // A script that cleans several logs mails warnings that say which.
  s.Con.SetWarningHeading(s.LogName + ":");
}

void Announce(RunState& s) {
  s.Con.Line("Cleaning up file " + s.LogName + ".");
  const rules::Filters& f = s.Filters;
  if (f.MaxDays) {
    s.Con.Write("Deleting entries older than ");
    s.Con.Line(*f.MaxDays == 1 ? "today." : std::to_string(*f.MaxDays) + " days.");
  }
  if (f.Level) s.Con.Line("Log level set to " + std::to_string(*f.Level) + ".");
  if (f.RemoveEmpty) s.Con.Line("Removing empty lines.");
}

// Once the copies have read the whole log: a log whose dates the rules
// cannot read is the sysop's to look at, but not line by line.
void NoteUndated(RunState& s) {
  const rules::Shape learned = s.Shape.Learned();
  if (learned.AnyDated()) return;
  if (s.Filters.GoOffFor(learned)) {
    s.Con.ToWarning();
    s.Con.Line("No dated entries found; nothing is deleted by age or level.");
    s.Con.ToOutput();
    s.Filters = s.Filters.DatesOff();
  }
  s.Filters.WarnUndated = false;
}

// What is said and timed of every run, before its command line is read.
void Begin(RunState& s) {
  platform::InstallBreakHandlers();
  s.ProgName = options::ProgramName(s.Args);
  options::ShowBanner(s.Con, s.ProgName);
  s.ErrName.clear();
  s.IOErr = 0;
  s.StartTime = platform::Seconds();
  s.StartWall = platform::WallSeconds();
  s.Elapsed = 0;
}

// The date the pass and the copy judge by, recorded in the journal.
void TakeToday(RunState& s) {
  int year, month, day;
  platform::LocalDate(year, month, day);
  s.TodayDate = {year, month, day};
}

// The copy's block serves the copy back too, which must not need memory.
void TakeBlock(RunState& s) {
  s.Block = NewCopyBuffer();
  if (s.Block.Empty()) {
    // Ends as an allocation failure always did: an internal failure.
    s.InternalFault = std::bad_alloc().what();
    Halt(s, kInternalFailure);
  }
}

// The archive is opened like a -t file, on the road walked without a link
// another account could swap in, and appended to; it is never the log.
void OpenArchive(RunState& s) {
  if (s.ArchiveName.empty()) return;
  platform::Road road;
  platform::Outcome o =
      platform::TraceRoad(s.ArchiveName, road, platform::Links::Guarded, geteuid());
  // The journal must be able to name it for recovery.
  if (!JournalCanName(s.ArchiveName)) o = kRefused;
  else if (road.Dir.IsOpen()) o = platform::OpenArchive(road, geteuid(), s.ArchiveFile);
  uint64_t dev = 0, ino = 0;
  if (o.Ok() && platform::IdentityOnRoad(road, dev, ino) && dev == s.LogId.Dev &&
      ino == s.LogId.Ino)
    o = kRefused;
  if (o.Ok()) o = RefuseKernelFs(s, s.ArchiveFile.Fd(), "The archive");
  if (o.Ok()) o = s.ArchiveFile.SetFlags(O_APPEND, O_NONBLOCK);
  if (o.Ok()) o = s.ArchiveFile.Size(s.ArchiveStart);
  if (o.Ok())
    o = platform::GzipName(s.ArchiveName) ? s.ArchiveOut.AttachGzip(s.ArchiveFile)
                                          : s.ArchiveOut.Attach(s.ArchiveFile);
  if (!o.Ok()) {
    s.ArchiveFile.Close();
    FailStep(s, o, s.ArchiveName);
  }
}

// A preview reads the log twice, as the copy and as the pass would, under
// the lock, and changes nothing: no journal, no work file.
void SetupPreview(RunState& s) {
  OpenArchive(s);
  TakeToday(s);
  TakeBlock(s);
  Announce(s);
  s.Con.Flush();
  s.Shape.FindPrefix(s.Filters, s.TodayDate);
  CopyCount count;
  platform::Outcome o;
  {
    uint64_t size = 0;
    if (!(o = s.Log.Size(size)).Ok()) FailStep(s, o, s.LogName);
    ProgressLine shown(s, Phase::Copy, size);
    o = ScanLog(s.Log, CopyMeansOf(s), count);
  }
  if (o.Code == platform::kStopped) Halt(s, kBreakExit);
  if (!o.Ok()) FailStep(s, o, s.LogName);
  RecordCopy(s, count);
  NoteUndated(s);
  if (!(o = s.InFile.Attach(s.Log)).Ok()) FailStep(s, o, s.LogName);
  s.InFile.ReplaceControls();
  s.OutFile.OpenMemory(nullptr);
}

// The removed lines are at most the copy's bytes: a plain archive gets their
// room before the log is emptied, so that a full disk ends the run with
// nothing changed. A compressed one's size is not known ahead; a failed
// write then puts the log back.
void ReserveArchive(RunState& s) {
  if (!s.ArchiveFile.IsOpen() || platform::GzipName(s.ArchiveName)) return;
  platform::Outcome o = s.ArchiveFile.Reserve(s.ArchiveStart, s.Stored);
  if (o.Ok()) return;
  s.Trouble = "The archive " + s.ArchiveName + " has no room for the lines the run may remove; "
              "nothing was changed.";
  FailStep(s, o, s.ArchiveName);
}

}  // namespace

void Setup(RunState& s) {
  Begin(s);
  TakeOptions(s);
  CheckBreak(s);
  OpenLog(s);
  CheckBreak(s);
  if (s.Preview) return SetupPreview(s);
  RecoverInterrupted(s);
  CheckBreak(s);
  OpenArchive(s);
  PlaceJournal(s);
  // The -t file when it can be had, else the default one.
  if (!s.WorkGiven || !OpenNamedWork(s)) MakeWork(s);
  run::Advance(s.At, run::Stage::WorkMade);
  TellLeftovers(s);
  TakeToday(s);
  // Before anything goes into the work file, the journal beside the log
  // names it: whatever ends the run, the next one finds it.
  JournalCopied(s);
  NameWork(s);
  CheckBreak(s);
  TakeBlock(s);
  // Said before the copy, which takes a while on a big log.
  Announce(s);
  s.Con.Flush();
  CopyToWork(s);
  CheckBreak(s);
  SecureCopy(s);
  ReserveArchive(s);
  EmptyLog(s);
  NoteUndated(s);
}

}  // namespace run
