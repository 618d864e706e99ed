#include "run/setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <new>
#include <optional>

#include "options/options.h"
#include "run/halt.h"
#include "platform/gzip.h"
#include "platform/identity.h"
#include "platform/places.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "run/emptying.h"
#include "run/inplace.h"
#include "run/workplace.h"
#include "run/journaling.h"
#include "run/leftovers.h"
#include "run/progress.h"
#include "run/recovery.h"
#include "rewrite/journal.h"
#include "rewrite/workfile.h"

using namespace rewrite;

namespace run {
namespace {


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
  if (MayCompact(s)) CompactLog(s);
  else EmptyLog(s);
  NoteUndated(s);
}

}  // namespace run
