/*
 * Checks the three ways to halt on a bare RunState, with no run set up: each test catches Halted
 * itself and compares the thrown code and the recorded fields with what was asked.
 */
#include "run/halt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/system.h"

using namespace run;

namespace {

// Halt throws the code and records it, and does nothing else: the exit
// handler is RunProgram's to run.
TEST(Halt, ThrowsAndRecordsItsCodeOnly) {
  for (int code : {0, 1, 10, kInternalFailure, kBreakExit}) {
    std::string out;
    RunState s;
    s.Con = platform::Console(&out);
    s.At = run::Stage::Emptied;
    int got = -1;
    try {
      Halt(s, code);
      FAIL() << "Halt returned";
    } catch (const Halted& h) {
      got = h.Code;
    }
    EXPECT_EQ(got, code);
    EXPECT_EQ(s.ExitCode, code);
    EXPECT_EQ(out, "");
    EXPECT_EQ(s.At, run::Stage::Emptied);
  }
}

TEST(CheckBreak, HaltsWith255OnlyAfterABreak) {
  platform::InstallBreakHandlers();
  // A break still pending from earlier would make the first check throw.
  platform::ClearBreak();
  RunState s;
  EXPECT_NO_THROW(CheckBreak(s));
  raise(SIGTERM);
  int got = -1;
  try {
    CheckBreak(s);
  } catch (const Halted& h) {
    got = h.Code;
  }
  EXPECT_EQ(got, kBreakExit);
  EXPECT_EQ(s.IOErr, 0);  // a break is no file failure
  // The flag and the handlers belong to the process, so later tests in it would inherit them.
  platform::ClearBreak();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
}

TEST(FailStep, RecordsTheOutcomeAndTheNameThenHaltsWith10) {
  RunState s;
  int got = -1;
  try {
    // The two numbers differ, so a swap of IOErr and SysErr would show.
    FailStep(s, platform::Outcome{101, 28}, "/var/log/mailer.log");
  } catch (const Halted& h) {
    got = h.Code;
  }
  EXPECT_EQ(got, 10);
  EXPECT_EQ(s.IOErr, 101);
  EXPECT_EQ(s.SysErr, 28);
  EXPECT_EQ(s.ErrName, "/var/log/mailer.log");
}

}  // namespace
