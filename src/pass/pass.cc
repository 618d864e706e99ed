#include "pass/pass.h"

#include <algorithm>

#include "run/halt.h"
#include "rules/rules.h"

std::string_view OutputEol(const RunState& s) {
  return s.InFile.FirstEol() == platform::Eol::Lf ? "\n" : "\r\n";
}

namespace {

// Out of the pass's loop: most runs warn seldom or never.
[[gnu::noinline, gnu::cold]] void Warn(RunState& s, PassState& p) {
  if (++p.Warnings > rules::kMaxWarnings) return;
  s.Con.ToError();
  s.Con.Bell();
  s.Con.Write("Unrecognised entry: ");
  s.Con.Line(rules::WarningText(p.Line));
  s.Con.ToOutput();
}

}  // namespace

void JudgeLine(RunState& s, PassState& p) {
  rules::Dated d = p.Dater.Date(p.Line);
  p.IsEntry = d.IsEntry;
  p.EntryDay = d.Day;
  rules::Verdict v = rules::Judge(d, p.Line, p.LineLen, s.AgeFilter, s.MaxDays, s.LevelFilter,
                                  s.LevelSet, s.RemoveEmpty, p.PrevEmpty);
  p.Keep = v.Keep;
  if (v.EndsCut) s.AgeFilter = false;
  if (v.Warn) Warn(s, p);
}

namespace {

platform::Eol EolOf(rules::FirstEnd e) {
  switch (e) {
    case rules::FirstEnd::Lf: return platform::Eol::Lf;
    case rules::FirstEnd::CrLf: return platform::Eol::CrLf;
    case rules::FirstEnd::Cr: return platform::Eol::Cr;
    case rules::FirstEnd::None: break;
  }
  return platform::Eol::None;
}

// A work file that is shorter or longer than what was copied into it was
// changed behind the run: it is kept, as is, beside the log put back.
[[noreturn]] void ReadFailed(RunState& s, const platform::Outcome& o) {
  if (o.Code == 100) {
    s.Work.Keep(rewrite::WorkReason::WorkChanged);
    s.Trouble = "The work file does not hold what was copied into it.";
  }
  FailStep(s, o, s.Work.Name());
}

void Write(RunState& s, const platform::Outcome& o) {
  if (!o.Ok()) FailStep(s, o, s.LogName);
}

// Blanks held back from the end of a part, written once more of the line
// shows they were not its end.
void WriteBlanks(RunState& s, uint64_t n) {
  static constexpr std::string_view kBlanks = "                                ";
  while (n > 0) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, kBlanks.size()));
    Write(s, s.OutFile.WritePart(kBlanks.substr(0, k)));
    n -= k;
  }
}

// Reads the next part of a long line; false when the line has ended.
bool NextPart(RunState& s, std::string_view& part, bool& more) {
  CheckBreak(s);
  platform::Outcome o;
  if (!s.InFile.ReadPiece(part, more, o)) {
    if (!o.Ok()) ReadFailed(s, o);
    more = false;
    return false;
  }
  return true;
}

// A line longer than the reader's buffer, whose first part is `part`: it
// is judged by its first columns and streams through, its trailing blanks
// held back as a count, so that memory does not grow with it.
void LongLine(RunState& s, PassState& p, std::string_view part) {
  bool more = true;
  uint64_t blanks = 0;
  p.Line = rules::TrimRight(part);
  // A line that starts with a buffer of blanks is empty unless more follows.
  while (p.Line.empty() && more) {
    blanks += part.size();
    if (!NextPart(s, part, more)) break;
    std::string_view t = rules::TrimRight(part);
    if (!t.empty()) {
      p.Line = t;
      break;
    }
  }
  const std::string_view text = p.Line;
  p.LineLen = text.size();
  if (blanks > 0) p.Line = {};  // the columns that are judged are blanks
  JudgeLine(s, p);
  if (p.Keep && p.LineLen > 0) {
    WriteBlanks(s, blanks);
    Write(s, s.OutFile.WritePart(text));
  }
  blanks = part.size() - rules::TrimRight(part).size();
  while (more && NextPart(s, part, more)) {
    std::string_view t = rules::TrimRight(part);
    if (t.empty()) {
      blanks += part.size();
      continue;
    }
    if (p.Keep) {
      WriteBlanks(s, blanks);
      Write(s, s.OutFile.WritePart(t));
    }
    blanks = part.size() - t.size();
  }
  if (p.Keep) {
    Write(s, s.OutFile.WritePart(OutputEol(s)));
    ++s.LinesKept;
    p.PrevEmpty = p.LineLen == 0;
  }
}

}  // namespace

void StartPass(RunState& s, PassState& p) {
  p.Dater = rules::LineDater(s.Shape.Learned(), s.TodayDate);
  if (!s.SkipPrefix) return;
  rules::PassStart start = s.Shape.Prefix();
  if (start.Offset == 0) return;
  platform::Outcome o = s.InFile.Skip(start.Offset, EolOf(s.Shape.FirstLineEnd()));
  if (!o.Ok()) FailStep(s, o, s.Work.Name());
  s.LinesRead += start.Lines;
  p.Dater.ContinueFrom(start.Dater);
}

void FilterPass(RunState& s, PassState& p) {
  std::string_view raw;
  platform::Outcome o;
  for (;;) {
    CheckBreak(s);
    bool more = false;
    if (!s.InFile.ReadPiece(raw, more, o)) {
      if (!o.Ok()) ReadFailed(s, o);
      return;
    }
    ++s.LinesRead;
    if (more) {
      LongLine(s, p, raw);
      continue;
    }
    p.Line = rules::TrimRight(raw);
    p.LineLen = p.Line.size();
    JudgeLine(s, p);
    if (p.Keep) {
      // Apart from `o`, which the reader fills through a reference: the
      // usual write's outcome then stays out of memory.
      platform::Outcome w = s.OutFile.WriteLine(p.Line, OutputEol(s));
      if (!w.Ok()) FailStep(s, w, s.LogName);
      ++s.LinesKept;
      p.PrevEmpty = p.LineLen == 0;
    }
  }
}
