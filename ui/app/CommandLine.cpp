/*
 * Turns the program's arguments into start values for the main window, or into a text and exit
 * status that end the program before it opens. ParseProgramOptions takes the leading options off,
 * joins the rest with blanks and checks that text; ApplyCommandLine splits the same form at its
 * first blank into port and highest port. EarlyExitOf maps the parsed action to its ending, or to
 * nothing for a normal run. Nothing here prints or exits, and the functions share no state:
 * results travel in the returned structs and the reference parameters.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "VersionInfo.h"

namespace vexlo {

namespace {

// What differs by system in the usage text: each says what is true there.
#ifdef _WIN32
constexpr const char* kPortHelp = "           a number n opens COMn.\n";
constexpr const char* kComNumbersHelp =
    "COM numbers: those Windows gives the serial ports (Device Manager, Ports); the\n"
    "simulated controller (--simulate) is COM1.\n";
constexpr const char* kSimulateHelp =
    "  --simulate  run a simulated controller inside the program as COM1\n";
#else
// Both branches must define the same three names, since UsageText uses them unconditionally. Each
// text ends with a newline because it is inserted as whole lines.
constexpr const char* kPortHelp =
    "           a number n opens COMn; a text that starts with / opens that device\n"
    "           (for example /dev/ttyUSB0 or /dev/serial/by-id/...).\n";
constexpr const char* kComNumbersHelp =
    "COM numbers: the simulated controller (--simulate) is COM1; the serial ports\n"
    "that exist follow in the order ttyS (with a UART), ttyUSB, ttyACM, others.\n";
constexpr const char* kSimulateHelp =
    "  --simulate  serve a simulated controller on a pseudo-terminal as COM1\n";
#endif

// The empty test is needed because all_of is true for an empty range. Signs are refused, but
// length is not limited: an oversized number passes here and is saturated by ParseLeadingInt.
bool IsDecimalNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// What is wrong with the highest port of a command line, or nothing. The window reads the text
// after the first blank as a number and takes 0 for anything else, which would make "Auto" try
// no port at all: a typing slip is better told at once.
std::string HighestPortError(const std::string& commandLine) {
    const size_t blank = commandLine.find(' ');
    if (blank == std::string::npos) {
        return {};
    }
    const std::string rest = commandLine.substr(blank + 1);
    const size_t end = rest.find(' ');
    // When no second blank exists, end is npos and substr takes the whole rest. Two blanks in a
    // row give an empty text, which the number test below refuses.
    const std::string highest = rest.substr(0, end);
    // Tested before the number check so that "Auto --simulate" gets the hint about order; a bare
    // "--" falls through to the number error.
    if (highest.rfind("--", 0) == 0 && highest.size() > 2) {
        return "option '" + highest + "' must come before the port";
    }
    if (!IsDecimalNumber(highest)) {
        return "invalid highest port '" + highest + "' (a COM number such as 10 is expected)";
    }
    if (end != std::string::npos) {
        return "unexpected argument '" + rest.substr(end + 1) + "' after the highest port";
    }
    return {};
}

}  // namespace

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
    ProgramOptions options;
    size_t next = 0;
    for (; next < args.size(); ++next) {
        const std::string& arg = args[next];
        if (arg.rfind("--", 0) != 0) {
            break;
        }
        if (arg == "--") {
            // Steps past the "--" so that it stays out of the port text; after it, even an
            // argument starting with "--" is joined as text.
            ++next;
            break;
        }
        if (arg == "--help") {
            options.action = ProgramOptions::Action::Help;
        } else if (arg == "--version") {
            // --help wins over --version whatever their order, as most tools do.
            if (options.action != ProgramOptions::Action::Help) {
                options.action = ProgramOptions::Action::Version;
            }
        } else if (arg == "--simulate") {
            options.simulate = true;
        } else {
            // Returns at once, so an unknown option overrides an earlier --help and leaves
            // commandLine empty.
            options.action = ProgramOptions::Action::Error;
            options.error = "unknown option '" + arg + "'";
            return options;
        }
    }
    for (size_t i = next; i < args.size(); ++i) {
        if (i > next) {
            options.commandLine += ' ';
        }
        options.commandLine += args[i];
    }
    if (std::string error = HighestPortError(options.commandLine); !error.empty()) {
        options.action = ProgramOptions::Action::Error;
        options.error = error;
    }
    return options;
}

void ApplyCommandLine(const std::string& commandLine, std::string& port, int& highestPort) {
    if (commandLine.empty()) {
        return;
    }
    const size_t blank = commandLine.find(' ');
    // Without a blank, highestPort keeps the value the caller put in.
    if (blank == std::string::npos) {
        port = commandLine;
        return;
    }
    port = commandLine.substr(0, blank);
    highestPort = ParseLeadingInt(commandLine.substr(blank + 1));
}

int ParseLeadingInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate towards the sign so that INT_MIN is reachable, and stop at the bound.
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        // The value is within int before each step, so ten times it plus a digit fits in long
        // long. For "2147483648" the tenth digit passes INT_MAX and the bound is returned;
        // "-2147483648" is reached exactly.
        value = value * 10 + (negative ? -digit : digit);
        if (value > INT_MAX) {
            return INT_MAX;
        }
        if (value < INT_MIN) {
            return INT_MIN;
        }
    }
    return static_cast<int>(value);
}

std::string UsageText(const std::string& programName) {
    // The chain must begin with a std::string operand, because two plain C strings cannot be added
    // with +.
    return "Usage: " + programName +
           " [--simulate] [PORT [HIGHEST]]\n"
           "  or:  " +
           programName +
           " --help | --version\n"
           "\n"
           "Tests and configures a Vexlo power-supply controller over a serial line.\n"
           "\n"
           // Items indented, their text in one column: the manual page is made from this.
           "  PORT     Auto (the default) scans COM1 up to HIGHEST for the controller;\n" +
           kPortHelp +
           "  HIGHEST  the highest COM number that Auto tries, a decimal number\n"
           "           (default 10).\n"
           "\n" +
           kComNumbersHelp +
           "\n"
           "Options (they come before PORT):\n" +
           kSimulateHelp +
           "  --help      show this text and exit\n"
           "  --version   show the version and exit\n";
}

std::string VersionText() {
    const char* name = FindVersionString("ProductName");
    const char* version = FindVersionString("ProductVersion");
    // Building a std::string from a null pointer is undefined, so a version string that is not
    // found becomes empty text.
    return std::string(name ? name : "") + " " + (version ? version : "") + "\n";
}

std::optional<EarlyExit> EarlyExitOf(const ProgramOptions& options,
                                     const std::string& programName) {
    switch (options.action) {
    case ProgramOptions::Action::Help:
        return EarlyExit{UsageText(programName), false, EXIT_SUCCESS};
    case ProgramOptions::Action::Version:
        return EarlyExit{VersionText(), false, EXIT_SUCCESS};
    case ProgramOptions::Action::Error:
        return EarlyExit{programName + ": " + options.error + "\nTry '" + programName +
                             " --help' for more information.\n",
                         true, kUsageErrorExitStatus};
    // Run yields no exit, which tells the caller to go on.
    case ProgramOptions::Action::Run:
        break;
    }
    return std::nullopt;
}

// Gives the reason without pointing to --help, and a status different from that of a usage error.
EarlyExit SimulationFailedExit(const std::string& programName, const std::string& reason) {
    return EarlyExit{programName + ": " + reason + "\n", true, kSimulationFailedExitStatus};
}

}  // namespace vexlo
