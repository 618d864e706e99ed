// Recovery after an interrupted run: which lines of the log are the
// interrupted run's, which are a writer's, and what the log must become.
// Pure and streaming: lines come one at a time and none is held, so memory
// stays flat whatever the log's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rewrite/journal.h"

namespace rewrite {
// The lines the interrupted run would have written, in order, without
// their line ends: the pass recomputed from the work file with the
// recorded options and date (state Emptied), or the work file's own lines
// (state Restoring).
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual bool Next(std::string_view& line) = 0;
};

enum class RecoveryAction {
  Discard,  // the log was never emptied: remove work file and journal only
  Append,   // the log is the run's lines in order among writers' lines:
            // append the expected lines after the first Matched
  Restore,  // put the whole copy back, then the lines the walk did not match
};

enum class RecoveryReason {
  None,
  Edited,        // a line the walk did not match is one still expected
  TooMany,       // more unmatched lines than a writer appends in a run
  Restoring,     // the copy back had begun: the copy goes back whole
  Writers,       // writers' lines came before lines of ours still owed:
                 // the copy goes back with them after it, in their order
};

// What follows the log's last line end.
enum class LogTail {
  None,     // nothing: the log ends with a line end
  Ours,     // NUL bytes, or the start of the next expected line: the
            // run's torn write; cut the log at WholeEnd
  Writers,  // a writer's unfinished line: end it with a line end first
};

enum class LineOwner { Ours, Writers, Nobody };

struct RecoveryPlan {
  RecoveryAction Action = RecoveryAction::Discard;
  RecoveryReason Reason = RecoveryReason::None;
  uint64_t Matched = 0;      // expected lines found in the log, in order
  uint64_t WriterLines = 0;  // log lines that are not the run's (a torn one too)
  uint64_t ToAppend = 0;     // expected lines after the matched ones
  uint64_t WholeEnd = 0;     // bytes walked up to the end of the last whole line
  LogTail End = LogTail::None;
  bool WritersAmongOurs = false;  // a line of ours follows a writer's line
};

// A writer appends some thousands of lines during a run at the most; past
// this the log is taken as edited, and memory stays bounded.
constexpr size_t kMaxWriterLines = 65536;

// The walk: feed every line of the log in order with LogLine, then Finish.
// A line equal to the next expected line is the interrupted run's; any
// other whole line is a writer's. The writers' lines must end up after all
// of the run's, so they may stay only where nothing of the run's follows.
class RecoveryWalk {
 public:
  RecoveryWalk(JournalState state, LineSource& expected,
               size_t max_writer_lines = kMaxWriterLines);

  // One line of the log without its line end; eol_bytes is 0 only for a
  // last line that has none. Leading NUL bytes are a hole a power cut
  // left (a write that never reached the disk), not text: they are not
  // compared, and a line of nothing else is nobody's.
  LineOwner LogLine(std::string_view text, size_t eol_bytes);

  // Reads the rest of the expected lines (to count them and look for the
  // unmatched lines among them) and decides. Call once, after the last
  // LogLine.
  RecoveryPlan Finish();

 private:
  bool Advance();

  JournalState state_;
  LineSource& expected_;
  size_t max_writer_;
  std::string_view next_;
  bool have_next_ = false;
  bool ended_ = false;  // expected lines exhausted
  RecoveryPlan plan_;
  std::vector<uint64_t> writer_hashes_;
  bool too_many_ = false;
};

// The text a writer's line keeps: without the hole's leading NUL bytes.
std::string_view WithoutHole(std::string_view text);

// State Restoring: where the walk begins. The journal's LogKept bytes are
// the log as it was when its writers' lines were saved into the work file.
// When they are still the log's first bytes (size and CRC), the log was
// not emptied yet: they are not walked again, and what follows them is a
// writer's alone, unless the work file starts with those very bytes (the
// copy back had written them), in which case the walk goes on from there
// in both.
enum class ExpectFrom { Start, Kept, Nothing };
struct RestoreStart {
  uint64_t LogFrom = 0;  // first log byte to walk
  ExpectFrom Expected = ExpectFrom::Start;
};
RestoreStart ChooseRestoreStart(uint64_t log_kept, bool log_prefix_intact,
                                bool work_prefix_same);

}  // namespace rewrite
