// vexlo-bench-monitor: how much of the 2400-baud line `vexlo monitor --interval 0.1` uses against
// the simulated controller with its line timing. A sample is four RAM reads; at 0.1 s the tool
// asks for more than the line carries, so it polls as fast as the connection allows, and the
// figure is the exchanges a second against the line's 24.
//   vexlo-bench-monitor [SECONDS]
// Prints key=value lines. The built vexlo runs as a child process, as a user runs it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LinkBench.h"
#include "SimLine.h"
#include "VexloMessage.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vexlo::bench::kLineExchangesPerS;

constexpr int kReadingsPerSample = 4;
// The tool's start-up (identification) is left out: counting begins with its first line.
constexpr std::chrono::seconds kStartBound{10};

// vexlo with stdout on a pipe that the benchmark reads; its messages go to the benchmark's stderr.
class VexloChild {
public:
    explicit VexloChild(const std::vector<std::string>& args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> strings = {VEXLO_CLI_PATH};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : strings) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, VEXLO_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        m_out = out[0];
    }
    ~VexloChild() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) {
            close(m_out);
        }
    }
    bool Started() const { return m_pid > 0; }
    // Reads what stdout has until the time given; false once it is closed.
    bool Pump(Clock::time_point until) {
        while (Clock::now() < until) {
            pollfd fd{m_out, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (poll(&fd, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            m_text.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    int Lines() const { return static_cast<int>(std::count(m_text.begin(), m_text.end(), '\n')); }
    // SIGINT, as Ctrl-C; the exit status, or -1.
    int Interrupt() {
        kill(m_pid, SIGINT);
        while (Pump(Clock::now() + 100ms)) {
        }
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    vexlo::SimLine line;  // line timing on: 1/240 s a byte both ways
    if (!line.Start()) {
        std::fprintf(stderr, "vexlo-bench-monitor: no simulated line: %s\n",
                     line.LastError().c_str());
        return 1;
    }
    VexloChild vexlo(
        {"--port", line.DevicePath(), "--format", "csv", "monitor", "--interval", "0.1"});
    if (!vexlo.Started()) {
        std::fprintf(stderr, "vexlo-bench-monitor: %s did not start\n", VEXLO_CLI_PATH);
        return 1;
    }
    // The header, then the first line of readings.
    const auto startBound = Clock::now() + kStartBound;
    while (vexlo.Lines() < 2 && Clock::now() < startBound && vexlo.Pump(Clock::now() + 10ms)) {
    }
    if (vexlo.Lines() < 2) {
        std::fprintf(stderr, "vexlo-bench-monitor: no readings from vexlo monitor\n");
        return 1;
    }
    line.ClearRequests();
    const int linesBefore = vexlo.Lines();
    vexlo.Pump(Clock::now() + std::chrono::seconds(seconds));
    const int samples = vexlo.Lines() - linesBefore;
    const std::vector<vexlo::SimRequest> requests = line.Requests();
    const int status = vexlo.Interrupt();
    line.Stop();

    // The RAM reads as the controller received them, from the first to the last.
    std::vector<Clock::time_point> reads;
    for (const vexlo::SimRequest& request : requests) {
        if ((request.bytes[0] & vexlo::kRamFlag) && !(request.bytes[0] & vexlo::kWriteFlag)) {
            reads.push_back(request.receivedAt);
        }
    }
    if (reads.size() < 2 || status != 0) {
        std::fprintf(stderr, "vexlo-bench-monitor: %zu reads, exit status %d\n", reads.size(),
                     status);
        return 1;
    }
    std::vector<double> gaps;
    for (size_t i = 1; i < reads.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(reads[i] - reads[i - 1]).count());
    }
    std::sort(gaps.begin(), gaps.end());
    const double span = std::chrono::duration<double>(reads.back() - reads.front()).count();
    const double perSecond = static_cast<double>(reads.size() - 1) / span;
    std::printf("line_limit_per_s=%.3f\n", kLineExchangesPerS);
    std::printf("monitor_exchanges=%zu\n", reads.size() - 1);
    std::printf("monitor_seconds=%.3f\n", span);
    std::printf("monitor_per_s=%.3f\n", perSecond);
    std::printf("monitor_ms_per_exchange=%.2f\n", 1000.0 / perSecond);
    std::printf("monitor_median_ms_per_exchange=%.2f\n", gaps[gaps.size() / 2]);
    std::printf("monitor_samples=%d\n", samples);
    std::printf("monitor_samples_per_s=%.3f\n", samples / static_cast<double>(seconds));
    std::printf("monitor_readings_per_sample=%d\n", kReadingsPerSample);
    std::printf("monitor_ratio=%.4f\n", perSecond / kLineExchangesPerS);
    std::printf("monitor_exit_status=%d\n", status);
    return 0;
}
