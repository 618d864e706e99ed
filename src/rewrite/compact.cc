#include "rewrite/compact.h"

#include "platform/holes.h"
#include "rewrite/move.h"
#include "rewrite/recovery.h"
#include "rewrite/workfile.h"

namespace rewrite {
using platform::File;
using platform::Outcome;
using platform::Side;

namespace {

// The log's bytes from r.Saved to `size` onto the work file at the same
// offsets, synced, and the journal saying so.
Outcome SaveAppended(File& log, File& work, JournalRecord& r, uint64_t size, char* block,
                     const RecordJournal& record) {
  StretchPieces appended;
  if (size > r.Saved) appended.Own.emplace_back(r.Saved, size);
  Outcome o = SaveStretch(log, work, appended, block);
  if (o.Ok()) o = On(Side::Dst, work.Sync());
  JournalRecord next = r;
  next.State = JournalState::Cutting;
  next.Saved = size;
  if (o.Ok()) o = On(Side::Dst, CrcRange(work.Fd(), r.Saved, size, next.SavedCrc));
  if (o.Ok()) o = record(next);
  if (o.Ok()) r = next;
  return o;
}

// WriteStretch's outcome with this file's sides: the log is Src.
Outcome LogSideFirst(Outcome o) {
  if (o.Which == Side::Src) o.Which = Side::Dst;
  else if (o.Which == Side::Dst) o.Which = Side::Src;
  return o;
}

}  // namespace

Outcome FinishCompaction(File& log, File& work, JournalRecord& r, char* block,
                         const RecordJournal& record) {
  bool first = r.State == JournalState::Compacting;
  if (first) {
    r.Saved = r.Copied;
    r.SavedCrc = r.CopiedCrc;
  }
  // The saved bytes up to here are written after the result already; under
  // Cutting a crash may have torn that write, so it is made again.
  uint64_t written = r.State == JournalState::Cut ? r.Saved : r.Copied;
  uint64_t size = 0;
  // A save that a crash left unrecorded goes.
  Outcome o = On(Side::Dst, work.Size(size));
  if (o.Ok() && size > r.Saved) o = On(Side::Dst, work.Truncate(r.Saved));
  for (int round = 0; o.Ok() && round < kAppendRounds; ++round) {
    if (!(o = On(Side::Src, log.Size(size))).Ok()) break;
    // Shorter than what was saved of it: cut by another program.
    if (size < r.Saved) return On(Side::Src, Outcome{platform::kReadError, 0});
    if ((size > r.Saved || first) && !(o = SaveAppended(log, work, r, size, block, record)).Ok())
      break;
    first = false;
    if (written < r.Saved) {
      o = LogSideFirst(
          WriteStretch(work, written, r.Saved, log, r.LogKept + (written - r.Copied), block));
      if (!o.Ok()) break;
      written = r.Saved;
    }
    if (!(o = On(Side::Src, log.Size(size))).Ok()) break;
    if (size != r.Saved) continue;
    const uint64_t cut = CutAt(r);
    if (r.State != JournalState::Cut) {
      // Zeros mark the old bytes for the next run: a writer's lines after
      // the cut never read as zeros.
      if (!(o = On(Side::Src, log.Zero(cut, r.Saved - cut))).Ok()) break;
      if (!(o = On(Side::Src, log.Sync())).Ok()) break;
      JournalRecord next = r;
      next.State = JournalState::Cut;
      if (!(o = record(next)).Ok()) break;
      r = next;
    }
    if (!(o = On(Side::Src, log.Size(size))).Ok()) break;
    if (size != r.Saved) continue;  // appended after the zeros: the next round saves it
    if (!(o = On(Side::Src, log.Truncate(cut))).Ok()) break;
    return On(Side::Src, log.Sync());
  }
  // Still growing after every round: the log's, as for the catch-up.
  if (o.Ok()) o = On(Side::Src, Outcome{platform::kAccessDenied, 0});
  return o;
}

Outcome WasCut(File& log, const JournalRecord& r, char* block, bool& cut) {
  const uint64_t at = CutAt(r);
  cut = true;
  if (at == r.Saved) return {};  // nothing to cut: the log is whole as it is
  bool zero = false;
  Outcome o = platform::AllZero(log, at, r.Saved, block, zero);
  cut = !zero;
  return o;
}

}  // namespace rewrite
