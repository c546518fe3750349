#include "CommandLine.h"

#include <cctype>
#include <climits>

#include "VersionInfo.h"

namespace vexlo {

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
    ProgramOptions options;
    size_t next = 0;
    for (; next < args.size(); ++next) {
        const std::string& arg = args[next];
        if (arg.rfind("--", 0) != 0) {
            break;
        }
        if (arg == "--") {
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
    return options;
}

void ApplyCommandLine(const std::string& commandLine, std::string& port, int& highestPort) {
    if (commandLine.empty()) {
        return;
    }
    const size_t blank = commandLine.find(' ');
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
    return "Usage: " + programName + " [--simulate] [PORT [HIGHEST]]\n"
           "       " + programName + " --help | --version\n"
           "\n"
           "Tests and configures a Vexlo power-supply controller over a serial line.\n"
           "\n"
           "PORT     Auto (the default) scans COM1 up to HIGHEST for the controller;\n"
           "         a number n opens COMn; a text that starts with / opens that device\n"
           "         (for example /dev/ttyUSB0 or /dev/serial/by-id/...).\n"
           "HIGHEST  the highest COM number that Auto tries (default 10).\n"
           "\n"
           "COM numbers: the simulated controller (--simulate) is COM1; the serial ports\n"
           "that exist follow in the order ttyS (with a UART), ttyUSB, ttyACM, others.\n"
           "\n"
           "Options (they come before PORT):\n"
           "  --simulate  serve a simulated controller on a pseudo-terminal as COM1\n"
           "  --help      show this text and exit\n"
           "  --version   show the version and exit\n";
}

std::string VersionText() {
    const char* name = FindVersionString("ProductName");
    const char* version = FindVersionString("ProductVersion");
    return std::string(name ? name : "") + " " + (version ? version : "") + "\n";
}

}  // namespace vexlo
