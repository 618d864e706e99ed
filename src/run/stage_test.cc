/*
 * Checks the table of stage moves against a list written out by hand, then what is derived from a
 * stage, and last a real run. The first three tests need only bare Stage values; the last drives
 * RunProgram and then calls ExitHandler on the same state.
 */
#include "run/stage.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <utility>

#include "run/run.h"
#include "run/finish.h"
#include "run/halt.h"
#include "testutil.h"

using namespace run;

namespace {

using run::Stage;

// Has to name every stage: the loops below go over this list, and a stage left out would go
// untested without a failure.
constexpr Stage kAll[] = {Stage::Starting, Stage::LogLocked, Stage::WorkMade,
                          Stage::Copied,   Stage::Emptied,   Stage::Compacting, Stage::PassDone,
                          Stage::Moving,   Stage::Restoring, Stage::LogWhole,
                          Stage::Closed};

// Every pair of stages: the moves a run makes are allowed, no other.
TEST(Stage, OnlyTheRunsOwnMovesAreAllowed) {
  // These 14 moves leave out those to Closed, which the loop adds for the 10 other stages: 24 of
  // the 121 pairs are allowed.
  const std::set<std::pair<Stage, Stage>> allowed = {
      {Stage::Starting, Stage::LogLocked}, {Stage::LogLocked, Stage::WorkMade},
      {Stage::WorkMade, Stage::Copied},    {Stage::Copied, Stage::Emptied},
      {Stage::Emptied, Stage::PassDone},   {Stage::Emptied, Stage::Restoring},
      {Stage::Copied, Stage::Compacting},  {Stage::Compacting, Stage::PassDone},
      {Stage::Compacting, Stage::Restoring},
      {Stage::PassDone, Stage::Restoring}, {Stage::PassDone, Stage::LogWhole},
      {Stage::Restoring, Stage::LogWhole}, {Stage::PassDone, Stage::Moving},
      {Stage::Moving, Stage::LogWhole},
  };
  for (Stage from : kAll) {
    for (Stage to : kAll) {
      // A stage may not move to itself, Closed included.
      bool want = allowed.count({from, to}) > 0 || (to == Stage::Closed && from != Stage::Closed);
      EXPECT_EQ(run::MayMove(from, to), want) << run::StageName(from) << " -> " << run::StageName(to);
    }
  }
}

// Advance checks the move before it assigns, so a refused one leaves the stage usable for the
// next.
TEST(Stage, AWrongMoveThrowsAndLeavesTheStage) {
  Stage at = Stage::Copied;
  EXPECT_THROW(run::Advance(at, Stage::PassDone), run::StageFault);
  EXPECT_EQ(at, Stage::Copied);
  EXPECT_NO_THROW(run::Advance(at, Stage::Emptied));
  EXPECT_EQ(at, Stage::Emptied);
  try {
    run::Advance(at, Stage::Starting);
    FAIL() << "moved back";
  } catch (const run::StageFault& f) {
    EXPECT_STREQ(f.what(), "the run cannot move from stage Emptied to Starting");
  }
}

// InputOpen compares positions in the enum, from Copied to Restoring, so reordering the stages
// would change it. Moving lies in that range though the log no longer counts as emptied.
TEST(Stage, WhatEachStageHoldsOpen) {
  for (Stage at : kAll) {
    bool emptied = at == Stage::Emptied || at == Stage::Compacting || at == Stage::PassDone ||
                   at == Stage::Restoring;
    EXPECT_EQ(run::LogEmptied(at), emptied) << run::StageName(at);
    EXPECT_EQ(run::InputOpen(at), emptied || at == Stage::Copied || at == Stage::Moving)
        << run::StageName(at);
  }
}

// A run walks the stages to its end; the exit handler run once more would
// move it from Closed again: an internal failure, said, the log untouched.
TEST(Stage, AWrongMoveInARunIsAnInternalFailure) {
  testutil::TempDir dir;
  const std::string log = dir.File("mailer.log");
  testutil::WriteFile(log, "+ 01 Jan 10:00:00 BINK one\r\n\r\n");
  std::string out;
  RunState s;
  s.Args = {"logsieve", "-f" + log, "-0"};
  s.Con = platform::Console(&out);
  setenv("TEMP", dir.Path().c_str(), 1);
  EXPECT_EQ(RunProgram(s), 0) << out;
  unsetenv("TEMP");
  EXPECT_EQ(s.At, Stage::Closed);
  const std::string cleaned = testutil::ReadFile(log);
  // Cleared so that the message below can come only from the second call.
  out.clear();
  EXPECT_EQ(ExitHandler(s), kInternalFailure);
  EXPECT_TRUE(testutil::Has(out, "Internal failure: the run cannot move from stage Closed to Closed"))
      << out;
  EXPECT_EQ(testutil::ReadFile(log), cleaned);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"mailer.log"});
}

}  // namespace
