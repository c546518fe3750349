// The program's options and the command line that the main window starts with.
#include <sys/wait.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandLine.h"
#include "Version.h"

namespace vexlo {
namespace {

using Action = ProgramOptions::Action;

// Checks the two stages between the program's arguments and the window. ParseProgramOptions takes
// the options off the front and joins what is left into one text; EarlyExitOf then decides whether
// the program ends with a message instead of opening the window. ApplyCommandLine later splits
// that text into the port and the highest port. The first stage is strict and the second lenient,
// so a text refused by one can still be read by the other. Most tests call the functions directly,
// while one runs the built program in a shell.
TEST(ProgramOptionsTest, OptionsComeFirstAndTheRestIsTheCommandLine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Action action;
        bool simulate;
        std::string commandLine;
    };
    // The leftover arguments are joined with one blank, so {"Auto", "3"} and {"Auto 3"} give the
    // same text. The highest port stays text at this stage: 99999999999 passes unchanged although
    // it does not fit an int, and is only held to INT_MAX when ApplyCommandLine reads it. Only a
    // double dash marks an option, which leaves "-3" to be a port text.
    const Case cases[] = {
        {"nothing", {}, Action::Run, false, ""},
        {"port only", {"7"}, Action::Run, false, "7"},
        {"port and highest", {"Auto", "3"}, Action::Run, false, "Auto 3"},
        {"one argument with a blank", {"Auto 3"}, Action::Run, false, "Auto 3"},
        {"highest 0", {"Auto", "0"}, Action::Run, false, "Auto 0"},
        {"huge highest", {"Auto", "99999999999"}, Action::Run, false, "Auto 99999999999"},
        {"simulate", {"--simulate"}, Action::Run, true, ""},
        {"simulate then port", {"--simulate", "Auto", "2"}, Action::Run, true, "Auto 2"},
        {"help", {"--help"}, Action::Help, false, ""},
        {"help wins over version", {"--version", "--help"}, Action::Help, false, ""},
        {"version", {"--version"}, Action::Version, false, ""},
        {"double dash ends the options", {"--", "--simulate"}, Action::Run, false, "--simulate"},
        {"single dash is a port text", {"-3"}, Action::Run, false, "-3"},
        {"device path", {"/dev/ttyUSB0"}, Action::Run, false, "/dev/ttyUSB0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramOptions options = ParseProgramOptions(c.args);
        EXPECT_EQ(options.action, c.action);
        EXPECT_EQ(options.simulate, c.simulate);
        EXPECT_EQ(options.commandLine, c.commandLine);
    }
}

// Anything the window would read as "no port to scan", or drop without a word, is refused
// before the window opens.
TEST(ProgramOptionsTest, BadOptionOrHighestPortIsAnErrorThatNamesIt) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* error;
    };
    // The highest port must be plain digits here, although ApplyCommandLine would read "3x" as 3
    // and "Auto  -4" as -4. Every single blank separates, so "Auto  3" has an empty highest port
    // between its two blanks. A double-dash argument after the port gets a message about its
    // place, not one about a bad number.
    const Case cases[] = {
        {"unknown option", {"--simulate", "--port=3", "3"}, "unknown option '--port=3'"},
        {"junk highest", {"Auto", "xyz"}, "invalid highest port 'xyz'"},
        {"junk highest in one argument", {"Auto xyz"}, "invalid highest port 'xyz'"},
        {"highest with trailing letters", {"Auto", "3x"}, "invalid highest port '3x'"},
        {"signed highest", {"Auto", "-4"}, "invalid highest port '-4'"},
        {"empty highest", {"Auto", ""}, "invalid highest port ''"},
        {"two blanks before the highest", {"Auto  3"}, "invalid highest port ''"},
        {"an argument after the highest", {"3", "12", "x"}, "unexpected argument 'x'"},
        {"an option after the port",
         {"3", "--simulate"},
         "option '--simulate' must come before the port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramOptions options = ParseProgramOptions(c.args);
        EXPECT_EQ(options.action, Action::Error);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. A hint may follow the quoted argument without failing the case.
        EXPECT_EQ(options.error.rfind(c.error, 0), 0u) << options.error;
    }
}

#ifdef VEXLOTESTER_PATH
// The program ends before it looks for a display: with none given, a command line it wrongly
// took would end in "there is no display" with status 1 instead.
TEST(ProgramOptionsTest, TheProgramRefusesABadCommandLineWithStatus2) {
    struct Case {
        const char* name;
        const char* args;  // as the shell reads them
        const char* error;
    };
    const Case cases[] = {
        {"unknown option", "--frobnicate", "unknown option '--frobnicate'"},
        {"junk highest", "Auto xyz",
         "invalid highest port 'xyz' (a COM number such as 10 is expected)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The path is quoted so that blanks in it survive, while the arguments are left bare for
        // the shell to split: "Auto xyz" arrives as two. popen reads standard output only, so
        // standard error is merged into it.
        const std::string command =
            std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '") +
            VEXLOTESTER_PATH + "' " + c.args + " 2>&1 </dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[256];
        // Reads up to the end of the output before pclose waits for the program, which could
        // otherwise block on a full pipe. The buffer has no terminating null, hence the append by
        // length.
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, n);
        }
        const int status = pclose(pipe);
        // The exit status has a meaning only after a normal exit; a program killed by a signal
        // stops the test here.
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), kUsageErrorExitStatus) << output;
        const std::string program = std::filesystem::path(VEXLOTESTER_PATH).filename().string();
        EXPECT_EQ(output, program + ": " + c.error + "\nTry '" + program +
                              " --help' for more information.\n");
    }
}
#endif

TEST(ProgramOptionsTest, EarlyExitsTellOnTheRightStreamWithTheirStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool exits;
        bool isError;
        int status;
    };
    const Case cases[] = {
        {"help is told as an answer", {"--help"}, true, false, 0},
        {"version is told as an answer", {"--version"}, true, false, 0},
        {"a bad option is an error", {"--frobnicate"}, true, true, kUsageErrorExitStatus},
        {"a port runs the window", {"3"}, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<EarlyExit> early = EarlyExitOf(ParseProgramOptions(c.args), "vt");
        ASSERT_EQ(early.has_value(), c.exits);
        // No value means that the window is to run. There is nothing to dereference then, and the
        // case's isError and status go unused.
        if (!early) continue;
        EXPECT_EQ(early->isError, c.isError);
        EXPECT_EQ(early->status, c.status);
    }
    const EarlyExit failed = SimulationFailedExit("vt", "no pseudo-terminal");
    EXPECT_EQ(failed.text, "vt: no pseudo-terminal\n");
    EXPECT_TRUE(failed.isError);
    EXPECT_EQ(failed.status, kSimulationFailedExitStatus);
}

TEST(ProgramOptionsTest, VersionNamesTheProductAndItsVersion) {
    // The literals are joined at compile time, so VEXLO_VERSION has to be a string literal.
    EXPECT_EQ(VersionText(), "Vexlo Tester " VEXLO_VERSION "\n");
}

TEST(CommandLineTest, SetsPortAndHighestPort) {
    struct Case {
        const char* name;
        const char* commandLine;
        const char* port;
        int highestPort;
    };
    // The text is split at its first blank and the rest is read as a leading integer: "3 12 x"
    // gives port "3" and 12, and "Auto " gives 0 because no digits follow. Without a blank the
    // highest port keeps its former value.
    const Case cases[] = {
        {"empty changes nothing", "", "", 10},
        {"no blank: the whole text is the port", "7", "7", 10},
        {"port and highest", "Auto 3", "Auto", 3},
        {"blank and nothing after it", "Auto ", "Auto", 0},
        {"lower-case auto is taken as it is", "auto", "auto", 10},
        {"COM prefix is taken as it is", "COM3", "COM3", 10},
        {"first blank wins, atoi of the rest", "3 12 x", "3", 12},
        {"not a number after the blank", "Auto x", "Auto", 0},
        {"signed and padded highest", "Auto  -4", "Auto", -4},
        {"a tab is not a blank", "3\t12", "3\t12", 10},
        {"leading blank: empty port", " 5", "", 5},
        {"huge highest saturates", "Auto 99999999999", "Auto", INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string port;
        // Set anew for each case, so that a 10 afterwards shows the highest port was left alone.
        int highestPort = 10;
        ApplyCommandLine(c.commandLine, port, highestPort);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(highestPort, c.highestPort);
    }
}

TEST(CommandLineTest, LeadingIntReadsLikeAtoiWithoutOverflow) {
    struct Case {
        const char* name;
        const char* text;
        int value;
    };
    // Reading stops at the first character that is not a digit, and no digits give 0. The limits
    // are not symmetric: -2147483648 is still exact, while 2147483648 is one too many and is held
    // at INT_MAX.
    const Case cases[] = {
        {"digits", "12", 12},
        {"trailing letters", "3abc", 3},
        {"leading white space", " \t3", 3},
        {"negative", "-3", -3},
        {"plus", "+8", 8},
        {"no digits", "COM3", 0},
        {"empty", "", 0},
        {"sign only", "-", 0},
        {"largest", "2147483647", INT_MAX},
        {"smallest", "-2147483648", INT_MIN},
        {"too big", "2147483648", INT_MAX},
        {"far too small", "-99999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseLeadingInt(c.text), c.value);
    }
}

}  // namespace
}  // namespace vexlo
