// The leading run of a log that the pass would drop without a trace, found
// while the log is copied, so that the pass can start after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/sizes.h"
#include "rules/dater.h"
#include "rules/dates.h"
#include "rules/filters.h"

namespace rules {

// Where the pass may start: after the leading lines it would drop without
// a trace, with what it would know there.
struct PassStart {
  uint64_t Offset = 0;  // bytes into the work file
  uint64_t Lines = 0;   // lines before it
  LineDater Dater;      // made from an empty Shape, for ContinueFrom
};

// Follows the lines of the copy as the pass will judge them, to find the
// leading run it drops without a trace. A proper line's age needs the
// years back, known only at the log's end: for each count of them that is
// still possible (a window of three) the first line that would leave a
// trace is kept, and the choice is made once the copy is complete.
class PrefixFinder {
 public:
  PrefixFinder() = default;
  PrefixFinder(const Filters& f, const Ymd& today);
  bool Following() const { return following_; }
  // A whole line dated as the last proper line, which changes nothing but
  // the count: counted, and true. Short, so that the copy's loop holds it.
  bool Repeats(const char* line, size_t len) {
    if (!key_.Matches(line, len) || len + 2 > platform::kReadBufferSize) return false;
    ++lines_;
    return true;
  }
  // A whole line of the copy, starting `start` bytes in; its date as the
  // pass's dater gives it.
  Dated Line(std::string_view raw, uint64_t start);
  // A line not seen whole (it spans the copy's blocks): the run ends there.
  void Unseen(uint64_t start);
  // The start, once the copy is complete: `shape` is the whole log's,
  // `next` the offset after its last whole line.
  PassStart Decide(const Shape& shape, uint64_t next) const;

 private:
  struct Mark {
    uint64_t Offset = 0;
    uint64_t Lines = 0;
    LineDater Dater;
  };
  struct Found {
    int YearsBack = 0;  // of the log's end: last_back plus every boundary
    Mark At;
  };
  // What the search held before a step of more than 180 days: where it
  // goes back to when the lines after the step turn out to be out of
  // order, which the dater made from an empty Shape cannot tell.
  struct Before {
    uint32_t Step = 0;
    Mark At;
    Found Founds[3];
    int Nfound = 0;
  };
  // Steps followed at most; the search stops at the next.
  static constexpr size_t kSteps = 64;
  Mark Here(uint64_t offset, const LineDater& d) const { return {offset, lines_, d}; }
  void Stop(const Mark& m);
  void Slide(int segment);

  bool on_ = false;
  bool following_ = false;
  Filters filters_;
  Ymd today_;
  LineDater dater_;
  uint64_t lines_ = 0;
  // Bit y+1 of a day: a proper line of that day, y years back, leaves a
  // trace.
  uint8_t traced_[367] = {};
  int segment_ = 0;      // year boundaries seen
  uint8_t pending_ = 0;  // bits of traced_ without a Found yet
  Found found_[3];
  int nfound_ = 0;
  bool stopped_ = false;
  Mark stop_;
  // The last proper line under the age filter, while a line with its key
  // changes nothing but the count, and that line's date.
  LastDateKey key_;
  Dated keyed_;
  // The same with the filters off, as when the log has no dated lines.
  bool bare_following_ = false;
  Mark bare_stop_;
  std::vector<Before> steps_;
};

}  // namespace rules
