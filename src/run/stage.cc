#include "run/stage.h"

#include <array>
#include <string>

namespace run {

namespace {

constexpr size_t kStages = static_cast<size_t>(Stage::Closed) + 1;

constexpr size_t At(Stage s) { return static_cast<size_t>(s); }

// kMoves[from][to]: the moves a run makes. The setup's steps in order; the
// end from an emptied log (put back) or a finished pass (closed, after
// moving others' lines when some landed among its own, or put back when its
// last write fails).
constexpr std::array<std::array<bool, kStages>, kStages> MakeMoves() {
  std::array<std::array<bool, kStages>, kStages> m{};
  auto allow = [&m](Stage from, Stage to) { m[At(from)][At(to)] = true; };
  allow(Stage::Starting, Stage::LogLocked);
  allow(Stage::LogLocked, Stage::WorkMade);
  allow(Stage::WorkMade, Stage::Copied);
  allow(Stage::Copied, Stage::Emptied);
  allow(Stage::Copied, Stage::Compacting);
  allow(Stage::Emptied, Stage::PassDone);
  allow(Stage::Emptied, Stage::Restoring);
  allow(Stage::Compacting, Stage::PassDone);
  allow(Stage::Compacting, Stage::Restoring);
  allow(Stage::PassDone, Stage::Restoring);
  allow(Stage::PassDone, Stage::LogWhole);
  allow(Stage::PassDone, Stage::Moving);
  allow(Stage::Moving, Stage::LogWhole);
  allow(Stage::Restoring, Stage::LogWhole);
  for (size_t from = 0; from < At(Stage::Closed); ++from) m[from][At(Stage::Closed)] = true;
  return m;
}

constexpr auto kMoves = MakeMoves();

}  // namespace

bool MayMove(Stage from, Stage to) {
  return At(from) < kStages && At(to) < kStages && kMoves[At(from)][At(to)];
}

const char* StageName(Stage at) {
  switch (at) {
    case Stage::Starting: return "Starting";
    case Stage::LogLocked: return "LogLocked";
    case Stage::WorkMade: return "WorkMade";
    case Stage::Copied: return "Copied";
    case Stage::Emptied: return "Emptied";
    case Stage::Compacting: return "Compacting";
    case Stage::PassDone: return "PassDone";
    case Stage::Moving: return "Moving";
    case Stage::Restoring: return "Restoring";
    case Stage::LogWhole: return "LogWhole";
    case Stage::Closed: return "Closed";
  }
  return "unknown";
}

void Advance(Stage& at, Stage to) {
  if (!MayMove(at, to))
    throw StageFault(std::string("the run cannot move from stage ") + StageName(at) + " to " +
                     StageName(to));
  at = to;
}

}  // namespace run
