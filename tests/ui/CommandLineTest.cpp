// The program's options and the command line that the main window starts with.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandLine.h"
#include "Version.h"

namespace vexlo {
namespace {

using Action = ProgramOptions::Action;

TEST(ProgramOptionsTest, OptionsComeFirstAndTheRestIsTheCommandLine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Action action;
        bool simulate;
        std::string commandLine;
    };
    const Case cases[] = {
        {"nothing", {}, Action::Run, false, ""},
        {"port only", {"7"}, Action::Run, false, "7"},
        {"port and highest", {"Auto", "3"}, Action::Run, false, "Auto 3"},
        {"one argument with a blank", {"Auto 3"}, Action::Run, false, "Auto 3"},
        {"empty highest keeps its blank", {"Auto", ""}, Action::Run, false, "Auto "},
        {"simulate", {"--simulate"}, Action::Run, true, ""},
        {"simulate then port", {"--simulate", "Auto", "2"}, Action::Run, true, "Auto 2"},
        {"help", {"--help"}, Action::Help, false, ""},
        {"help wins over version", {"--version", "--help"}, Action::Help, false, ""},
        {"version", {"--version"}, Action::Version, false, ""},
        {"double dash ends the options", {"--", "--simulate"}, Action::Run, false, "--simulate"},
        {"options after the port are port text", {"3", "--simulate"}, Action::Run, false,
         "3 --simulate"},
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

TEST(ProgramOptionsTest, UnknownOptionIsAnErrorThatNamesIt) {
    const ProgramOptions options = ParseProgramOptions({"--simulate", "--port=3", "3"});
    EXPECT_EQ(options.action, Action::Error);
    EXPECT_NE(options.error.find("--port=3"), std::string::npos) << options.error;
    EXPECT_EQ(kUsageErrorExitStatus, 2);
}

TEST(ProgramOptionsTest, VersionNamesTheProductAndItsVersion) {
    EXPECT_EQ(VersionText(), "Vexlo Tester " VEXLO_VERSION "\n");
}

TEST(CommandLineTest, SetsPortAndHighestPort) {
    struct Case {
        const char* name;
        const char* commandLine;
        const char* port;
        int highestPort;
    };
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
