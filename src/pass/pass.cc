#include "pass/pass.h"

#include <algorithm>

#include "rules/warnings.h"

namespace pass {

std::string_view OutputEol(const platform::TextReader& in) {
  return in.FirstEol() == platform::Eol::Lf ? "\n" : "\r\n";
}

namespace {

// One pass's working values. A failed step ends it: each step returns
// false then, with the result saying why.
class Run {
 public:
  Run(const rules::Filters& filters, const rules::LineDater& dater, platform::TextReader& in,
      platform::TextWriter& out, platform::Console& con, StopCheck stop, bool prev_empty)
      : filters_(filters), dater_(dater), in_(in), out_(out), con_(con), stop_(stop) {
    r_.PrevEmpty = prev_empty;
  }

  PassResult Go() {
    std::string_view raw;
    platform::Outcome o;
    for (;;) {
      if (Stopped()) break;
      bool more = false;
      if (!in_.ReadPiece(raw, more, o)) {
        if (!o.Ok()) Failed(PassEnd::ReadFailed, o);
        break;
      }
      ++r_.LinesRead;
      if (more) {
        if (!LongLine(raw)) break;
        continue;
      }
      line_ = rules::TrimRight(raw);
      len_ = line_.size();
      JudgeLine();
      if (keep_) {
        // Apart from `o`, which the reader fills through a reference: the
        // usual write's outcome then stays out of memory.
        platform::Outcome w = out_.WriteLine(line_, OutputEol(in_));
        if (!w.Ok()) {
          Failed(PassEnd::WriteFailed, w);
          break;
        }
        ++r_.LinesKept;
        r_.PrevEmpty = len_ == 0;
      }
    }
    r_.Cutting = filters_.MaxDays.has_value();
    return r_;
  }

 private:
  bool Stopped() {
    if (!stop_ || !stop_()) return false;
    r_.End = PassEnd::Stopped;
    return true;
  }
  void Failed(PassEnd end, const platform::Outcome& o) {
    r_.End = end;
    r_.Failure = o;
  }
  bool Write(std::string_view part) {
    platform::Outcome o = out_.WritePart(part);
    if (o.Ok()) return true;
    Failed(PassEnd::WriteFailed, o);
    return false;
  }

  // Judges line_ and sets keep_; warns about undated lines.
  void JudgeLine() {
    rules::LineVerdict v = rules::Judge({dater_.Date(line_), line_, len_}, filters_, r_.PrevEmpty);
    keep_ = v.Keep;
    if (v.EndsCut) filters_.MaxDays.reset();
    if (v.Warn) Warn();
    if (v.Unlevelled) Unlevelled();
  }

  [[gnu::noinline, gnu::cold]] void Unlevelled() {
    ++r_.Unlevelled;
    r_.UnlevelledChars.set(static_cast<unsigned char>(line_[0]));
  }

  // Out of the pass's loop: most runs warn seldom or never.
  [[gnu::noinline, gnu::cold]] void Warn() {
    if (++r_.Warnings > rules::kMaxWarnings) return;
    con_.ToWarning();
    con_.Bell();
    con_.Write("Unrecognised entry: ");
    con_.Line(rules::WarningText(line_));
    con_.ToOutput();
  }

  // Blanks held back from the end of a part, written once more of the
  // line shows they were not its end.
  bool WriteBlanks(uint64_t n) {
    static constexpr std::string_view kBlanks = "                                ";
    while (n > 0) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(n, kBlanks.size()));
      if (!Write(kBlanks.substr(0, k))) return false;
      n -= k;
    }
    return true;
  }

  // Reads the next part of a long line into `part`; false when the line
  // has ended, and when the pass must end (r_.End says so).
  bool NextPart(std::string_view& part, bool& more) {
    if (Stopped()) return false;
    platform::Outcome o;
    bool got = in_.ReadPiece(part, more, o);
    if (!got && !o.Ok()) Failed(PassEnd::ReadFailed, o);
    if (!got) more = false;
    return got;
  }

  // A line longer than the reader's buffer, whose first part is `part`: it
  // is judged by its first columns and streams through, its trailing
  // blanks held back as a count, so that memory does not grow with it.
  // False when the pass must end.
  bool LongLine(std::string_view part) {
    bool more = true;
    uint64_t blanks = 0;
    line_ = rules::TrimRight(part);
    // A line that starts with a buffer of blanks is empty unless more
    // follows.
    while (line_.empty() && more) {
      blanks += part.size();
      if (!NextPart(part, more)) break;
      std::string_view t = rules::TrimRight(part);
      if (!t.empty()) {
        line_ = t;
        break;
      }
    }
    if (r_.End != PassEnd::Done) return false;
    const std::string_view text = line_;
    len_ = text.size();
    if (blanks > 0) line_ = {};  // the columns that are judged are blanks
    JudgeLine();
    if (keep_ && len_ > 0 && !(WriteBlanks(blanks) && Write(text))) return false;
    blanks = part.size() - rules::TrimRight(part).size();
    while (more && NextPart(part, more)) {
      std::string_view t = rules::TrimRight(part);
      if (t.empty()) {
        blanks += part.size();
        continue;
      }
      if (keep_ && !(WriteBlanks(blanks) && Write(t))) return false;
      blanks = part.size() - t.size();
    }
    if (r_.End != PassEnd::Done) return false;
    if (keep_) {
      if (!Write(OutputEol(in_))) return false;
      ++r_.LinesKept;
      r_.PrevEmpty = len_ == 0;
    }
    return true;
  }

  rules::Filters filters_;
  rules::LineDater dater_;
  platform::TextReader& in_;
  platform::TextWriter& out_;
  platform::Console& con_;
  StopCheck stop_;
  PassResult r_;
  std::string_view line_;  // the current line, trimmed
  size_t len_ = 0;
  bool keep_ = false;
};

}  // namespace

PassResult Pass(rules::Filters filters, rules::LineDater dater, platform::TextReader& in,
                platform::TextWriter& out, platform::Console& con, StopCheck stop,
                bool prev_empty) {
  return Run(filters, dater, in, out, con, stop, prev_empty).Go();
}

platform::Outcome SkipPrefix(const rules::LogShape& shape, platform::TextReader& in,
                             rules::LineDater& dater, uint64_t& skipped) {
  skipped = 0;
  rules::PassStart start = shape.Prefix();
  if (start.Offset == 0) return {};
  platform::Outcome o = in.Skip(start.Offset, shape.FirstLineEnd());
  if (!o.Ok()) return o;
  skipped = start.Lines;
  dater.ContinueFrom(start.Dater);
  return {};
}

}  // namespace pass
