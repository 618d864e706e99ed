#include "run/run.h"

#include <exception>

#include "run/halt.h"
#include "pass/pass.h"
#include "run/finish.h"
#include "run/setup.h"

int RunProgram(RunState& s) {
  // Whatever ends the run (a code, a break, an internal failure) lands
  // here, and the exit handler runs once.
  try {
    Setup(s);
    PassState p;
    StartPass(s, p);
    FilterPass(s, p);
    if (p.Warnings > rules::kMaxWarnings) {
      s.Con.ToError();
      s.Con.Line(rules::MoreWarningsText(p.Warnings - rules::kMaxWarnings));
      s.Con.ToOutput();
    }
    run::Advance(s.At, run::Stage::PassDone);
    s.ExitCode = kCleanExit;
  } catch (const Halted& h) {
    s.ExitCode = h.Code;
  } catch (const std::exception& e) {
    NoteFault(s, e.what());
  } catch (...) {
    NoteFault(s, "unknown exception");
  }
  return ExitHandler(s);
}
