// SimOptions: the simulated controller's command-line options, and the loop that serves the line
// until the program is interrupted. Shared by vexlo-sim and the command-line tool.
#pragma once

#include <atomic>
#include <ostream>
#include <string>

#include "SimLine.h"

namespace vexlo {

struct SimSettings {
    SimLine::Options line;
    SimFaults faults;
    std::string identification;  // empty: the controller's default
    bool ignition = true;
    bool showHelp = false;
    bool showVersion = false;
};

// Reads the options that follow argv[0] into settings (which keeps its values for options not
// given). Both "--name value" and "--name=value" are accepted. False, with a one-line error that
// names the option, for anything unknown, missing or out of range.
bool ParseSimOptions(int argc, char** argv, SimSettings& settings, std::string& error);

// The --help text, every option explained.
std::string SimUsage(const std::string& program);
// The --version line.
std::string SimVersion(const std::string& program);

// Starts the line, writes its device path to out as one flushed line, and serves until SIGINT,
// SIGTERM or SIGHUP arrives (or until *stop becomes true). Those signals are blocked in the calling
// thread while it runs, so call it before starting other threads. A line hung up by the
// hang-up-after fault comes back after a second, on the same link path; without a link the new
// pty's path is written as another line. Returns 0 after a clean end, 1 when the line cannot start.
// program begins each message on err.
int RunSimulator(const SimSettings& settings, std::ostream& out, std::ostream& err,
                 const std::atomic<bool>* stop = nullptr, const std::string& program = "vexlo-sim");

// The whole program: options, --help, --version, errors on stderr with exit status 2, then
// RunSimulator on stdout and stderr. program names the command in messages.
int SimMain(int argc, char** argv, const std::string& program);

}  // namespace vexlo
