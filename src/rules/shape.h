// What the copy learns of a log from its bytes as they pass: its Shape,
// the line end it starts with, and where the pass may start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text.h"
#include "rules/dates.h"
#include "rules/filters.h"
#include "rules/prefix.h"

namespace rules {

// Learns a log's Shape from its bytes, fed in pieces of any size. Lines end
// as the pass's reader ends them: at CR LF, a lone CR or a lone LF. Keeps
// only the first bytes of the current line.
class LogShape {
 public:
  void Feed(const char* p, size_t n);
  void Feed(std::string_view s) { Feed(s.data(), s.size()); }
  // What was learned, an unfinished last line counted as a line.
  Shape Learned() const;
  // From now on the lines are also followed for the pass's start.
  void FindPrefix(const Filters& f, const Ymd& today) { prefix_ = PrefixFinder(f, today); }
  // Where the pass starts over the bytes fed so far (offset 0 when the
  // prefix was not followed).
  PassStart Prefix() const { return prefix_.Decide(Learned(), next_); }
  // The line end the log starts with.
  platform::Eol FirstLineEnd() const;

 private:
  // Enough of a line for its date, its year and the blank after it.
  static constexpr size_t kHead = 16;
  void Take(const char* p, const char* e);
  void Line(const char* p, size_t len);
  void Follow(const char* p, size_t len, uint64_t start);
  static bool Proper(Shape& shape, std::string_view head);
  static void EndLine(Shape& shape, const char* head, size_t len, const HeaderMatch& header);

  Shape shape_;
  char head_[kHead] = {};
  uint8_t head_len_ = 0;
  bool in_line_ = false;
  bool skip_lf_ = false;  // a CR ended the last piece
  HeaderMatch header_;
  LastDateKey key_;       // of the last proper line
  uint64_t fed_ = 0;      // bytes fed
  uint64_t next_ = 0;     // where the next line starts
  platform::Eol first_ = platform::Eol::None;
  bool first_cr_ = false;  // the first line end is a CR at a piece's end
  PrefixFinder prefix_;
};

}  // namespace rules
