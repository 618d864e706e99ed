#include "run/run.h"
#include "run/halt.h"
#include "platform/system.h"

using namespace run;

int main(int argc, char** argv) {
  // Before anything else is opened: a closed standard descriptor would be
  // the log's number.
  if (!platform::FillStandardDescriptors()) return kInternalFailure;
  RunState s;
  for (int i = 0; i < argc; ++i) s.Args.emplace_back(argv[i]);
  return RunProgram(s);
}
