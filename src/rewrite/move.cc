/*
 * Finds where other programs' bytes begin among the run's, splits the stretch from there into two
 * range lists, and copies it through the work file back over the log. SaveStretch must have
 * finished before WriteStretch begins, because the write destroys the log's own copy of those
 * bytes. Failed reads are reported as Side::Src and failed writes as Side::Dst, whichever file
 * plays that part.
 */
#include "rewrite/move.h"

#include <algorithm>

#include "rewrite/workfile.h"

namespace rewrite {
using platform::File;
using platform::On;
using platform::Outcome;
using platform::Ranges;
using platform::Side;

namespace {

// Copies the log's bytes [from, to) onto the end of the work file.
Outcome CopyPiece(File& log, File& work, uint64_t from, uint64_t to, char* block) {
  while (from < to) {
    size_t got = 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, to - from));
    Outcome o = log.ReadAt(block, want, from, got);
    if (!o.Ok()) return On(Side::Src, o);
    // Shorter than it was a moment ago: cut by another program.
    if (got == 0) return On(Side::Src, Outcome{platform::kReadError, 0});
    if (!(o = work.WriteAll(block, got)).Ok()) return On(Side::Dst, o);
    from += got;
  }
  return On(Side::Src, {});
}

// Adds [begin, end) to the ranges, merged with the last when they touch.
void AddRange(Ranges& r, uint64_t begin, uint64_t end) {
  if (begin == end) return;
  // Merging looks only at the last range, so callers must add in ascending order.
  if (!r.empty() && r.back().second == begin) r.back().second = end;
  else r.emplace_back(begin, end);
}

}  // namespace

std::optional<uint64_t> FirstForeign(const Ranges& ours) {
  uint64_t pos = 0;
  for (auto [begin, end] : ours) {
    // With [0,100) and [140,250), pos is 100 when 140 comes up, so 100 is returned.
    if (begin > pos) return pos;
    pos = std::max(pos, end);
  }
  return std::nullopt;
}

StretchPieces SplitStretch(const Ranges& ours, uint64_t from, uint64_t end) {
  StretchPieces p;
  uint64_t pos = from;
  for (auto [b, e] : ours) {
    // Ranges outside the stretch shrink to nothing and are skipped below; from 50, [0,100) counts
    // as [50,100).
    b = std::clamp(b, from, end);
    e = std::clamp(e, from, end);
    if (e <= pos) continue;
    if (b > pos) AddRange(p.Foreign, pos, b);
    AddRange(p.Own, std::max(b, pos), e);
    pos = e;
  }
  AddRange(p.Foreign, pos, end);
  return p;
}

Outcome SaveStretch(File& log, File& work, const StretchPieces& pieces, char* block) {
  Outcome o;
  // This order is the move itself: the run's pieces are appended first, the others' after them.
  for (const Ranges* part : {&pieces.Own, &pieces.Foreign})
    for (auto [b, e] : *part)
      if (!(o = CopyPiece(log, work, b, e, block)).Ok()) return o;
  return o;
}

Outcome WriteStretch(File& work, uint64_t from, uint64_t to, File& log, uint64_t at,
                     char* block) {
  while (from < to) {
    size_t got = 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, to - from));
    Outcome o = work.ReadAt(block, want, from, got);
    if (!o.Ok()) return On(Side::Src, o);
    if (got == 0) return On(Side::Src, Outcome{platform::kReadError, 0});
    if (!(o = log.WriteAllAt(block, got, at)).Ok()) return On(Side::Dst, o);
    from += got;
    at += got;
  }
  // Only a synced log counts as written, so a failed sync is the log's failure.
  Outcome o = log.Sync();
  return On(o.Ok() ? Side::Src : Side::Dst, o);
}

}  // namespace rewrite
