/*
 * Runs the command-line program as a child process and gathers what it prints, and plays a
 * controller that confirms writes with altered data. VexloProcess starts the child in its
 * constructor; the waits and Finish all read through Pump into one shared result, so text seen by
 * a wait is still there in what Finish returns. ForgetfulController answers on a pseudo-terminal
 * from its own thread, from Start until its destructor. When VEXLO_WINE_EXE is set, the child,
 * paths and port names are the ones for Wine.
 */
#include "CliTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "VexloMessage.h"

extern char** environ;

namespace vexlo::test {

namespace {

// Length of one wait, and so roughly how late a deadline or m_stop is noticed.
constexpr std::chrono::milliseconds kPumpStep{20};

// Leaves out VEXLO_PORT, so that a port set in the shell that runs the tests does not reach the
// child. The 11 characters compared include the '=', so longer names with the same beginning are
// kept.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "VEXLO_PORT=", 11) != 0) {
            env.emplace_back(*entry);
        }
    }
    return env;
}

// The pointers lead into strings, which must therefore stay alive and unchanged until the spawn.
// The closing null marks the end of the list, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// An unset variable and an empty one look the same to the callers.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

bool UnderWine() {
    return !Environment("VEXLO_WINE_EXE").empty();
}

// Wine shows the root directory as drive Z:, so "/tmp/a" becomes "Z:\tmp\a". Relative and empty
// paths are left alone.
std::string VexloPath(const std::string& path) {
    if (!UnderWine() || path.empty() || path[0] != '/') {
        return path;
    }
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// Gives the path on the Linux side first, then the name the program opens. Natively both are the
// link; under Wine, number 5 gives com5 in the VEXLO_WINE_PORTS directory and "COM5".
ControllerPort PortForController(const std::string& linuxLink) {
    if (!UnderWine()) {
        return {linuxLink, linuxLink};
    }
    const std::string number = Environment("VEXLO_WINE_COM");
    const std::string ports = Environment("VEXLO_WINE_PORTS");
    if (number.empty() || ports.empty()) {
        return {};  // the suite says what is missing
    }
    return {ports + "/com" + number, "COM" + number};
}

VexloProcess::VexloProcess(const std::vector<std::string>& args, const std::string& input) {
    int outPipe[2];
    int errPipe[2];
    int inPipe[2];
    // Close-on-exec keeps these descriptors out of the child, which retains only the copies made
    // by dup2. If it held the write end of its own input, it would never see that input end.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
        pipe2(inPipe, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

    // Under Wine the child is the loader, which becomes vexlo.exe in the same process: its
    // signals and its exit status are vexlo.exe's.
    std::vector<std::string> argvStrings = {VEXLO_CLI_PATH};
    if (UnderWine()) {
        argvStrings = {"wine", Environment("VEXLO_WINE_EXE")};
    }
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = ChildEnvironment();
    std::vector<char*> argv = Pointers(argvStrings);
    std::vector<char*> envp = Pointers(envStrings);
    // Searches PATH, which the bare name "wine" needs.
    if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies. A write end left open here would keep Pump from ever seeing
    // the end of the output.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    // The inputs of the tests are small enough for the pipe's buffer. A child that ends before
    // reading them closes the pipe: that write fails (SIGPIPE is ignored) and the test sees the
    // child's own result.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(inPipe[1], input.data(), input.size()) < 0) {
        close(inPipe[1]);
        inPipe[1] = -1;
    }
    if (inPipe[1] >= 0) {
        // Closing the pipe is what ends the child's input; with no input the child sees the end at
        // once.
        close(inPipe[1]);
    }
    m_outFd = outPipe[0];
    m_errFd = errPipe[0];
}

VexloProcess::~VexloProcess() {
    // Finish sets m_pid to -1 once the child is reaped, so a number the system may have given to
    // another process is not killed here.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_outFd >= 0) close(m_outFd);
    if (m_errFd >= 0) close(m_errFd);
}

// Does one round of reading. False means that both streams have ended; a round that merely timed
// out returns true, so callers keep their own deadline.
bool VexloProcess::Pump(std::chrono::milliseconds wait) {
    // poll skips negative descriptors and reports no events for them, so a stream that has ended
    // can keep its place.
    pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
    const int open = (m_outFd >= 0) + (m_errFd >= 0);
    if (open == 0) {
        return false;
    }
    if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) {
        return true;
    }
    std::string* sinks[2] = {&m_result.out, &m_result.err};
    int* fdsOwned[2] = {&m_outFd, &m_errFd};
    for (int i = 0; i < 2; ++i) {
        // Any event leads to a read, not just POLLIN: once the child is gone a pipe may report
        // only POLLHUP, and it takes a read of 0 bytes to close it.
        if (fds[i].fd < 0 || fds[i].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(*fdsOwned[i]);
            *fdsOwned[i] = -1;
        }
    }
    return true;
}

bool VexloProcess::WaitForOutput(const std::function<bool(const std::string&)>& test,
                                 std::chrono::milliseconds bound) {
    return WaitFor(m_result.out, test, bound);
}

bool VexloProcess::WaitForError(const std::function<bool(const std::string&)>& test,
                                std::chrono::milliseconds bound) {
    return WaitFor(m_result.err, test, bound);
}

// stream refers to a member of m_result that Pump extends, so each turn tests all the text so far,
// including what came before this call.
bool VexloProcess::WaitFor(const std::string& stream,
                           const std::function<bool(const std::string&)>& test,
                           std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!test(stream)) {
        if (std::chrono::steady_clock::now() >= deadline || !Pump(kPumpStep)) {
            return test(stream);
        }
    }
    return true;
}

void VexloProcess::Signal(int signal) {
    if (m_pid > 0) {
        kill(m_pid, signal);
    }
}

// Reads until both streams end before waiting for the exit, because a child blocked on a full pipe
// would never get there. One deadline covers both stages.
ProcessResult VexloProcess::Finish(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (Pump(kPumpStep)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    if (m_pid <= 0) {
        return m_result;
    }
    int status = 0;
    // WNOHANG gives 0 while the child still runs, which leaves room to check the deadline.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            return m_result;  // exitStatus stays -1
        }
        std::this_thread::sleep_for(kPumpStep);
    }
    m_pid = -1;
    // Just one of the two fields is set: an exit with status 2 gives exitStatus 2, and an end by
    // SIGTERM fills signal instead.
    if (WIFEXITED(status)) {
        m_result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        m_result.signal = WTERMSIG(status);
    }
    return m_result;
}

ProcessResult RunVexlo(const std::vector<std::string>& args, const std::string& input) {
    VexloProcess process(args, input);
    return process.Finish();
}

ForgetfulController::ForgetfulController() = default;

ForgetfulController::~ForgetfulController() {
    // Set before the join, as Serve leaves its loop only when it sees the flag. The thread is not
    // joinable if Start was not called or failed.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool ForgetfulController::Start() {
    std::string error;
    if (!m_pty.Open({}, error)) {
        return false;
    }
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void ForgetfulController::Serve() {
    // Kept across reads, so a request that arrives in pieces is put together before it is
    // answered.
    std::vector<uint8_t> pending;
    while (!m_stop) {
        pollfd fd{m_pty.MasterFd(), POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(kPumpStep.count())) <= 0 || !(fd.revents & POLLIN)) {
            // POLLHUP while no program has the terminal open: wait for the next one.
            if (fd.revents & POLLHUP) {
                std::this_thread::sleep_for(kPumpStep);
            }
            continue;
        }
        uint8_t buffer[64];
        const ssize_t n = read(m_pty.MasterFd(), buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            pending.push_back(buffer[i]);
            if (pending.size() == kFrameLength) {
                const std::vector<uint8_t> reply = Answer(pending);
                pending.clear();
                if (write(m_pty.MasterFd(), reply.data(), reply.size()) < 0) {
                    // Drops only the rest of this read; the outer loop goes on serving.
                    break;
                }
            }
        }
    }
}

// Builds the reply to one complete request. A write is echoed with the lowest data bit flipped, so
// 0x10 is confirmed as 0x11; any other request except identify reads as 0.
std::vector<uint8_t> ForgetfulController::Answer(const std::vector<uint8_t>& request) {
    std::vector<uint8_t> reply;
    if (request[0] == kIdentifyCommand) {
        // Padded to 16 characters, which with the two leading bytes and the checksum makes 19.
        const std::string id = "Forgetful unit  ";
        reply = {kIdentifyCommand, 0};
        reply.insert(reply.end(), id.begin(), id.end());
    } else if (request[0] & kWriteFlag) {
        ++m_writes;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The address is the first byte without the write flag. The lock is needed because the
            // test reads the list from another thread.
            m_written.push_back(request[0] & ~kWriteFlag);
        }
        reply = {request[0], request[1], request[2], static_cast<uint8_t>(request[3] ^ 0x01)};
    } else {
        reply = {request[0], request[1], 0, 0};
    }
    // Reserves the checksum's place first, so that the frame has its full length when the checksum
    // is computed.
    reply.push_back(0);
    const VexloMessage frame(reply.data(), static_cast<uint32_t>(reply.size()));
    reply.back() = frame.Checksum();
    return reply;
}

std::vector<int> ForgetfulController::WrittenAddresses() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b". Text after the last newline counts as a line, and a '\r' stays in its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace vexlo::test
