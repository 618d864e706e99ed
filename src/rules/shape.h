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
// as the pass's reader ends them: at CR LF, a lone CR or a lone LF, but
// from the first LF or CR LF on a lone CR is part of its line, and so are
// those before it. Keeps only the first bytes of the current line.
class LogShape {
 public:
  void Feed(const char* p, size_t n);
  void Feed(std::string_view s) { Feed(s.data(), s.size()); }
  // What was learned, an unfinished last line counted as a line.
  Shape Learned() const;
  // From now on the lines are also followed for the pass's start. Without
  // an age cut no line's age is asked for: once the pass's start is found,
  // a date seen and the line ends settled, the rest of the log is only
  // counted, its last byte kept for an unfinished line.
  void FindPrefix(const Filters& f, const Ymd& today) {
    prefix_ = PrefixFinder(f, today);
    find_ = true;
    filters_ = f;
    today_ = today;
  }
  // Where the pass starts over the bytes fed so far (offset 0 when the
  // prefix was not followed).
  PassStart Prefix() const { return prefix_.Decide(Learned(), next_); }
  // The log's line ends: its first LF or CR LF, else CR when a lone CR
  // ends a line, else none.
  platform::Eol FirstLineEnd() const;
  // Whether the pass may write more bytes than it reads: it ends every
  // line as the log's first (CR LF when that is a lone CR), so a shorter
  // line end or a last line without one grows.
  bool OutputMayGrow() const;

 private:
  // Enough of a line for its date, its year and the blank after it.
  static constexpr size_t kHead = 16;
  void Take(const char* p, const char* e);
  void Line(const char* p, size_t len);
  void Follow(const char* p, size_t len, uint64_t start);
  void EndSpanning();
  void Convention(platform::Eol kind);
  static bool Proper(Shape& shape, std::string_view head);
  static void EndLine(Shape& shape, const char* head, size_t len, const HeaderMatch& header);
  bool MayCoast() const;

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
  bool lf_rule_ = false;   // an LF or CR LF has ended a line: lone CRs are inside lines
  bool cr_seen_ = false;   // a lone CR ended a line before
  bool held_cr_ = false;   // under that rule, a CR ended the last piece
  bool lf_end_ = false;    // a lone LF ended a line
  char start_[kHead] = {};  // the log's first bytes
  uint8_t start_len_ = 0;
  HeaderMatch start_header_;
  PrefixFinder prefix_;
  bool find_ = false;
  Filters filters_;
  Ymd today_;
  bool coasting_ = false;  // only counting, see FindPrefix
};

}  // namespace rules
