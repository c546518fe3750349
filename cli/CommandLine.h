// The command line of vexlo: global options (accepted before or after the command), the
// command, its own options and its arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "OutputTable.h"

namespace vexlo {

struct CommandLine {
    std::string command;                 // empty when none was given
    std::vector<std::string> arguments;  // the command's operands

    // Global options.
    std::string port = "auto";         // --port, else $VEXLO_PORT, else auto
    std::vector<std::string> ports;    // every --port given, in order (load and dump take several)
    bool allPorts = false;             // load, dump --all-ports: every port where one answers
    bool portFromEnvironment = false;  // port is $VEXLO_PORT's
    int highestPort = 10;              // --highest
    bool simulate = false;             // --simulate: a simulated controller in-process as COM1
    std::optional<OutputFormat> format;
    bool quiet = false;
    bool help = false;
    bool version = false;

    // Command options.
    bool all = false;                      // get --all
    bool dryRun = false;                   // load --dry-run
    double intervalSeconds = 1.0;          // monitor --interval
    long count = 0;                        // monitor --count; 0: until interrupted
    bool reconnect = false;                // monitor --reconnect
    std::vector<std::string> passThrough;  // simulate: its arguments, untouched
};

struct CommandLineResult {
    CommandLine commandLine;
    std::string error;  // empty when the command line is good
};

// args excludes the program name. portFromEnvironment is $VEXLO_PORT (may be null).
CommandLineResult ParseCommandLine(const std::vector<std::string>& args,
                                   const char* portFromEnvironment);

// The commands vexlo knows, in the order the help lists them.
const std::vector<std::string>& CommandNames();

}  // namespace vexlo
