// The simulator's options, and vexlo-sim run as a program: device path on stdout, clean end on
// signals, exit status 2 for bad options.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "SerialTestPort.h"
#include "SimOptions.h"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn so that the child
// gets the environment of the test.
extern char** environ;

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::SerialTestPort;
using test::WithChecksum;
using Bytes = std::vector<uint8_t>;

// Flattens the settings into one text, so that two of them are compared by a single EXPECT_EQ and
// a failure shows which field differs. A new setting must be added here, or the comparison will
// not notice it.
std::string Describe(const SimSettings& s) {
    std::ostringstream out;
    const SimFaults& f = s.faults;
    out << "timing=" << s.line.lineTiming << " link=" << s.line.linkPath
        << " id=" << s.identification << " ignition=" << s.ignition << " silent=" << f.silent
        << " every=" << f.answerEveryNth << " delay=" << f.replyDelayMs
        << " split=" << f.splitAfterByte << ":" << f.splitGapMs << " bad=" << f.wrongChecksum
        << " error=" << f.errorCode << " noise=";
    // Converted to int, because a stream prints a uint8_t as a character.
    for (uint8_t b : f.noiseBefore) out << int(b) << ",";
    out << " chatter=" << f.chatter << " hangup=" << f.hangUpAfter << " frame=" << f.identifyAsFrame
        << " crank=" << f.crankEverySec << " help=" << s.showHelp << " version=" << s.showVersion;
    return out.str();
}

// Puts a program name in front, as main would receive it, so the options start at index 1. The
// arguments are taken by value because of that insertion, and the cast gives the parser the char**
// that main has.
bool Parse(std::vector<const char*> args, SimSettings& settings, std::string& error) {
    args.insert(args.begin(), "vexlo-sim");
    return ParseSimOptions(static_cast<int>(args.size()), const_cast<char**>(args.data()), settings,
                           error);
}

struct GoodCase {
    const char* name;
    std::vector<const char*> args;
    // Says what the options should change; what it does not touch must keep its default.
    std::function<void(SimSettings&)> expect;  // applied to the defaults
};

// Covers both ways of giving a value, "--delay=250" and "--delay 10", and repeats the ignition's
// default to show that "on" leaves it as it is.
TEST(SimOptionsTest, ReadsEveryOption) {
    // clang-format off
    const GoodCase cases[] = {
        {"nothing", {}, [](SimSettings&) {}},
        {"identification", {"--id", "Bench unit 7"}, [](SimSettings& s) { s.identification = "Bench unit 7"; }},
        {"identification of 16", {"--id=0123456789abcdef"}, [](SimSettings& s) { s.identification = "0123456789abcdef"; }},
        {"no line timing", {"--no-line-timing"}, [](SimSettings& s) { s.line.lineTiming = false; }},
        {"link", {"--link", "/tmp/ttyVEXLO"}, [](SimSettings& s) { s.line.linkPath = "/tmp/ttyVEXLO"; }},
        {"ignition off", {"--ignition", "off"}, [](SimSettings& s) { s.ignition = false; }},
        {"ignition on", {"--ignition=on"}, [](SimSettings&) {}},
        {"silent", {"--silent"}, [](SimSettings& s) { s.faults.silent = true; }},
        {"answer every", {"--answer-every", "3"}, [](SimSettings& s) { s.faults.answerEveryNth = 3; }},
        {"delay", {"--delay=250"}, [](SimSettings& s) { s.faults.replyDelayMs = 250; }},
        {"split", {"--split", "2:150"}, [](SimSettings& s) { s.faults.splitAfterByte = 2; s.faults.splitGapMs = 150; }},
        {"bad checksum", {"--bad-checksum"}, [](SimSettings& s) { s.faults.wrongChecksum = true; }},
        {"error in decimal", {"--error", "5"}, [](SimSettings& s) { s.faults.errorCode = 5; }},
        {"error in hexadecimal", {"--error", "0x7f"}, [](SimSettings& s) { s.faults.errorCode = 0x7F; }},
        {"error 0", {"--error=0"}, [](SimSettings& s) { s.faults.errorCode = 0; }},
        {"noise", {"--noise", "00FF13"}, [](SimSettings& s) { s.faults.noiseBefore = {0x00, 0xFF, 0x13}; }},
        {"noise with separators", {"--noise=aa:55 01"}, [](SimSettings& s) { s.faults.noiseBefore = {0xAA, 0x55, 0x01}; }},
        {"chatter", {"--chatter"}, [](SimSettings& s) { s.faults.chatter = true; }},
        {"hang up after", {"--hang-up-after", "4"}, [](SimSettings& s) { s.faults.hangUpAfter = 4; }},
        {"identify as frame", {"--identify-as-frame"}, [](SimSettings& s) { s.faults.identifyAsFrame = true; }},
        {"crank", {"--crank", "30"}, [](SimSettings& s) { s.faults.crankEverySec = 30; }},
        {"help", {"--help"}, [](SimSettings& s) { s.showHelp = true; }},
        {"version", {"--version"}, [](SimSettings& s) { s.showVersion = true; }},
        {"several", {"--delay", "10", "--silent", "--link=/x"},
         [](SimSettings& s) { s.faults.replyDelayMs = 10; s.faults.silent = true; s.line.linkPath = "/x"; }},
    };
    // clang-format on
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both start from the defaults. Comparing the complete settings also catches an option
        // that changes something besides its own field.
        SimSettings parsed, expected;
        std::string error;
        EXPECT_TRUE(Parse(c.args, parsed, error)) << error;
        c.expect(expected);
        EXPECT_EQ(Describe(parsed), Describe(expected));
    }
}

TEST(SimOptionsTest, RefusesBadOptionsNamingThem) {
    struct Case {
        const char* name;
        // The arguments cover the limits as well as plain mistakes. An identification of 17
        // characters is refused here, although the controller itself would cut it to 16, and a
        // crank period of 2 is refused because each crank lasts two seconds and would run straight
        // into the next.
        std::vector<const char*> args;
        const char* named;  // what the error must mention
    } cases[] = {
        {"unknown option", {"--frobnicate"}, "--frobnicate"},
        {"plain argument", {"COM1"}, "COM1"},
        {"missing value", {"--delay"}, "--delay"},
        {"empty value", {"--link="}, "--link"},
        {"value for a flag", {"--silent=yes"}, "--silent"},
        {"identification too long", {"--id", "0123456789abcdefg"}, "--id"},
        {"ignition maybe", {"--ignition", "maybe"}, "--ignition"},
        {"answer every 0", {"--answer-every", "0"}, "--answer-every"},
        {"negative delay", {"--delay", "-5"}, "--delay"},
        {"delay with a unit", {"--delay", "5ms"}, "--delay"},
        {"huge delay", {"--delay", "99999999999999999999"}, "--delay"},
        {"split without gap", {"--split", "2"}, "--split"},
        {"split at byte 0", {"--split", "0:100"}, "--split"},
        {"error 256", {"--error", "256"}, "--error"},
        {"noise odd digits", {"--noise", "ABC"}, "--noise"},
        {"noise not hex", {"--noise", "zz"}, "--noise"},
        {"hang up after 0", {"--hang-up-after", "0"}, "--hang-up-after"},
        {"cranks that never end", {"--crank", "2"}, "--crank"},
        {"crank without a period", {"--crank"}, "--crank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimSettings settings;
        std::string error;
        EXPECT_FALSE(Parse(c.args, settings, error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

TEST(SimOptionsTest, HelpExplainsEveryOption) {
    const std::string usage = SimUsage("vexlo-sim");
    // The list is kept by hand, so a new option has to be added here for its help text to be
    // checked.
    for (const char* option :
         {"--id", "--no-line-timing", "--silent", "--answer-every", "--delay", "--split",
          "--bad-checksum", "--error", "--noise", "--chatter", "--hang-up-after",
          "--identify-as-frame", "--crank", "--link", "--ignition", "--help", "--version"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

// vexlo-sim as a child process, its stdout and stderr on pipes.
class SimProcess {
public:
    // Starts the program with its stdout and stderr connected to two pipes, whose read ends stay
    // with this object. If a pipe or the spawn fails, m_pid stays at or returns to -1, and the
    // test notices from the missing output or exit status.
    explicit SimProcess(std::vector<std::string> args) {
        args.insert(args.begin(), VEXLO_SIM_EXECUTABLE);
        std::vector<char*> argv;
        // These pointers lead into the strings of args, which must neither move nor go away until
        // posix_spawn has returned.
        for (std::string& a : args) argv.push_back(a.data());
        // The argument list has to end with a null pointer.
        argv.push_back(nullptr);
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the child in the order they are added: first its stdout and stderr
        // are put on the write ends, then it drops the read ends it has no use for.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        // posix_spawn returns the error instead of setting errno, and the process id is not
        // meaningful after a failure, so it is put back to -1.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its copies of the write ends: while one is open, the pipe
        // never reports its end and Drain would wait forever.
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    // A child still running when a test stops early is killed and then collected, so it stays
    // behind neither as a process nor as a zombie. The check for a positive id matters, because
    // kill takes -1 as a call to signal all processes it may reach.
    ~SimProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
        close(m_err);
    }

    // One line of stdout without its newline, or "" when none comes in time.
    std::string ReadLine(std::chrono::milliseconds timeout = 5s) {
        // Reads one byte at a time, so what follows the newline stays in the pipe for a later
        // ReadLine or Drain. If the pipe ends or the time runs out, the characters received so far
        // are returned.
        std::string line;
        const auto end = std::chrono::steady_clock::now() + timeout;
        char c = 0;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            // Waits in steps of 20 ms, so the deadline is looked at regularly even when the child
            // prints nothing.
            if (poll(&p, 1, 20) > 0) {
                if (read(m_out, &c, 1) != 1 || c == '\n') return line;
                line += c;
            }
        }
        return line;
    }

    // Everything still to come on stdout or stderr, until the child closes it.
    std::string Drain(bool fromStderr) {
        // Blocks until the pipe ends, so call it once the child has exited. The tests collect the
        // exit status first, which means that what the child prints must fit into the pipe's
        // buffer.
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = read(fromStderr ? m_err : m_out, buffer, sizeof buffer)) > 0)
            text.append(buffer, n);
        return text;
    }

    // The exit status, or -1 when the child neither exits nor is killed by a signal in time.
    int WaitForExit(std::chrono::milliseconds timeout = 5s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // WNOHANG makes waitpid return 0 while the child is running, which leaves the timeout
            // to this loop.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // Once collected, the process id may be given to another process; clearing it
                // keeps the destructor from killing that one.
                m_pid = -1;
                // A death by signal is reported as a shell would: 128 plus the signal number, so
                // SIGTERM (15) gives 143. It cannot be mistaken for the clean 0 that the tests
                // expect.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    // Needs a child not yet collected: WaitForExit sets m_pid to -1, and kill reads that as all
    // processes it may signal.
    void Signal(int signal) { kill(m_pid, signal); }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
};

// The process id is that of the test program, not of the child, so the path is known before the
// child starts.
std::string TempLinkPath(const char* name) {
    return ::testing::TempDir() + "vexlo-sim-exe-" + std::to_string(getpid()) + "-" + name;
}

// Looks at the link itself and not at its target, so a link left dangling by the child counts as
// existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST(SimExecutableTest, ServesUntilSignalledAndCleansUp) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Bytes reply;  // the answer to identify
        int signal;
    };
    // The whole reply is spelled out, padding included: 2 header bytes, 12 characters and 4
    // spaces; WithChecksum adds the last byte.
    Bytes identify{0x3F, 0x00};
    for (char c : std::string("Bench unit 7    ")) identify.push_back(static_cast<uint8_t>(c));
    const Case cases[] = {
        {"identification, SIGTERM", {"--id", "Bench unit 7"}, WithChecksum(identify), SIGTERM},
        {"error code, SIGINT", {"--error", "4"}, WithChecksum({0xFF, 0x00, 0x00, 0x04}), SIGINT},
        {"identify as frame, SIGHUP",
         {"--identify-as-frame"},
         WithChecksum({0x01, 0x01, 0x00, 0x05}),
         SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = TempLinkPath("serve");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--no-line-timing", "--link", link});
        SimProcess sim(args);
        // The path on stdout also serves as the ready signal: the port is opened after it has been
        // read, when the link is in place.
        ASSERT_EQ(sim.ReadLine(), link);

        SerialTestPort port;
        ASSERT_TRUE(port.Open(link));
        ASSERT_TRUE(port.Write({0x3F, 0x00, 0x00, 0x00, 0xC0}));
        EXPECT_EQ(port.ReadExactly(c.reply.size()), c.reply);

        // The port is still open when the signal is sent, so a connected user must not keep the
        // program from ending with status 0, and that user must see the hang-up.
        sim.Signal(c.signal);
        EXPECT_EQ(sim.WaitForExit(), 0);
        EXPECT_TRUE(port.WaitForHangUp(2s));
        // The program removes its link even when a signal ends it. A link left behind would also
        // be there for the next case, which uses the same path.
        EXPECT_FALSE(Exists(link));
    }
}

TEST(SimExecutableTest, HungUpLineComesBackOnItsLink) {
    const std::string link = TempLinkPath("replug");
    // With a count of 1, the first request already hangs up the line, so the tests wait for that
    // and never for a reply.
    SimProcess sim({"--no-line-timing", "--hang-up-after", "1", "--link", link});
    ASSERT_EQ(sim.ReadLine(), link);
    SerialTestPort port;
    ASSERT_TRUE(port.Open(link));
    ASSERT_TRUE(port.Write({0x40, 0x01, 0x00, 0x00, 0xBE}));
    EXPECT_TRUE(port.WaitForHangUp(2s));
    port.Close();

    bool back = false;
    // The program restarts its line by itself after a pause; trying every 10 ms allows it about 5
    // s.
    for (int i = 0; i < 500 && !back; ++i) {
        std::this_thread::sleep_for(10ms);
        back = port.Open(link);
    }
    ASSERT_TRUE(back);
    ASSERT_TRUE(port.Write({0x40, 0x01, 0x00, 0x00, 0xBE}));
    // A second hang-up on a single request shows that the fault outlasts the restart and that its
    // count begins anew.
    EXPECT_TRUE(port.WaitForHangUp(2s)) << "the count starts again";
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.WaitForExit(), 0);
}

TEST(SimExecutableTest, BadOptionsExitWithStatusTwo) {
    for (const char* bad : {"--delay=x", "--nonsense", "stray"}) {
        SCOPED_TRACE(bad);
        SimProcess sim({bad});
        EXPECT_EQ(sim.WaitForExit(), 2);
        // Stdout is kept for the device path, so a caller who reads it must not find an error
        // message there.
        EXPECT_EQ(sim.Drain(false), "");
        const std::string err = sim.Drain(true);
        // The message must carry the program's name and point to --help, whatever kind of mistake
        // was made.
        EXPECT_NE(err.find("vexlo-sim: "), std::string::npos) << err;
        EXPECT_NE(err.find("--help"), std::string::npos) << err;
    }
}

TEST(SimExecutableTest, ALineThatCannotStartIsReportedWithTheProgramsName) {
    const std::string taken = TempLinkPath("taken");
    { std::ofstream(taken) << "a file of someone else's\n"; }
    SimProcess sim({"--link", taken});
    // Status 1 means that the options were fine but the line could not start; 2 is kept for bad
    // options.
    EXPECT_EQ(sim.WaitForExit(), 1);
    // Compared in full, so the path, the reason and the final newline all count, and nothing else
    // may be printed to stderr.
    EXPECT_EQ(sim.Drain(true), "vexlo-sim: cannot start the simulated controller: " + taken +
                                   " exists and is not a symbolic link\n");
    std::remove(taken.c_str());
}

TEST(SimExecutableTest, HelpAndVersion) {
    SimProcess help({"--help"});
    EXPECT_EQ(help.WaitForExit(), 0);
    // The expected text comes from the same function, called with the bare program name, so the
    // help must not show the full path the child was started with.
    EXPECT_EQ(help.Drain(false), SimUsage("vexlo-sim"));

    SimProcess version({"--version"});
    EXPECT_EQ(version.WaitForExit(), 0);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // asks for the prefix and leaves the version itself open.
    EXPECT_EQ(version.Drain(false).rfind("vexlo-sim ", 0), 0u);
}

}  // namespace
}  // namespace vexlo
