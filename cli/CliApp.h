// The vexlo program as a function, so that tests can run it in-process.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "CliContext.h"

namespace vexlo {

// Runs one command line (without the program name) and returns the exit status.
// portFromEnvironment is the value of $VEXLO_PORT, or null. stop, when given, ends monitor and
// publish as Ctrl-C does (the Windows service's Stop), instead of the console's interrupt.
int RunCli(const std::vector<std::string>& args, CliStreams& io,
           const char* portFromEnvironment = nullptr, const std::atomic<bool>* stop = nullptr);

}  // namespace vexlo
