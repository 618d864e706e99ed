#include "driver/pass.h"

#include "driver/halt.h"
#include "rules/rules.h"

std::string_view OutputEol(const RunState& s) {
  return s.InFile.FirstEol() == platform::Eol::Lf ? "\n" : "\r\n";
}

void JudgeLine(RunState& s, PassState& p) {
  rules::Dated d = p.Dater.Date(p.Line);
  p.IsEntry = d.IsEntry;
  p.EntryDay = d.Day;
  rules::Verdict v = rules::Judge(d, p.Line, p.LineLen, s.AgeFilter, s.MaxDays, s.LevelFilter,
                                  s.LevelSet, s.RemoveEmpty, p.PrevEmpty);
  p.Keep = v.Keep;
  if (v.EndsCut) s.AgeFilter = false;
  if (v.Warn && ++p.Warnings <= rules::kMaxWarnings) {
    s.Con.ToError();
    s.Con.Bell();
    s.Con.Write("Unrecognised entry: ");
    s.Con.Line(rules::WarningText(p.Line));
    s.Con.ToOutput();
  }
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

}  // namespace

void StartPass(RunState& s, PassState& p) {
  p.Dater = rules::LineDater(s.Shape.Learned(), s.TodayDate);
  if (!s.SkipPrefix) return;
  rules::PassStart start = s.Shape.Prefix();
  if (start.Offset == 0) return;
  platform::Outcome o = s.InFile.Skip(start.Offset, EolOf(s.Shape.FirstLineEnd()));
  if (!o.Ok()) FailStep(s, o, s.WorkName);
  s.LinesRead += start.Lines;
  p.Dater.ContinueFrom(start.Dater);
}

void FilterPass(RunState& s, PassState& p) {
  std::string_view raw;
  platform::Outcome o;
  for (;;) {
    CheckBreak(s);
    if (!s.InFile.ReadLine(raw, o)) {
      if (!o.Ok()) FailStep(s, o, s.WorkName);
      return;
    }
    ++s.LinesRead;
    p.Line = rules::TrimRight(raw);
    p.LineLen = p.Line.size();
    JudgeLine(s, p);
    if (p.Keep) {
      o = s.OutFile.WriteLine(p.Line, OutputEol(s));
      if (!o.Ok()) FailStep(s, o, s.LogName);
      ++s.LinesKept;
      p.PrevEmpty = p.LineLen == 0;
    }
  }
}
