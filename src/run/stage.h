// Where the run stands, one stage at a time, and the moves between stages
// the run may make. What is open, what the log holds and what the end must
// do all follow from the stage.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace run {

enum class Stage : uint8_t {
  Starting,   // nothing held yet
  LogLocked,  // the log open and locked for the run
  WorkMade,   // a work file of the run's exists; the log untouched
  Copied,     // the log's copy on disk in the work file, the pass's input open on it
  Emptied,    // the log emptied; the pass writes it
  Compacting,  // the pass writes the log over its own bytes, the clone holds them
  PassDone,   // the pass finished; its last lines still buffered
  Moving,     // others' lines that landed among the pass's go after them
  Restoring,  // the work file goes back over the log
  LogWhole,   // the log closed whole after the pass, or put back whole
  Closed,     // the end: the files closed
};

// The log was emptied, or is being written over in place, and is not
// whole again yet: the work file holds its content.
constexpr bool LogEmptied(Stage at) {
  return at == Stage::Emptied || at == Stage::Compacting || at == Stage::PassDone ||
         at == Stage::Restoring;
}

// The pass's input is open on the work file.
constexpr bool InputOpen(Stage at) { return at >= Stage::Copied && at <= Stage::Restoring; }

// Whether the run may move from one stage to the other: forward along the
// run, to Restoring from an emptied or compacting log, from Copied to
// Emptied or Compacting, past Moving when no line needs moving, and to
// Closed from anywhere but Closed.
bool MayMove(Stage from, Stage to);

const char* StageName(Stage at);

// A move the table does not allow: a fault of the program, caught where
// any internal failure is.
class StageFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Moves `at` to `to`, or throws StageFault and leaves it.
void Advance(Stage& at, Stage to);

}  // namespace run
