#include "driver/pass.h"

#include "driver/halt.h"
#include "rules/rules.h"

std::string_view OutputEol(const RunState& s) {
  return s.InFile.FirstEol() == platform::Eol::Lf ? "\n" : "\r\n";
}

void JudgeLine(RunState& s, PassState& p) {
  p.Keep = true;
  rules::Dated d = p.Dater.Date(p.Line);
  p.IsEntry = d.IsEntry;
  p.EntryDay = d.Day;
  if (p.IsEntry) {
    if (s.AgeFilter) {
      if (d.Age <= s.MaxDays) s.AgeFilter = false;
      else p.Keep = false;
    }
    // A husky line's first character is a category, not a severity.
    if (s.LevelFilter && p.Keep && !d.Husky)
      p.Keep = s.LevelSet.test(static_cast<unsigned char>(p.Line[0]));
  } else if (p.LineLen > 0 && !s.AgeFilter) {
    if (++p.Warnings <= rules::kMaxWarnings) {
      s.Con.ToError();
      s.Con.Bell();
      s.Con.Write("Unrecognised entry: ");
      s.Con.Line(rules::WarningText(p.Line));
      s.Con.ToOutput();
    }
  } else if (s.RemoveEmpty || p.PrevEmpty) {
    p.Keep = false;
  }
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
