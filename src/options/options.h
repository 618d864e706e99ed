// Banner, command line and usage text.
#pragma once

#include "run/state.h"

void ShowBanner(RunState& s);
// Fills the option fields, or shows the usage text and halts with 1.
void ReadCommandLine(RunState& s);
void ShowUsage(platform::Console& con);

// Reads the arguments (without argv[0]) into `s`; false when refused.
bool ParseOptions(RunState& s, const std::vector<std::string>& args);
