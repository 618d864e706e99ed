#include "run/recovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "run/halt.h"
#include "rewrite/compact.h"
#include "run/copyback.h"
#include "run/journaling.h"
#include "run/journalsearch.h"
#include "platform/file.h"
#include "platform/identity.h"
#include "platform/linkfree.h"
#include "platform/safefile.h"
#include "rewrite/journal.h"
#include "rewrite/move.h"
#include "rewrite/recovery.h"
#include "rewrite/workdir.h"
#include "rewrite/workfile.h"

using namespace rewrite;

namespace run {
using platform::File;
using platform::Outcome;
using platform::kAccessDenied;
using platform::kFileNotFound;
using platform::kPathNotFound;

namespace {

std::string Lines(uint64_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }

std::string DateOf(const JournalRecord& r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", r.Year, r.Month, r.Day);
  return buf;
}

// Halts with 10, the journal and the work file left as they are and named.
[[noreturn]] void LeaveForSysop(RunState& s, const std::string& found, const std::string& work,
                                int16_t code) {
  s.Con.ToError();
  s.Con.Line("Found " + s.JournalName + ", left by an interrupted run: " + found + ".");
  if (!work.empty()) s.Con.Line("It names the work file " + work + ", which may hold the log's content.");
  s.Con.Line("Nothing was changed. Look at both files; delete the journal when the log is as it should be.");
  s.Con.ToOutput();
  s.Trouble = "An interrupted run could not be finished; the log was not cleaned.";
  FailStep(s, Outcome{code, 0}, s.JournalName);
}


// The work file the journal names, reached without following a link.
// Ours: the file the run made (its recorded device, inode and owner, one
// link), owned by the user this run is. `o` holds a failed open.
enum class WorkFound { Missing, Linked, Unreadable, Foreign, Ours };

WorkFound OpenRecordedWork(const JournalRecord& r, File& dir, File& work, Outcome& o) {
  std::string name;
  o = platform::OpenParentWithoutLinks(r.WorkName, dir, name);
  if (o.Ok()) o = platform::OpenInDir(dir, name, O_RDWR | O_NONBLOCK | O_NOCTTY, work);
  if (o.Sys == ENOENT) return WorkFound::Missing;
  if (o.Sys == ELOOP) return WorkFound::Linked;
  if (o.Sys == ENOTDIR) return WorkFound::Foreign;  // a file where a directory was
  if (!o.Ok()) return WorkFound::Unreadable;
  if (r.Work.Uid != geteuid() || !platform::IsTheFile(work, geteuid(), r.Work))
    return WorkFound::Foreign;
  return WorkFound::Ours;
}

// Deletes the recorded work file from its directory, only while its name
// there still leads to the file that was checked, open in `work`.
Outcome RemoveRecordedWork(const JournalRecord& r, const File& dir, const File& work) {
  uint64_t dev = 0, ino = 0;
  if (!work.Identity(dev, ino)) return Outcome{kAccessDenied, 0};
  size_t slash = r.WorkName.find_last_of('/');
  return platform::RemoveFromDir(dir, r.WorkName.substr(slash + 1), dev, ino);
}

// The work file, the journal and their directories, once the log is whole.
// `dir` is the work file's directory as recovery reached it, without links.
void Settled(RunState& s, JournalRecord r, const File& dir, File& work) {
  // The log is whole: a crash from here on leaves only leftovers.
  r.State = JournalState::Copied;
  r.Saved = r.LogKept = r.MoveFrom = 0;
  r.SavedCrc = r.LogKeptCrc = 0;
  Outcome o = ReplaceJournal(s.JournalName, r, s.LogId.Uid, s.LogId.Gid);
  if (!o.Ok()) FailStep(s, o, s.JournalName);
  // The name goes only where it still leads to the file that was checked.
  o = RemoveRecordedWork(r, dir, work);
  work.Close();
  if (!o.Ok()) FailStep(s, o, r.WorkName);
  o = DropJournal(s);
  if (!o.Ok()) FailStep(s, o, s.JournalName);
}

// The log's first LogKept bytes are still the interrupted run's (and the log
// at least `need` long), or the log is left for the sysop.
void RequireKeptBytes(RunState& s, const JournalRecord& r, uint64_t need) {
  Outcome o;
  uint64_t size = 0;
  uint32_t crc = 0;
  bool whole = false;
  if (!(o = s.Log.Size(size)).Ok()) FailStep(s, o, s.LogName);
  if (size >= need && !(o = PrefixCrc(s.Log.Fd(), r.LogKept, crc, whole)).Ok())
    FailStep(s, o, s.LogName);
  if (size < need || !whole || crc != r.LogKeptCrc)
    LeaveForSysop(s, "the log has changed since", r.WorkName, kAccessDenied);
}

void TellFollowed(RunState& s, const JournalRecord& r) {
  TellSysop(s, "Finished the run that was interrupted on " + DateOf(r) +
                   ": the lines other programs wrote meanwhile now follow its own.");
}

// State moving: the stretch saved in the work file goes over the log's
// bytes from LogKept on, as the run had begun to. Writing it again is
// harmless, so a crash in here is settled the same way.
void FinishMove(RunState& s, const JournalRecord& r, const File& dir, File& work) {
  RequireKeptBytes(s, r, r.LogKept + (r.Saved - r.MoveFrom));
  platform::AlignedBuffer block = RecoveryBlock(s, r);
  Outcome o;
  if (!(o = s.Log.SetFlags(0, O_APPEND)).Ok()) FailStep(s, o, s.LogName);
  o = WriteStretch(work, r.MoveFrom, r.Saved, s.Log, r.LogKept, block.Data());
  if (!o.Ok()) FailStep(s, o, NameOf(o, r.WorkName, s.LogName));
  if (!(o = s.Log.SetFlags(O_APPEND, 0)).Ok()) FailStep(s, o, s.LogName);
  Settled(s, r, dir, work);
  TellFollowed(s, r);
}

// States cutting and cut: the pass's result stands in the log; the lines
// other programs wrote go right after it and the log is cut there, as the
// run had begun to.
void FinishCut(RunState& s, JournalRecord r, const File& dir, File& work) {
  RequireKeptBytes(s, r, r.LogKept);
  platform::AlignedBuffer block = RecoveryBlock(s, r);
  Outcome o;
  bool cut = false;
  if (r.State == JournalState::Cut && !(o = WasCut(s.Log, r, block.Data(), cut)).Ok())
    FailStep(s, o, s.LogName);
  if (!cut) {
    if (!(o = s.Log.SetFlags(0, O_APPEND)).Ok()) FailStep(s, o, s.LogName);
    o = FinishCompaction(s.Log, work, r, block.Data(), [&s](const JournalRecord& next) {
      return ReplaceJournal(s.JournalName, next, s.LogId.Uid, s.LogId.Gid);
    });
    if (!o.Ok()) FailStep(s, o, FailedFile(o, s.LogName, r.WorkName, s.JournalName));
    if (!(o = s.Log.SetFlags(O_APPEND, 0)).Ok()) FailStep(s, o, s.LogName);
  }
  Settled(s, r, dir, work);
  TellFollowed(s, r);
}

// The archive the interrupted run wrote to, cut back to the size its
// journal recorded: what lies past it is lines that recovery writes again,
// or that the log holds again. Opened like the run's own archive.
void OpenRecordedArchive(RunState& s, const JournalRecord& r, File& archive) {
  if (r.ArchiveName.empty()) return;
  platform::Road road;
  Outcome o = platform::TraceRoad(r.ArchiveName, road, platform::Links::Guarded, geteuid());
  if (road.Dir.IsOpen()) o = platform::OpenArchive(road, geteuid(), archive);
  uint64_t size = 0;
  if (o.Ok()) o = archive.SetFlags(O_APPEND, O_NONBLOCK);
  if (o.Ok()) o = archive.Size(size);
  // Also at that size: the room the run reserved past its end goes.
  if (o.Ok() && size >= r.ArchiveSize) o = archive.Truncate(r.ArchiveSize);
  if (o.Ok()) o = archive.Sync();
  if (!o.Ok()) FailStep(s, o, r.ArchiveName);
}

// The interrupted pass's result stands: its removed lines go to the archive
// before the journal stops sending the next run here.
void SettledWithArchive(RunState& s, JournalRecord r, const File& dir, File& work,
                        File& archive) {
  if (archive.IsOpen()) {
    Outcome o = ArchiveAgain(r, work, archive);
    if (o.Code == platform::kStopped) Halt(s, kBreakExit);
    if (o.Ok()) o = archive.Size(r.ArchiveSize);
    if (!o.Ok()) FailStep(s, o, r.ArchiveName);
  }
  Settled(s, r, dir, work);
}

// State emptied over a log that is not the copy: the walk decides.
void FinishInterrupted(RunState& s, const JournalRecord& r, const File& dir, File& work,
                       File& archive) {
  for (int attempt = 0;; ++attempt) {
    Recomputed pass;
    Outcome o = Recompute(r, work, pass);
    if (o.Code == platform::kStopped) Halt(s, kBreakExit);
    if (!o.Ok()) FailStep(s, o, r.WorkName);
    FileSource expected(pass.Out.Fd(), 0, pass.Size);
    RecoveryWalk w(JournalState::Emptied, expected);
    FileLines lines(s.Log.Fd(), 0);
    std::string_view text;
    size_t n = 0;
    while (lines.Next(text, n, o)) w.LogLine(text, n);
    if (!o.Ok()) FailStep(s, o, s.LogName);
    if (!expected.Failed().Ok()) FailStep(s, expected.Failed(), r.WorkName);
    uint64_t walked = lines.Pos();
    RecoveryPlan p = w.Finish();

    if (p.Action == RecoveryAction::Restore) {
      PutCopyBack(s, r, work, r.Copied, 0, ExpectFrom::Start, pass.Eol);
      Settled(s, r, dir, work);
      // Then the run cleans the log as usual, the writers' lines after the
      // old content.
      if (p.Reason == RecoveryReason::Writers)
        TellSysop(s, "Finished the run that was interrupted on " + DateOf(r) +
                         ": its former content is put back with the " + Lines(p.WriterLines) +
                         " that other programs wrote meanwhile after it, and cleaned again.");
      else
        TellSysop(s, "The log was changed after the run that was interrupted on " + DateOf(r) +
                         ": its former content is put back, followed by the lines written since.");
      return;
    }
    if (p.End == LogTail::Ours) {
      uint64_t size = 0;
      if (!(o = s.Log.Size(size)).Ok()) FailStep(s, o, s.LogName);
      if (size != walked && attempt < 8) continue;  // a writer appended meanwhile
      if (!(o = s.Log.Truncate(p.WholeEnd)).Ok()) FailStep(s, o, s.LogName);
    } else if (p.End == LogTail::Writers) {
      if (!(o = s.Log.WriteAll(pass.Eol.data(), pass.Eol.size())).Ok()) FailStep(s, o, s.LogName);
    }
    // The expected lines after the matched ones, from the scratch file.
    uint64_t at = 0;
    {
      FileLines skip(pass.Out.Fd(), 0, pass.Size);
      std::string_view t;
      size_t e = 0;
      for (uint64_t i = 0; i < p.Matched && skip.Next(t, e, o); ++i) {
      }
      if (!o.Ok()) FailStep(s, o, r.WorkName);
      at = p.Matched > 0 ? skip.Pos() : 0;
    }
    o = AppendRange(pass.Out.Fd(), at, pass.Size, s.Log);
    if (o.Ok()) o = s.Log.Sync();
    if (!o.Ok()) FailStep(s, o, s.LogName);
    SettledWithArchive(s, r, dir, work, archive);
    TellSysop(s, "Finished the run that was interrupted on " + DateOf(r) + ": " +
                     Lines(p.ToAppend) + " added, " + Lines(p.WriterLines) +
                     " that other programs wrote meanwhile kept.");
    return;
  }
}

}  // namespace

void RecoverInterrupted(RunState& s) {
  JournalRecord r;
  JournalFound found = JournalFound::None;
  std::string why;
  if (!FindJournal(s, r, found, why)) return;
  Outcome o;
  if (found == JournalFound::Untrusted)
    LeaveForSysop(s, "it cannot be trusted (" + why + ")", r.WorkName, kAccessDenied);
  if (found == JournalFound::Damaged)
    LeaveForSysop(s, "it is damaged (" + why + ")", r.WorkName, kAccessDenied);

  File dir, work;
  WorkFit fit = WorkFit::Stranger;
  WorkFound at = OpenRecordedWork(r, dir, work, o);
  bool missing = at == WorkFound::Missing;
  // Whatever the state, a file that is not the run's own is not touched.
  if (at == WorkFound::Linked)
    LeaveForSysop(s, "the work file it names is reached through a symbolic link", r.WorkName,
                  kAccessDenied);
  if (at == WorkFound::Unreadable)
    LeaveForSysop(s, "the work file it names cannot be opened by this run's user", r.WorkName,
                  kAccessDenied);
  if (at == WorkFound::Foreign)
    LeaveForSysop(s, "the work file it names is not the one the run made", r.WorkName,
                  kAccessDenied);
  // Whatever recovery saves goes after what the work file holds.
  if (at == WorkFound::Ours) o = work.SetFlags(O_APPEND, 0);
  if (at == WorkFound::Ours && o.Ok()) o = CheckWorkFile(work.Fd(), r, geteuid(), fit);
  bool fits = at == WorkFound::Ours && o.Ok() && fit == WorkFit::Fits;

  bool never_emptied = r.State == JournalState::Copied;
  // An emptied journal without the copy's final length was written before
  // the last catch-up round: what the work file holds past the recorded
  // copy is that round's, synced before the log was emptied, and part of
  // the copy. A save is made only after the journal records that length.
  uint64_t copy_end = r.Copied;
  uint32_t copy_crc = r.CopiedCrc;
  if (r.State == JournalState::Emptied && fits && r.Saved == 0) {
    uint64_t size = 0;
    if (!(o = work.Size(size)).Ok()) FailStep(s, o, r.WorkName);
    if (size > copy_end && !(o = CrcRange(work.Fd(), copy_end, size, copy_crc)).Ok())
      FailStep(s, o, r.WorkName);
    copy_end = std::max(copy_end, size);
  }
  if ((r.State == JournalState::Emptied || r.State == JournalState::Compacting) && fits) {
    // A crash between the journal's change and the emptying: the log still
    // holds every byte of the copy, the last round's included (a torn
    // round's bytes too: they came from the log).
    uint64_t size = 0;
    uint32_t crc = 0;
    bool whole = false;
    if (s.Log.Size(size).Ok() && size >= copy_end &&
        PrefixCrc(s.Log.Fd(), copy_end, crc, whole, true).Ok() && whole && crc == copy_crc)
      never_emptied = true;
  }
  File archive;
  if (never_emptied) {
    OpenRecordedArchive(s, r, archive);
    if (fits) {
      RemoveRecordedWork(r, dir, work);
      work.Close();
    }
    o = DropJournal(s);
    if (!o.Ok()) FailStep(s, o, s.JournalName);
    TellSysop(s, "A run interrupted on " + DateOf(r) +
                     " had not yet emptied the log; its leftovers are removed.");
    return;
  }
  if (!fits) {
    std::string what = missing            ? "the work file it names is missing"
                       : !o.Ok()          ? "the work file it names cannot be read"
                       : fit == WorkFit::Short ? "the work file it names is shorter than recorded"
                                               : "the work file it names has changed since";
    LeaveForSysop(s, what, r.WorkName, missing ? kFileNotFound : kAccessDenied);
  }
  OpenRecordedArchive(s, r, archive);
  TellSysop(s, "Found " + s.JournalName + ": a run was interrupted on " + DateOf(r) +
                   " while the log's content was in " + r.WorkName + ".");
  if (r.State == JournalState::Emptied) {
    if (r.Saved == 0) {
      // The last round's bytes become the recorded copy before recovery
      // saves anything after it: a crash meanwhile is settled the same way.
      r.Copied = r.Saved = copy_end;
      r.CopiedCrc = r.SavedCrc = copy_crc;
      if (!(o = ReplaceJournal(s.JournalName, r, s.LogId.Uid, s.LogId.Gid)).Ok())
        FailStep(s, o, s.JournalName);
    }
    // "Emptied" means the copy back had not begun: the log still holds
    // every line a writer added, so what the work file holds past the copy
    // is a save of them that was never used.
    uint64_t size = 0;
    if (!(o = work.Size(size)).Ok()) FailStep(s, o, r.WorkName);
    if (size > r.Copied && !(o = work.Truncate(r.Copied)).Ok()) FailStep(s, o, r.WorkName);
    FinishInterrupted(s, r, dir, work, archive);
    return;
  }
  if (r.State == JournalState::Moving) {
    FinishMove(s, r, dir, work);
    return;
  }
  if (r.State == JournalState::Compacting) {
    // The pass had begun to write over the log: the clone goes back, and
    // everything past its end is the writers'.
    PutCopyBack(s, r, work, r.Copied, r.Copied, ExpectFrom::Nothing,
                EolOfWork(work.Fd(), r.Copied));
    Settled(s, r, dir, work);
    TellSysop(s, "The log's former content is put back, with the lines written since.");
    return;
  }
  if (r.State == JournalState::Cutting || r.State == JournalState::Cut) {
    FinishCut(s, r, dir, work);
    return;
  }
  // The copy back had been decided on: it is made whole.
  uint64_t size = 0;
  uint32_t crc = 0;
  bool whole = false;
  if (!(o = s.Log.Size(size)).Ok()) FailStep(s, o, s.LogName);
  bool intact = size >= r.LogKept && PrefixCrc(s.Log.Fd(), r.LogKept, crc, whole).Ok() && whole &&
                crc == r.LogKeptCrc;
  bool same = PrefixCrc(work.Fd(), r.LogKept, crc, whole, true).Ok() && whole && crc == r.LogKeptCrc;
  RestoreStart st = ChooseRestoreStart(r.LogKept, intact, same);
  PutCopyBack(s, r, work, r.Saved, st.LogFrom, st.Expected, EolOfWork(work.Fd(), r.Saved));
  Settled(s, r, dir, work);
  TellSysop(s, "The log's former content is put back, as the interrupted run had begun to, "
                   "with the lines written since.");
}

}  // namespace run
