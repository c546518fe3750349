// Line use through a port the system opens: a steady stream of RAM reads through the connection
// worker for a while, against whatever controller is on the port (the simulated one with its
// 2400-baud timing), as exchanges a second beside the 24 a second the line carries. Built for
// Linux and for Windows, so that the Win32 worker under Wine and the POSIX one are measured on
// the same controller in the same run (bench/windows.sh).
// Usage: vexlo-bench-port-line-use PORT SECONDS   (PORT: a COM number or a device path)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "VexloComm.h"

namespace {

using Clock = std::chrono::steady_clock;

// Requests kept waiting, so that the worker always has the next one in hand.
constexpr int32_t kQueueDepth = 3;
constexpr std::chrono::milliseconds kDriverPeriod{5};
constexpr double kLineLimitPerSecond = 24.0;  // 10 bytes of 10 bits at 2400 baud

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT SECONDS\n", argv[0]);
        return 2;
    }
    const std::string port = argv[1];
    const double seconds = std::atof(argv[2]);
    vexlo::VexloComm comm;
    const bool opened =
        port.front() == '/' ? comm.OpenPath(port) : comm.OpenPort(std::atoi(port.c_str()));
    if (!opened) {
        std::fprintf(stderr, "open failed: %s\n", comm.OpenFailureDetail().c_str());
        return 1;
    }
    const auto identifyBy = Clock::now() + std::chrono::seconds(5);
    while (!comm.IsIdentified() && Clock::now() < identifyBy) {
        std::this_thread::sleep_for(kDriverPeriod);
    }
    while (comm.NextReply()) {
    }
    if (!comm.IsIdentified()) {
        std::fprintf(stderr, "the controller did not answer\n");
        return 1;
    }
    int replies = 0;
    int errors = 0;
    Clock::time_point first{};
    Clock::time_point last{};
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        while (comm.PendingRequests() < kQueueDepth) {
            comm.QueueRequest(vexlo::RamReadRequest(1));
        }
        while (std::unique_ptr<vexlo::VexloMessage> reply = comm.NextReply()) {
            if (reply->IsStatus() || reply->GetAt(0) == vexlo::kErrorReplyByte) {
                ++errors;
                continue;
            }
            // Counted from the first reply to the last, so that start-up does not show.
            if (replies++ == 0) {
                first = Clock::now();
            }
            last = Clock::now();
        }
        std::this_thread::sleep_for(kDriverPeriod);
    }
    comm.ClosePort();
    const double span = std::chrono::duration<double>(last - first).count();
    const double perSecond = span > 0 ? (replies - 1) / span : 0;
    std::printf(
        "exchanges_per_s=%.3f\nms_per_exchange=%.2f\nline_use=%.4f\nreplies=%d\nerrors=%d\n",
        perSecond, perSecond > 0 ? 1000.0 / perSecond : 0.0, perSecond / kLineLimitPerSecond,
        replies, errors);
    return errors == 0 ? 0 : 1;
}
