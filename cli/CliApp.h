// The vexlo program as a function, so that tests can run it in-process.
#pragma once

#include <string>
#include <vector>

#include "CliContext.h"

namespace vexlo {

// Runs one command line (without the program name) and returns the exit status.
// portFromEnvironment is the value of $VEXLO_PORT, or null.
int RunCli(const std::vector<std::string>& args, CliStreams& io,
           const char* portFromEnvironment = nullptr);

}  // namespace vexlo
