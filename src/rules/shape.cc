#include "rules/shape.h"

#include <algorithm>
#include <cstring>

#include "platform/linescan.h"
#include "rules/dater.h"

namespace rules {

using platform::Eol;

void LogShape::Take(const char* p, const char* e) {
  if (p == e) return;
  in_line_ = true;
  if (head_len_ < kHead) {
    size_t n = std::min(kHead - head_len_, static_cast<size_t>(e - p));
    std::memcpy(head_ + head_len_, p, n);
    head_len_ = static_cast<uint8_t>(head_len_ + n);
  }
  for (; p < e && header_.Wants(); ++p) header_.Step(*p);
}

// Learns from a line's first bytes, at least eight, when they are a proper
// date; a two-digit year stays as written, for the dater to place.
bool LogShape::Proper(Shape& shape, std::string_view head) {
  int16_t d;
  if (!ProperDate(head, d)) return false;
  Ymd y;
  bool year = head.size() > 8 && head[8] == '-' && YearInLine(head, 0, y);
  LearnProper(shape, d, year ? y.Year : 0);
  return true;
}

void LogShape::EndLine(Shape& shape, const char* head, size_t len, const HeaderMatch& header) {
  // The head holds the year, if there is one, and what comes after it.
  Proper(shape, std::string_view(head, len));
  Ymd y;
  if (header.Matched(y)) shape.AnyHeader = true;
}

void LogShape::Line(const char* p, size_t len) {
  if (key_.Matches(p, len)) return;  // the last line's date
  if (len >= sizeof(uint64_t) &&
      Proper(shape_, std::string_view(p, std::min(len, kHead)))) {
    if (len > 8 && p[8] == '-') key_.Forget();  // a year, which the key does not hold
    else key_.Set(p);
    return;
  }
  Ymd y;
  if (!shape_.AnyHeader && MayBeHeader(std::string_view(p, len)) &&
      HuskyHeader(std::string_view(p, len), y))
    shape_.AnyHeader = true;
}

void LogShape::Follow(const char* p, size_t len, uint64_t start) {
  prefix_.Line(std::string_view(p, len), start);
  Line(p, len);
}

void LogShape::Feed(const char* p, size_t n) {
  const char* const base = p;
  const uint64_t at = fed_;
  fed_ += n;
  const char* end = p + n;
  if (skip_lf_ && p < end) {
    skip_lf_ = false;
    bool lf = *p == '\n';
    if (lf) next_ = at + 1, ++p;
    if (first_cr_) first_ = lf ? Eol::CrLf : Eol::Cr;
    first_cr_ = false;
  }
  // Lines end where the pass's reader ends them, found by the same search.
  const char* line = p;
  platform::LineEnds ends(end);
  for (const char* e; (e = ends.Next(line)) != end;) {
    if (in_line_) {
      Take(line, e);
      EndLine(shape_, head_, head_len_, header_);
      key_.Forget();  // the last proper line may be this one
      head_len_ = 0;
      header_ = HeaderMatch();
      in_line_ = false;
      if (prefix_.Following()) prefix_.Unseen(next_);
    } else if (prefix_.Following()) {
      const size_t len = static_cast<size_t>(e - line);
      // The usual line has the last one's date: the shape stays as it is.
      if (!prefix_.Repeats(line, len)) Follow(line, len, at + static_cast<uint64_t>(line - base));
    } else {
      Line(line, static_cast<size_t>(e - line));
    }
    line = e + 1;
    Eol kind = Eol::Lf;
    if (*e == '\r') {
      if (line == end) {
        skip_lf_ = true;
        next_ = fed_;
        if (first_ == Eol::None && !first_cr_) first_cr_ = true;
        return;
      }
      kind = Eol::Cr;
      if (*line == '\n') ++line, kind = Eol::CrLf;
    }
    if (first_ == Eol::None && !first_cr_) first_ = kind;
    next_ = at + static_cast<uint64_t>(line - base);
  }
  Take(line, end);  // unfinished: its first bytes wait for the rest
}

Eol LogShape::FirstLineEnd() const {
  return first_cr_ ? Eol::Cr : first_;  // a CR that ended the input stands alone
}

Shape LogShape::Learned() const {
  Shape s = shape_;
  if (in_line_) EndLine(s, head_, head_len_, header_);
  return s;
}

}  // namespace rules
