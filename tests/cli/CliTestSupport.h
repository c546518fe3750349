// Helpers of the vexlo suites: the built executable run as a child process (the Linux build's,
// or vexlo.exe under Wine), and a fake controller that stores something other than what it is
// sent.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PseudoTerminal.h"

namespace vexlo::test {

struct ProcessResult {
    int exitStatus = -1;  // -1 when the process did not end by itself in time
    int signal = 0;       // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// Which vexlo the suites drive: the Linux build's (VEXLO_CLI_PATH), or, when $VEXLO_WINE_EXE
// names a vexlo.exe, that one under Wine, in the prefix that $WINEPREFIX names. Under Wine the
// simulated controller is reached through COM port $VEXLO_WINE_COM (a number), which the prefix
// points at $VEXLO_WINE_PORTS/comN (scripts/wine-env.sh).
bool UnderWine();

// A file of this machine as vexlo names it: unchanged on Linux; under Wine on drive Z:, which
// the prefix maps to the root ("/tmp/a" is "Z:\tmp\a").
std::string VexloPath(const std::string& path);

// Where a simulated controller's link goes so that vexlo finds it, and the --port that names
// it: on Linux the link given; under Wine the prefix's COM port.
struct ControllerPort {
    std::string linkPath;
    std::string portArgument;
};
ControllerPort PortForController(const std::string& linuxLink);

// vexlo as a child process with its stdout and stderr captured (pipes, so not terminals),
// stdin fed from a text, and $VEXLO_PORT removed from its environment.
class VexloProcess {
public:
    static constexpr std::chrono::seconds kDefaultBound{60};

    VexloProcess(const std::vector<std::string>& args, const std::string& input = {});
    ~VexloProcess();  // kills a child that is still running
    VexloProcess(const VexloProcess&) = delete;
    VexloProcess& operator=(const VexloProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // Collects output until the test holds for what stdout has so far; false at the bound.
    bool WaitForOutput(const std::function<bool(const std::string&)>& test,
                       std::chrono::milliseconds bound = kDefaultBound);
    // The same for what stderr has so far.
    bool WaitForError(const std::function<bool(const std::string&)>& test,
                      std::chrono::milliseconds bound = kDefaultBound);
    // Under Wine, SIGINT reaches vexlo.exe as Ctrl-C (its console handler: a clean end), while
    // SIGTERM ends it at once with status 143, as a kill would: a clean end from here is SIGINT.
    void Signal(int signal);
    // Collects everything until the child ends (killing it at the bound).
    ProcessResult Finish(std::chrono::milliseconds bound = kDefaultBound);

private:
    // Reads what is there, waiting up to the time given; false once both pipes are closed.
    bool Pump(std::chrono::milliseconds wait);
    // Pumps until the test holds for stream (m_result.out or .err); false at the bound.
    bool WaitFor(const std::string& stream, const std::function<bool(const std::string&)>& test,
                 std::chrono::milliseconds bound);

    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    ProcessResult m_result;
};

// Runs vexlo to the end.
ProcessResult RunVexlo(const std::vector<std::string>& args, const std::string& input = {});

// A controller on a pseudo-terminal that identifies itself, answers every read with zero and
// answers every write with a value other than the one written (the low bit flipped), as a
// controller would whose EEPROM does not keep what it is given.
class ForgetfulController {
public:
    ForgetfulController();
    ~ForgetfulController();
    bool Start();
    std::string DevicePath() const { return m_pty.SlavePath(); }
    int WriteCount() const { return m_writes.load(); }
    // The addresses of the writes received, in order.
    std::vector<int> WrittenAddresses() const;

private:
    void Serve();
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& request);

    PseudoTerminal m_pty;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_writes{0};
    mutable std::mutex m_mutex;  // guards m_written (the serving thread appends to it)
    std::vector<int> m_written;
};

// Splits text into lines (without their '\n').
std::vector<std::string> Lines(const std::string& text);

}  // namespace vexlo::test
