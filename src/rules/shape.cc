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

void LogShape::EndSpanning() {
  EndLine(shape_, head_, head_len_, header_);
  key_.Forget();  // the last proper line may be this one
  head_len_ = 0;
  header_ = HeaderMatch();
  in_line_ = false;
  if (prefix_.Following()) prefix_.Unseen(next_);
}

void LogShape::Convention(Eol kind) {
  if (kind == Eol::Cr) {
    cr_seen_ = true;
    return;
  }
  first_ = kind;
  lf_rule_ = true;
  if (!cr_seen_) return;
  // The lone CRs so far were inside the log's first line, which ends here:
  // what was learned of the lines they seemed to end is forgotten.
  shape_ = Shape{};
  key_.Forget();
  EndLine(shape_, start_, start_len_, start_header_);
  if (find_) {
    prefix_ = PrefixFinder(filters_, today_);
    prefix_.Unseen(0);
  }
}

bool LogShape::MayCoast() const {
  // No CR waits for its LF; in a CR LF log a lone LF has already made the
  // output one that may grow, which nothing after it changes.
  return find_ && !filters_.MaxDays && !prefix_.Following() && shape_.AnyDated() && lf_rule_ &&
         (first_ == Eol::Lf || lf_end_) && !held_cr_;
}

void LogShape::Feed(const char* p, size_t n) {
  if (!coasting_) coasting_ = MayCoast();
  if (coasting_) {
    fed_ += n;
    if (n > 0) in_line_ = p[n - 1] != '\n';
    return;
  }
  const char* const base = p;
  const uint64_t at = fed_;
  fed_ += n;
  const char* end = p + n;
  // The log's first bytes, for its first line should lone CRs turn out to
  // be inside it.
  for (const char* q = p; q < end && (start_len_ < kHead || start_header_.Wants()); ++q) {
    if (start_len_ < kHead) start_[start_len_++] = *q;
    if (start_header_.Wants()) start_header_.Step(*q);
  }
  if (held_cr_ && p < end) {
    held_cr_ = false;
    if (*p == '\n') {
      ++p;
      EndSpanning();
      next_ = at + 1;
    } else {
      static constexpr char kCr = '\r';
      Take(&kCr, &kCr + 1);  // part of the line
    }
  }
  if (skip_lf_ && p < end) {
    skip_lf_ = false;
    bool lf = *p == '\n';
    if (lf) next_ = at + 1, ++p;
    Convention(lf ? Eol::CrLf : Eol::Cr);  // only before the convention is known
  }
  // Lines end where the pass's reader ends them, found by the same search.
  const char* line = p;
  const char* from = p;
  platform::LineEnds ends(end);
  for (const char* e; (e = ends.Next(from)) != end;) {
    if (*e == '\r' && lf_rule_) {
      if (e + 1 == end) {
        // Whether an LF follows, the next piece tells.
        Take(line, e);
        in_line_ = held_cr_ = true;
        return;
      }
      if (e[1] != '\n') {
        from = e + 1;  // a lone CR inside the line
        continue;
      }
    }
    if (in_line_) {
      Take(line, e);
      EndSpanning();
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
        return;
      }
      kind = Eol::Cr;
      if (*line == '\n') ++line, kind = Eol::CrLf;
    }
    from = line;
    next_ = at + static_cast<uint64_t>(line - base);
    lf_end_ |= kind == Eol::Lf;
    if (!lf_rule_) Convention(kind);
  }
  Take(line, end);  // unfinished: its first bytes wait for the rest
}

Eol LogShape::FirstLineEnd() const {
  if (lf_rule_) return first_;
  return cr_seen_ || skip_lf_ ? Eol::Cr : Eol::None;  // a CR that ended the input stands alone
}

bool LogShape::OutputMayGrow() const {
  if (in_line_ || held_cr_ || skip_lf_) return true;
  Eol e = FirstLineEnd();
  return e == Eol::None || e == Eol::Cr || (e == Eol::CrLf && lf_end_);
}

Shape LogShape::Learned() const {
  Shape s = shape_;
  if (!in_line_ || coasting_) return s;
  // A CR that ended the input is the last line's own.
  char head[kHead];
  size_t len = head_len_;
  std::memcpy(head, head_, len);
  HeaderMatch header = header_;
  if (held_cr_) {
    if (len < kHead) head[len++] = '\r';
    if (header.Wants()) header.Step('\r');
  }
  EndLine(s, head, len, header);
  return s;
}

}  // namespace rules
