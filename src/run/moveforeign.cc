#include "run/moveforeign.h"

#include <fcntl.h>

#include "platform/holes.h"
#include "rewrite/move.h"
#include "rewrite/workfile.h"
#include "run/journaling.h"
#include "run/stage.h"

using namespace rewrite;

namespace run {

Moved MoveForeign(RunState& s) {
  const platform::Ranges* written = s.OutFile.Written();
  // Where the writes landed is not known, or nothing lies among them: the
  // usual end, which needs no memory.
  if (!written || !FirstForeign(*written)) return Moved::Done;
  uint64_t first = *FirstForeign(*written), end = written->back().second;
  platform::File& work = s.Work.File();
  platform::Outcome o;
  char last = '\n';
  size_t got = 0;
  // The run's last line without its end would run on into the first of
  // the others' lines, and no byte can be added in place.
  if (!TakeOutcome(s, o = s.Log.ReadAt(&last, 1, end - 1, got))) {
    s.ErrName = s.LogName;
    return Moved::NotMoved;
  }
  if (last != '\n' && last != '\r') return Moved::NotMoved;
  // A hole among the writes is a writer at its own offset, not lines to
  // move: the log stays as it is, and the end warns of that writer.
  platform::Ranges data;
  if (!TakeOutcome(s, o = platform::LogData(s.Log, end, data))) {
    s.ErrName = s.LogName;
    return Moved::NotMoved;
  }
  if (platform::HasHole(data, end)) return Moved::Done;
  // A crash while the stretch is written over would leave it torn with no
  // journal to send the next run to the work file: better out of order.
  if (!s.Journal) return Moved::NotMoved;
  // Under an emptied journal, bytes past the recorded copy count as the
  // copy's last round: the journal first records where the copy ends.
  if (!TakeOutcome(s, o = JournalCopyEnds(s))) {
    s.ErrName = s.JournalName;
    return Moved::NotMoved;
  }
  if (!s.Journal) return Moved::NotMoved;
  run::Advance(s.At, Stage::Moving);
  uint64_t from = 0;
  if (!(o = work.Size(from)).Ok() ||
      !(o = SaveStretch(s.Log, work, SplitStretch(*written, first, end), s.Block.Data())).Ok() ||
      !(o = work.Sync()).Ok() || !(o = JournalMoving(s, first, from)).Ok() ||
      !(o = s.Log.SetFlags(0, O_APPEND)).Ok()) {
    TakeOutcome(s, o);
    s.ErrName = o.Which == platform::Side::Dst ? s.Work.Name() : s.LogName;
    return Moved::NotMoved;
  }
  o = WriteStretch(work, from, from + (end - first), s.Log, first, s.Block.Data());
  if (o.Ok()) o = s.Log.SetFlags(O_APPEND, 0);
  if (!TakeOutcome(s, o)) {
    s.ErrName = NameOf(o, s.Work.Name(), s.LogName);
    return Moved::NotWhole;
  }
  return Moved::Done;
}

}  // namespace run
