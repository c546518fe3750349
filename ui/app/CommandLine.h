// The program's command line: the `--` options taken out first, then the port text and the
// highest port to scan that the main window starts with.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexlo {

struct ProgramOptions {
    enum class Action {
        Run,      // open the window
        Help,     // print the usage and end
        Version,  // print the product name and version and end
        Error,    // an unknown option, or a highest port that is no number, or more after it:
                  // print the error and end with kUsageErrorExitStatus
    };
    Action action = Action::Run;
    bool simulate = false;  // serve a simulated controller on COM1 before the window opens
    std::string
        commandLine;    // what is left: "port", or "port highest", the arguments joined by blanks
    std::string error;  // for Action::Error: what was wrong, for the user
};

// The exit status of a command line the program does not understand.
constexpr int kUsageErrorExitStatus = 2;

// The exit status when the simulated controller (--simulate) cannot start.
constexpr int kSimulationFailedExitStatus = 1;

// Reads the arguments after the program name. Options come first; "--" ends them, as does
// the first argument that does not start with "--". The port text is left to the window, which
// names a bad one when it opens it; the highest port, when given, must be a decimal number and
// the last thing on the line.
ProgramOptions ParseProgramOptions(const std::vector<std::string>& args);

// Applies the remaining command line to the window's start values: empty changes nothing;
// without a blank the whole text is the port; otherwise the text before the first blank is
// the port and the number after it the highest port. Only ' ' counts as a blank.
void ApplyCommandLine(const std::string& commandLine, std::string& port, int& highestPort);

// The number at the start of a text as the C library's atoi reads it (leading white space,
// optional sign, digits; 0 when there are none), but saturated at the int range instead of
// overflowing.
int ParseLeadingInt(const std::string& text);

// The texts of --help and --version.
std::string UsageText(const std::string& programName);
std::string VersionText();

// How the program ends before its window opens: the text for the user, whether it is an error
// (told on standard error, or with the warning icon) and the exit status.
struct EarlyExit {
    std::string text;
    bool isError = false;
    int status = 0;
};

// How a command line of --help, --version or an error ends the program; nothing when it runs.
// An error is named with the program's name and points to --help.
std::optional<EarlyExit> EarlyExitOf(const ProgramOptions& options, const std::string& programName);

// How the program ends when the simulated controller cannot start, for the reason given.
EarlyExit SimulationFailedExit(const std::string& programName, const std::string& reason);

}  // namespace vexlo
