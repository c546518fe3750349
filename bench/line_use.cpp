// How much of the 2400-baud line the connection worker uses: a steady stream of RAM reads
// against the simulated controller with its line timing on, counted for a while.
//
// A 5-byte request and a 5-byte reply are 10 bytes of 10 bits: at 2400 baud the line carries
// at most 24 exchanges a second. The worker's 10 ms pauses cost part of that by design.
//
// Usage: line_use [seconds]   (10 by default). Links vexlo_link and vexlo_sim.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ComPorts.h"
#include "SimLine.h"
#include "VexloComm.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLineExchangesPerSecond = 2400.0 / 10.0 / 10.0;
constexpr int kDefaultSeconds = 10;
// Requests kept waiting, so the worker never waits for the next one.
constexpr int kQueueDepth = 2;

}  // namespace

int main(int argc, char** argv) {
    using namespace vexlo;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : kDefaultSeconds;

    // Only the simulated controller is numbered.
    const std::string emptyRoot = (std::filesystem::temp_directory_path() / "vexlo-line-use-sysfs").string();
    std::filesystem::create_directories(emptyRoot);
    SetComPortSysfsRoot(emptyRoot);

    SimLine sim;  // line timing on
    sim.SetReadingsFrozen(true);
    if (!sim.Start()) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    MapComPort(1, sim.DevicePath());

    VexloComm comm;
    if (!comm.OpenPort(1)) {
        std::fprintf(stderr, "COM1 did not open:\n%s\n", comm.OpenFailureDetail().c_str());
        return 1;
    }
    const auto identifyBound = Clock::now() + std::chrono::seconds(5);
    while (!comm.IsIdentified() && Clock::now() < identifyBound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (comm.NextReply()) {
    }
    if (!comm.IsIdentified()) {
        std::fprintf(stderr, "the simulator did not answer identify\n");
        return 1;
    }

    long replies = 0;
    long reports = 0;
    uint8_t address = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        while (comm.PendingRequests() < kQueueDepth) {
            comm.QueueRequest(address, false, true, 1, 0, 0);
            address = static_cast<uint8_t>((address + 1) % 4);
        }
        while (auto reply = comm.NextReply()) {
            if (reply->IsStatus()) {
                ++reports;
            } else if (reply->HasValidChecksum()) {
                ++replies;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    comm.ClosePort();
    sim.Stop();

    const double rate = replies / elapsed;
    std::printf("exchanges: %ld in %.2f s, status reports: %ld\n", replies, elapsed, reports);
    std::printf("exchanges per second: %.2f\n", rate);
    std::printf("share of the line's %.0f exchanges per second: %.3f\n", kLineExchangesPerSecond,
                rate / kLineExchangesPerSecond);
    return 0;
}
