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

void LogShape::EndLine(Shape& shape, const char* head, size_t len, const HeaderMatch& header) {
  int16_t d;
  if (ProperDate(std::string_view(head, len), d)) {
    if (shape.AnyProper && IsYearBoundary(shape.LastDay, d)) ++shape.Boundaries;
    shape.AnyProper = true;
    shape.LastDay = d;
  }
  Ymd y;
  if (header.Matched(y)) shape.AnyHeader = true;
}

void LogShape::Line(const char* p, size_t len) {
  int16_t d;
  if (key_.Matches(p, len)) return;  // the last line's date
  if (len >= kHead && ProperDate(std::string_view(p, kHead), d)) {
    if (shape_.AnyProper && IsYearBoundary(shape_.LastDay, d)) ++shape_.Boundaries;
    shape_.AnyProper = true;
    shape_.LastDay = d;
    key_.Set(p);
    return;
  }
  Ymd y;
  if (!shape_.AnyHeader && MayBeHeader(std::string_view(p, len)) &&
      HuskyHeader(std::string_view(p, len), y))
    shape_.AnyHeader = true;
}

void LogShape::Follow(const char* p, size_t len, uint64_t start) {
  Dated d = prefix_.Line(std::string_view(p, len), start);
  // The pass's dater has judged the line: the shape learns from its date.
  if (d.Proper) {
    if (shape_.AnyProper && IsYearBoundary(shape_.LastDay, d.Day)) ++shape_.Boundaries;
    shape_.AnyProper = true;
    shape_.LastDay = d.Day;
    key_.Set(p);
  } else if (d.Husky) {
    shape_.AnyHeader = true;  // a header, or a husky line after one
  }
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
