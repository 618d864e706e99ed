/*
 * Drives one run from setup to exit code. RunProgram installs the exit handler, then goes through
 * Setup, the filtering pass and the summary. Steps here that end a run do so through Halt, which
 * throws Halted up to RunProgram. The pass reads a line, trims it, has JudgeLine decide and writes
 * what is kept; all of it shares the RunState.
 */
#include "driver/driver.h"

#include <exception>
#include <new>

#include "finish/finish.h"
#include "platform/system.h"
#include "prepare/prepare.h"

void Halt(RunState& s, int code) {
  // Halting is set before the handler runs, so a Halt from inside the handler cannot start it
  // again and the first code stands.
  if (!s.Halting) {
    s.Halting = true;
    s.ExitCode = code;
    if (s.InstalledExitProc) s.InstalledExitProc(s);
  }
  // The exit handler may raise the code: a failed close after the pass.
  throw Halted{s.ExitCode};
}

void CheckBreak(RunState& s) {
  if (!s.Halting && platform::BreakRequested()) Halt(s, kBreakExit);
}

void FailStep(RunState& s, const platform::Outcome& o, const std::string& name) {
  // The outcome and name must be recorded before Halt, since the exit handler runs inside it.
  TakeOutcome(s, o);
  s.ErrName = name;
  Halt(s, 10);
}

std::string_view OutputEol(const RunState& s) {
  return s.InFile.FirstEol() == platform::Eol::Lf ? "\n" : "\r\n";
}

void JudgeLine(RunState& s) {
  s.Keep = true;
  rules::Dated d = s.Dater.Date(s.Line);
  s.IsEntry = d.IsEntry;
  s.EntryDay = d.Day;
  if (s.IsEntry) {
    if (s.AgeFilter) {
      // One entry young enough ends the cut for good: with MaxDays 7, an age of 7 switches the
      // filter off, and older entries further down are kept.
      if (d.Age <= s.MaxDays) s.AgeFilter = false;
      else s.Keep = false;
    }
    // A husky line's first character is a category, not a severity.
    if (s.LevelFilter && s.Keep && !d.Husky)
      s.Keep = s.LevelSet.test(static_cast<unsigned char>(s.Line[0]));
  } else if (s.LineLen > 0 && !s.AgeFilter) {
    if (++s.Warnings <= rules::kMaxWarnings) {
      s.Con.Bell();
      s.Con.Write("Unrecognised entry: ");
      s.Con.Line(rules::WarningText(s.Line));
    }
  } else if (s.RemoveEmpty || s.PrevEmpty) {
    s.Keep = false;
  }
}

void FilterPass(RunState& s) {
  std::string_view raw;
  platform::Outcome o;
  for (;;) {
    CheckBreak(s);
    if (!s.InFile.ReadLine(raw, o)) {
      if (!o.Ok()) FailStep(s, o, s.WorkName);
      return;
    }
    ++s.LinesRead;
    s.Line = rules::TrimRight(raw);
    s.LineLen = s.Line.size();
    JudgeLine(s);
    if (s.Keep) {
      o = s.OutFile.WriteLine(s.Line, OutputEol(s));
      if (!o.Ok()) FailStep(s, o, s.LogName);
      ++s.LinesKept;
      // Dropped lines leave PrevEmpty alone, so empty lines on both sides of a dropped entry still
      // count as one run.
      s.PrevEmpty = s.LineLen == 0;
    }
  }
}

int RunProgram(RunState& s) {
  try {
    s.SavedExitProc = s.InstalledExitProc;
    s.InstalledExitProc = ExitHandler;
    Setup(s);
    s.Finished = false;
    s.PrevEmpty = false;
    FilterPass(s);
    if (s.Warnings > rules::kMaxWarnings)
      s.Con.Line(rules::MoreWarningsText(s.Warnings - rules::kMaxWarnings));
    s.Finished = true;
    ShowSummary(s);
    Halt(s, 0);
  } catch (const Halted& h) {
    return h.Code;
  } catch (const std::exception& e) {
    s.InternalFault = e.what();
  } catch (...) {
    s.InternalFault = "unknown exception";
  }
  // An internal failure still ends through the exit handler, which restores
  // the log as after any other early end. One inside the handler ends it too.
  if (s.Halting) s.ExitCode = kInternalFailure;
  // If the handler has already started, Halt skips it and throws ExitCode, which is why that was
  // overwritten just above.
  try {
    Halt(s, kInternalFailure);
  } catch (const Halted& h) {
    return h.Code;
  } catch (...) {
    return kInternalFailure;
  }
}
