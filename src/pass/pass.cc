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
      platform::TextWriter& out, platform::Console& con, StopCheck stop, bool prev_empty,
      platform::TextWriter* archive)
      : filters_(filters), dater_(dater), in_(in), out_(out), con_(con), stop_(stop),
        archive_(archive) {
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
        Kept();
      } else if (archive_ && len_ > 0) {
        // The line as it stood, its trailing blanks too.
        platform::Outcome w = archive_->WriteLine(raw, OutputEol(in_));
        if (!w.Ok()) {
          Failed(PassEnd::ArchiveFailed, w);
          break;
        }
        ++r_.Archived;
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
  // Where the current line goes: the log, the archive, or nowhere (null).
  platform::TextWriter* Dest() const {
    if (keep_) return &out_;
    return len_ > 0 ? archive_ : nullptr;
  }
  bool Write(std::string_view part) {
    platform::TextWriter* dest = Dest();
    platform::Outcome o = dest->WritePart(part);
    if (o.Ok()) return true;
    Failed(dest == &out_ ? PassEnd::WriteFailed : PassEnd::ArchiveFailed, o);
    return false;
  }
  void Kept() {
    ++r_.LinesKept;
    r_.BytesKept += len_ + OutputEol(in_).size();
    r_.PrevEmpty = len_ == 0;
    if (!r_.AnyKept) FirstLine();
  }
  [[gnu::noinline, gnu::cold]] void FirstLine() {
    r_.AnyKept = true;
    r_.FirstKept = line_;
  }
  [[gnu::noinline]] void Removed(const rules::Dated& d) {
    if (len_ == 0) ++r_.Empty;
    else if (d.IsEntry && filters_.MaxDays && d.Age > *filters_.MaxDays) ++r_.ByAge;
    else if (d.IsEntry) ++r_.ByLevel;
    else ++r_.ByAge;
  }

  // Judges line_ and sets keep_; warns about undated lines.
  void JudgeLine() {
    const rules::Dated d = dater_.Date(line_);
    rules::LineVerdict v = rules::Judge({d, line_, len_}, filters_, r_.PrevEmpty);
    keep_ = v.Keep;
    if (!keep_) Removed(d);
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
    if (Dest() && len_ > 0 && !(WriteBlanks(blanks) && Write(text))) return false;
    blanks = part.size() - rules::TrimRight(part).size();
    while (more && NextPart(part, more)) {
      std::string_view t = rules::TrimRight(part);
      if (t.empty()) {
        blanks += part.size();
        continue;
      }
      if (Dest() && !(WriteBlanks(blanks) && Write(t))) return false;
      blanks = part.size() - t.size();
    }
    if (r_.End != PassEnd::Done) return false;
    if (keep_) {
      if (!Write(OutputEol(in_))) return false;
      Kept();
    } else if (Dest()) {
      if (!(WriteBlanks(blanks) && Write(OutputEol(in_)))) return false;
      ++r_.Archived;
    }
    return true;
  }

  rules::Filters filters_;
  rules::LineDater dater_;
  platform::TextReader& in_;
  platform::TextWriter& out_;
  platform::Console& con_;
  StopCheck stop_;
  platform::TextWriter* archive_;
  PassResult r_;
  std::string_view line_;  // the current line, trimmed
  size_t len_ = 0;
  bool keep_ = false;
};

}  // namespace

PassResult Pass(rules::Filters filters, rules::LineDater dater, platform::TextReader& in,
                platform::TextWriter& out, platform::Console& con, StopCheck stop,
                bool prev_empty, platform::TextWriter* archive) {
  return Run(filters, dater, in, out, con, stop, prev_empty, archive).Go();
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
