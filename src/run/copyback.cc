#include "run/copyback.h"

#include <cerrno>
#include <string_view>

#include "platform/alignedbuffer.h"
#include "rewrite/recovery.h"
#include "rewrite/workfile.h"
#include "run/halt.h"

using namespace rewrite;

namespace run {
using platform::File;
using platform::Outcome;

namespace {

// The writers' lines of the log from `from` on, walked against `expected`,
// appended to the work file. `walked` is where the walk ended.
Outcome SaveWriters(RunState& s, File& work, uint64_t from, JournalState state,
                    LineSource& expected, const std::string& eol, uint64_t& walked,
                    uint32_t& crc) {
  RecoveryWalk w(state, expected);
  FileLines lines(s.Log.Fd(), from);
  std::string_view text;
  size_t n = 0;
  Outcome o;
  uint64_t before = 0;
  if (!(o = work.Size(before)).Ok()) return o;
  std::string keep;
  bool first = true;
  while (lines.Next(text, n, o)) {
    if (w.LogLine(text, n) != LineOwner::Writers) continue;
    if (first && !(o = EndLastLine(work, eol)).Ok()) return o;
    first = false;
    keep.assign(WithoutHole(text));
    ReplaceControls(keep.data(), keep.size());
    keep += n > 0 ? std::string(lines.LastEol()) : eol;
    if (!(o = work.WriteAll(keep.data(), keep.size())).Ok()) return o;
  }
  if (!o.Ok()) return o;
  walked = lines.Pos();
  w.Finish();
  uint64_t after = 0;
  if (!(o = work.Sync()).Ok() || !(o = work.Size(after)).Ok()) return o;
  return CrcRange(work.Fd(), before, after, crc);
}

}  // namespace

platform::AlignedBuffer RecoveryBlock(RunState& s, const JournalRecord& r) {
  platform::AlignedBuffer block = NewCopyBuffer();
  if (block.Empty()) FailStep(s, Outcome{platform::kNotEnoughMemory, ENOMEM}, r.WorkName);
  return block;
}

// The whole copy back over the log, followed by the writers' lines: the
// journal says so first, so that a crash in between is settled the same
// way by the next run.
void PutCopyBack(RunState& s, JournalRecord r, File& work, uint64_t base, uint64_t log_from,
                 ExpectFrom from, const std::string& eol) {
  Outcome o = work.Truncate(base);
  if (!o.Ok()) FailStep(s, o, r.WorkName);
  uint32_t crc = r.State == JournalState::Restoring ? r.SavedCrc : r.CopiedCrc;
  uint64_t walked = 0, lines_from = log_from;
  {
    NoLines none;
    FileSource own(work.Fd(), from == ExpectFrom::Kept ? r.LogKept : 0, base);
    LineSource& expected = from == ExpectFrom::Nothing ? static_cast<LineSource&>(none) : own;
    if (r.State == JournalState::Emptied) {
      // The pass's lines again, as the first walk saw them.
      Recomputed again;
      o = Recompute(r, work, again);
      if (!o.Ok()) FailStep(s, o, r.WorkName);
      FileSource pass(again.Out.Fd(), 0, again.Size);
      o = SaveWriters(s, work, lines_from, JournalState::Emptied, pass, eol, walked, crc);
    } else {
      o = SaveWriters(s, work, lines_from, JournalState::Restoring, expected, eol, walked, crc);
    }
    if (!o.Ok()) FailStep(s, o, r.WorkName);
  }
  // Lines a writer appends while this goes on are saved as well.
  for (int round = 0;; ++round) {
    uint64_t size = 0, saved = 0;
    if (!(o = s.Log.Size(size)).Ok()) FailStep(s, o, s.LogName);
    if (size > walked && round < kAppendRounds) {
      NoLines none;
      o = SaveWriters(s, work, walked, JournalState::Restoring, none, eol, walked, crc);
      if (!o.Ok()) FailStep(s, o, r.WorkName);
      continue;
    }
    if (!(o = work.Size(saved)).Ok()) FailStep(s, o, r.WorkName);
    bool whole = true;
    uint32_t kept_crc = 0;
    if (!(o = PrefixCrc(s.Log.Fd(), walked, kept_crc, whole)).Ok()) FailStep(s, o, s.LogName);
    r.State = JournalState::Restoring;
    r.Saved = saved;
    r.SavedCrc = crc;
    r.LogKept = walked;
    r.LogKeptCrc = kept_crc;
    o = ReplaceJournal(s.JournalName, r, s.LogId.Uid, s.LogId.Gid);
    if (!o.Ok()) FailStep(s, o, s.JournalName);
    break;
  }
  platform::AlignedBuffer block = RecoveryBlock(s, r);
  o = CopyBack(work, s.Log, block.Data());
  if (!o.Ok()) FailStep(s, o, NameOf(o, r.WorkName, s.LogName));
}

}  // namespace run
