// Runs the filtering pass from memory to memory. The first four bytes choose
// the settings, the rest is the log, replaced as the copy into the work file
// replaces it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "run/halt.h"
#include "pass/pass.h"
#include "rules/rules.h"
#include "rewrite/workfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::string console;
  RunState s;
  s.Con = platform::Console(&console);
  s.AgeFilter = data[0] & 1;
  s.MaxDays = static_cast<int16_t>(1 + data[1] % 365);
  s.LevelFilter = data[0] & 2;
  s.Level = static_cast<int16_t>(data[2] % 7);
  if (s.LevelFilter) s.LevelSet = rules::BuildLevelSet(s.Level);
  s.RemoveEmpty = data[0] & 4;
  s.Today = static_cast<int16_t>(1 + data[3] % 365);
  std::string log(reinterpret_cast<const char*>(data) + 4, size - 4);
  ReplaceControls(log.data(), log.size());
  struct {
    bool AgeFilter;
    int16_t MaxDays;
    bool LevelFilter;
    rules::LevelSetT LevelSet;
    bool RemoveEmpty;
    int16_t Today;
  } const s0{s.AgeFilter, s.MaxDays, s.LevelFilter, s.LevelSet, s.RemoveEmpty, s.Today};

  // The shape learned in one piece and in two is the same.
  rules::LogShape whole, split;
  whole.Feed(log);
  size_t cut = log.empty() ? 0 : data[1] % (log.size() + 1);
  split.Feed(log.data(), cut);
  split.Feed(log.data() + cut, log.size() - cut);
  rules::Shape a = whole.Learned(), b = split.Learned();
  if (a.AnyProper != b.AnyProper || a.AnyHeader != b.AnyHeader ||
      a.Boundaries != b.Boundaries || a.LastDay != b.LastDay)
    std::abort();
  int month = 1, day = s.Today;
  while (month < 12 && day > rules::DaysBefore[month]) day -= rules::DaysBefore[month++];
  rules::LineDater dater(a, {2024 + data[2] % 5, month, day});

  std::string out;
  s.InFile.OpenMemory(log);
  s.OutFile.OpenMemory(&out);
  s.At = run::Stage::Emptied;
  try {
    PassState p;
    p.Dater = dater;
    FilterPass(s, p);
  } catch (const Halted&) {
    std::abort();  // nothing in memory can fail
  }
  if (!s.OutFile.Close().Ok()) std::abort();

  // The written log: only whole lines, no control character but the line
  // ends, no blank at a line end, never two empty lines in a row, and no
  // more lines than were read.
  if (s.LinesKept > s.LinesRead) std::abort();
  bool lf = s.InFile.FirstEol() == platform::Eol::Lf;
  std::string eol = lf ? "\n" : "\r\n";
  if (!out.empty() && out.compare(out.size() - eol.size(), eol.size(), eol) != 0) std::abort();
  size_t lines = 0, start = 0, prev_len = 1;
  while (start < out.size()) {
    size_t end = out.find(eol, start);
    if (end == std::string::npos) std::abort();
    std::string_view line(out.data() + start, end - start);
    for (char c : line)
      if (static_cast<unsigned char>(c) < 32) std::abort();
    if (!line.empty() && line.back() == ' ') std::abort();
    if (line.empty() && prev_len == 0) std::abort();
    prev_len = line.size();
    ++lines;
    start = end + eol.size();
  }
  if (lines != s.LinesKept) std::abort();

  // The pass started after the prefix the copy finds gives what the whole
  // pass gives, with the filters as the run sets them.
  const rules::Ymd today{2024 + data[2] % 5, month, day};
  bool dated = a.AnyDated();
  rules::LogShape follow;
  follow.FindPrefix({s0.AgeFilter && dated, s0.MaxDays, s0.LevelFilter && dated, s0.LevelSet,
                     s0.RemoveEmpty},
                    today);
  follow.Feed(log.data(), cut);
  follow.Feed(log.data() + cut, log.size() - cut);
  struct Run {
    std::string out, console;
    uint64_t read = 0, kept = 0;
    bool age = false;
  } runs[2];
  for (int skip = 0; skip < 2; ++skip) {
    RunState r;
    Run& run = runs[skip];
    r.Con = platform::Console(&run.console);
    r.AgeFilter = s0.AgeFilter && dated;
    r.MaxDays = s0.MaxDays;
    r.LevelFilter = s0.LevelFilter && dated;
    r.LevelSet = s0.LevelSet;
    r.RemoveEmpty = s0.RemoveEmpty;
    r.Today = s0.Today;
    r.InFile.OpenMemory(log);
    r.OutFile.OpenMemory(&run.out);
    r.At = run::Stage::Emptied;
    PassState p;
    p.Dater = rules::LineDater(follow.Learned(), today);
    rules::PassStart start = follow.Prefix();
    if (start.Offset > log.size()) std::abort();
    if (skip && start.Offset > 0) {
      platform::Eol first = platform::Eol::None;
      switch (follow.FirstLineEnd()) {
        case rules::FirstEnd::Lf: first = platform::Eol::Lf; break;
        case rules::FirstEnd::CrLf: first = platform::Eol::CrLf; break;
        case rules::FirstEnd::Cr: first = platform::Eol::Cr; break;
        case rules::FirstEnd::None: std::abort();  // a line was skipped
      }
      if (!r.InFile.Skip(start.Offset, first).Ok()) std::abort();
      r.LinesRead = start.Lines;
      p.Dater.ContinueFrom(start.Dater);
    }
    try {
      FilterPass(r, p);
    } catch (const Halted&) {
      std::abort();
    }
    if (!r.OutFile.Close().Ok()) std::abort();
    run.read = r.LinesRead;
    run.kept = r.LinesKept;
    run.age = r.AgeFilter;
  }
  if (runs[0].out != runs[1].out || runs[0].console != runs[1].console ||
      runs[0].read != runs[1].read || runs[0].kept != runs[1].kept || runs[0].age != runs[1].age)
    std::abort();
  return 0;
}
