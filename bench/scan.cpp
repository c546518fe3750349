// Scan cost: a port that opens and never answers, against the bound of six attempts of
// (write, 10 ms pause, 100 ms of silence, 10 ms pause); and a port whose device is missing.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ComPorts.h"
#include "LinkBench.h"
#include "SerialPort.h"
#include "SimLine.h"
#include "VexloComm.h"

namespace vexlo::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScannedPort = kBenchPort;
constexpr int kAttempts = static_cast<int>(VexloComm::kMaxFailures) + 1;
constexpr double kAttemptMs = 2.0 * VexloComm::kPassPauseMs + kReadSilenceMs;
constexpr double kSilentBoundMs = kAttempts * kAttemptMs;
constexpr const char* kMissingDevice = "/dev/vexlo-bench-no-such-device";

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int RunScan(int silentRuns, int missingRuns) {
    OnlyMappedPorts ports;
    if (!ports.Ok()) {
        std::fprintf(stderr, "vexlo-bench-link: no temporary folder\n");
        return 1;
    }

    SimLine line;
    if (!line.Start()) {
        std::fprintf(stderr, "vexlo-bench-link: no simulated line: %s\n", line.LastError().c_str());
        return 1;
    }
    SimFaults silent;
    silent.silent = true;
    line.SetFaults(silent);
    MapComPort(kScannedPort, line.DevicePath());

    std::vector<double> silentMs;
    size_t writes = 0;
    for (int run = 0; run < silentRuns; ++run) {
        line.ClearRequests();
        VexloComm comm;
        const auto start = Clock::now();
        const int found = comm.FindDevice(kScannedPort);
        silentMs.push_back(Ms(Clock::now() - start));
        if (found != -1) {
            std::fprintf(stderr, "vexlo-bench-link: a silent port was found\n");
            return 1;
        }
        // Requests take a moment to cross the simulated wire; the last one may still be on it.
        line.WaitForRequests(kAttempts, std::chrono::milliseconds(200));
        writes += line.RequestCount();
    }
    line.Stop();

    const double silentMedian = Median(silentMs);
    std::printf("silent_bound_ms=%.1f\n", kSilentBoundMs);
    std::printf("silent_runs=%d\n", silentRuns);
    std::printf("silent_requests_per_scan=%.1f\n", static_cast<double>(writes) / silentRuns);
    std::printf("silent_ms=%.1f\n", silentMedian);
    std::printf("silent_min_ms=%.1f\n", *std::min_element(silentMs.begin(), silentMs.end()));
    std::printf("silent_max_ms=%.1f\n", *std::max_element(silentMs.begin(), silentMs.end()));
    std::printf("silent_ratio=%.4f\n", silentMedian / kSilentBoundMs);

    // A numbered port whose device node is gone (an adapter unplugged since the list was made).
    MapComPort(kScannedPort, kMissingDevice);
    std::vector<double> missingUs;
    for (int run = 0; run < missingRuns; ++run) {
        VexloComm comm;
        const auto start = Clock::now();
        const int found = comm.FindDevice(kScannedPort);
        missingUs.push_back(Ms(Clock::now() - start) * 1000);
        if (found != -1) {
            return 1;
        }
    }
    std::printf("missing_runs=%d\n", missingRuns);
    std::printf("missing_us=%.1f\n", Median(missingUs));

    // A port number with no device at all: OpenPort fails at the numbering.
    MapComPort(kScannedPort, std::string());
    std::vector<double> unnumberedUs;
    for (int run = 0; run < missingRuns; ++run) {
        VexloComm comm;
        const auto start = Clock::now();
        const bool opened = comm.OpenPort(kScannedPort + 7);
        unnumberedUs.push_back(Ms(Clock::now() - start) * 1000);
        if (opened) {
            return 1;
        }
    }
    std::printf("unnumbered_open_us=%.1f\n", Median(unnumberedUs));
    return 0;
}

}  // namespace vexlo::bench
