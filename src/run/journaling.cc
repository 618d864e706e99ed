#include "run/journaling.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/identity.h"
#include "platform/places.h"
#include "platform/system.h"
#include "platform/xattr.h"
#include "rewrite/journal.h"
#include "rewrite/journalplace.h"
#include "rewrite/recovery.h"

using namespace rewrite;

namespace run {
using platform::Outcome;

// What the sysop should read in the cron mail goes to standard error.
void TellSysop(RunState& s, const std::string& text) {
  s.Con.ToWarning();
  s.Con.Line(text);
  s.Con.ToOutput();
}

// The journal goes, then the log's mark: a crash in between leaves a mark
// that names nothing, which the next run clears.
Outcome DropJournal(RunState& s) {
  Outcome o = RemoveJournal(s.JournalName);
  if (o.Ok()) platform::RemoveAttribute(s.Log.Fd(), kJournalMark);
  return o;
}

rewrite::StateDirChoice StateDirOf(const RunState& s) {
  std::string home = s.IdentityNote.empty() ? platform::GetEnv("HOME") : std::string();
  std::string xdg = s.IdentityNote.empty() ? platform::GetEnv("XDG_STATE_HOME") : std::string();
  if (home.empty()) platform::HomeOf(geteuid(), home);
  return ChooseStateDir(platform::GetEnv("STATE_DIRECTORY"), geteuid() == 0, xdg, home);
}

bool StateJournalPath(const RunState& s, std::string& path) {
  rewrite::StateDirChoice c = StateDirOf(s);
  std::string name;
  if (c.Path.empty() || !StateJournalName(s.LogPath, name)) return false;
  path = c.Path + "/" + name;
  return true;
}

void PlaceJournal(RunState& s) {
  s.NoJournal.clear();
  std::string log_dir = platform::ParentDir(s.LogPath);
  if (!JournalPath(s.LogPath, s.JournalName)) {
    s.JournalName.clear();
    s.NoJournal = "The log's name leaves no room for a journal beside it;";
    return;
  }
  if (platform::MayCreateIn(log_dir)) return;
  s.JournalName.clear();
  rewrite::StateDirChoice c = StateDirOf(s);
  std::string name, why = "none is known: no STATE_DIRECTORY and no home directory";
  if (!c.Path.empty()) {
    platform::Outcome o = platform::MakePrivateDir(c.Path, c.Parents, why);
    if (!o.Ok()) {
      if (why.empty()) why = std::string("it cannot be made: ") + std::strerror(o.Sys);
    } else if (!platform::MayCreateIn(c.Path)) {
      why = "it takes no new files";
    } else if (!StateJournalName(s.LogPath, name)) {
      why = "the log's path is too long for a name there";
    } else {
      s.JournalName = c.Path + "/" + name;
      return;
    }
  }
  s.NoJournal = "No journal can be kept: neither the log's directory, " + log_dir +
                ", nor the state directory" + (c.Path.empty() ? "" : " " + c.Path) + " (" + why +
                ") takes it for uid " + std::to_string(geteuid()) +
                "; make one of them writable for it. A crash now would need the work file,";
}

namespace {

// Writes `next` as the journal and, once it is on disk, as this run's record
// of it.
Outcome Record(RunState& s, JournalRecord next) {
  // An emptied journal sends recovery to the recomputed pass, which writes
  // the archive again from where it began.
  next.ArchiveName = s.ArchiveFile.IsOpen() ? s.ArchiveName : std::string();
  next.ArchiveSize = s.ArchiveStands && next.State != JournalState::Emptied ? s.ArchiveEnd
                                                                           : s.ArchiveStart;
  Outcome o = ReplaceJournal(s.JournalName, next, s.LogId.Uid, s.LogId.Gid);
  if (o.Ok()) s.Journal = next;
  return o;
}

}  // namespace

void JournalCopied(RunState& s) {
  s.Journal.reset();
  // This run's journal: where PlaceJournal put it, whichever journal the
  // recovery settled.
  if (s.JournalName.empty()) {
    // Said once, also when the work file's name changes after.
    if (!s.NoJournal.empty()) TellSysop(s, s.NoJournal + " " + s.Work.Name() + ".");
    s.NoJournal.clear();
    return;
  }
  // Not the log's directory's fault: say which name the journal refuses.
  if (!JournalCanName(s.Work.Name())) {
    TellSysop(s, "The journal cannot name the work file, " + s.Work.Name() + "; a crash now would "
                     "need it.");
    return;
  }
  JournalRecord r;
  r.WorkName = s.Work.Name();
  // The file itself, so that recovery acts on no other of that name.
  Outcome o = platform::IdentityOf(s.Work.Fd(), r.Work);
  r.Log = s.LogId;
  r.Copied = s.Stored;
  bool whole = false;
  if (o.Ok()) o = PrefixCrc(s.Work.Fd(), s.Stored, r.CopiedCrc, whole, true);
  // Made whole under a new name and renamed into place: a crash never
  // leaves a torn journal.
  RecordFilters(s.Filters, r);
  r.Year = s.TodayDate.Year;
  r.Month = s.TodayDate.Month;
  r.Day = s.TodayDate.Day;
  r.State = JournalState::Copied;
  if (o.Ok() && !whole) o = Outcome{platform::kReadError, 0};
  // The mark before the journal: a journal is never without it. Where the
  // log's file system keeps no user attributes, the journal's place beside
  // the resolved path is all a later run has.
  if (o.Ok()) platform::SetAttribute(s.Log.Fd(), kJournalMark, s.JournalName);
  if (o.Ok()) o = Record(s, r);
  if (!o.Ok()) {
    platform::RemoveAttribute(s.Log.Fd(), kJournalMark);
    std::string dir = platform::ParentDir(s.JournalName);
    TellSysop(s, (dir == platform::ParentDir(s.LogPath)
                      ? std::string("The journal cannot be written beside the log")
                      : "The journal cannot be written in " + dir) +
                     "; a crash now would need the work file, " + s.Work.Name() + ".");
  }
}

// The copy carried the checksum on over what it wrote: the work file is
// not read a second time for it.
void JournalCount(RunState& s) {
  if (!s.Journal) return;
  s.Journal->Copied = s.Stored;
  s.Journal->CopiedCrc = s.StoredCrc;
}

namespace {

// The journal's record in `state`, with the copy as it stands.
Outcome RecordCopyIn(RunState& s, JournalState state) {
  JournalRecord next = *s.Journal;
  next.Copied = s.Stored;
  next.CopiedCrc = s.StoredCrc;
  next.State = state;
  return Record(s, next);
}

}  // namespace

bool JournalEmptied(RunState& s) {
  if (!s.Journal) return true;
  if (RecordCopyIn(s, JournalState::Emptied).Ok()) return true;
  // A journal saying "copied" over an emptied log would cost the copy.
  if (!DropJournal(s).Ok()) return false;
  s.Journal.reset();
  return true;
}

bool JournalCompacting(RunState& s) { return RecordCopyIn(s, JournalState::Compacting).Ok(); }

Outcome JournalCutting(RunState& s, const JournalRecord& next) { return Record(s, next); }

namespace {

// Removes the journal where it can no longer be said what the run is
// doing: true once its name is gone, even when the flush of its directory
// failed after that.
bool JournalGone(RunState& s) {
  if (DropJournal(s).Ok()) return true;
  uint64_t dev = 0, ino = 0;
  if (platform::PathIdentity(s.JournalName, dev, ino)) return false;
  platform::RemoveAttribute(s.Log.Fd(), kJournalMark);
  return true;
}

// The journal's record of what was saved onto the work file past the copy,
// and of the log's first `log_kept` bytes that stay, in `state`.
Outcome NoteSaved(RunState& s, JournalState state, uint64_t log_kept, uint64_t move_from) {
  JournalRecord next = *s.Journal;
  uint64_t size = 0;
  uint32_t crc = next.CopiedCrc;
  bool whole = false;
  Outcome o = s.Work.File().Size(size);
  if (o.Ok()) o = CrcRange(s.Work.Fd(), next.Copied, size, crc);
  next.State = state;
  next.Saved = size;
  next.SavedCrc = crc;
  next.LogKept = log_kept;
  next.MoveFrom = move_from;
  if (o.Ok()) o = PrefixCrc(s.Log.Fd(), log_kept, next.LogKeptCrc, whole);
  if (o.Ok() && !whole) o = Outcome{platform::kReadError, 0};
  if (o.Ok()) o = Record(s, next);
  return o;
}

Outcome NoteRestoring(RunState& s, uint64_t log_kept) {
  if (!s.Journal || (s.Journal->State != JournalState::Emptied &&
                     s.Journal->State != JournalState::Compacting))
    return {};
  return NoteSaved(s, JournalState::Restoring, log_kept, 0);
}

// Without memory for names or records the journal can still go, unflushed.
bool UnlinkJournalNow(RunState& s) noexcept {
  if (::unlink(s.JournalName.c_str()) != 0 && errno != ENOENT) return false;
  s.Journal.reset();
  platform::RemoveAttribute(s.Log.Fd(), kJournalMark);
  return true;
}

// Writes the journal's next record with `record`; where that fails, or
// memory runs out, the journal goes, since it no longer says what the run
// is doing. Not Ok only when it could be neither written nor removed.
template <class Write>
Outcome RecordOrDrop(RunState& s, Write record) noexcept {
  Outcome o{platform::kWriteFault, ENOMEM};
  try {
    if ((o = record()).Ok()) return o;
    if (JournalGone(s)) {
      s.Journal.reset();
      return {};
    }
  } catch (...) {
    if (UnlinkJournalNow(s)) return {};
  }
  return o;
}

}  // namespace

Outcome JournalCopyEnds(RunState& s) noexcept {
  if (!s.Journal || s.Journal->State != JournalState::Emptied || s.Journal->Saved != 0) return {};
  return RecordOrDrop(s, [&] {
    JournalRecord next = *s.Journal;
    next.Copied = next.Saved = s.Stored;
    next.CopiedCrc = next.SavedCrc = s.StoredCrc;
    return Record(s, next);
  });
}

Outcome JournalRestoring(RunState& s, uint64_t log_kept) noexcept {
  return RecordOrDrop(s, [&] { return NoteRestoring(s, log_kept); });
}

Outcome JournalMoving(RunState& s, uint64_t kept, uint64_t from) {
  return NoteSaved(s, JournalState::Moving, kept, from);
}

bool JournalLogWhole(RunState& s) noexcept {
  if (!s.Journal || s.Journal->State == JournalState::Copied) return true;
  Outcome o = RecordOrDrop(s, [&] {
    JournalRecord next = *s.Journal;
    next.State = JournalState::Copied;
    next.Saved = next.LogKept = next.MoveFrom = 0;
    next.SavedCrc = next.LogKeptCrc = 0;
    return Record(s, next);
  });
  if (o.Ok()) return true;
  // Left as it is, naming the work file: the next run settles both.
  s.Journal.reset();
  return false;
}

void JournalDone(RunState& s) noexcept {
  if (!s.Journal) return;
  try {
    // A removed work file's name is gone on disk before the journal that names it.
    if (!s.Work.Kept()) platform::SyncParentDir(s.Work.Name());
    if (DropJournal(s).Ok()) s.Journal.reset();
  } catch (...) {
    UnlinkJournalNow(s);
  }
}

}  // namespace run
