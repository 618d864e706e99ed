/*
 * Passes the arguments, program name included, to RunProgram and returns its code.
 */
#include "driver/driver.h"

int main(int argc, char** argv) {
  RunState s;
  for (int i = 0; i < argc; ++i) s.Args.emplace_back(argv[i]);
  return RunProgram(s);
}
