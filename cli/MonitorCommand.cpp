// monitor: the four live readings, one line per poll.
#include "Commands.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "LocalTime.h"

namespace vexlo {

namespace {

// RAM addresses of VIN, IGN, the 5 V rail and the 3.3 V rail, polled in this order.
constexpr int kPolledRamAddresses[] = {0, 1, 2, 3};
constexpr std::chrono::milliseconds kSleepSlice{50};
constexpr std::size_t kTimeWidth = 29;   // 2024-05-01T12:00:00.000+02:00
constexpr std::size_t kReadingWidth = 5;  // 29.86

std::string TimeStamp(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    const std::tm local = LocalTimeOf(seconds);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string zone = UtcOffsetText(seconds);  // +0200: ISO 8601 wants +02:00
    const std::string offset = zone.substr(0, 3) + ":" + zone.substr(3);
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d%s", date, static_cast<int>(millis), offset.c_str());
    return text;
}

// Sleeps until the time, waking early when interrupted.
void SleepUntil(std::chrono::steady_clock::time_point when, const std::atomic<bool>* interrupted)
{
    while (std::chrono::steady_clock::now() < when && !(interrupted && interrupted->load())) {
        const auto left = when - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kSleepSlice));
    }
}

}  // namespace

int RunMonitor(const CliContext& context)
{
    if (!context.line.arguments.empty()) {
        return context.UsageError("'monitor' takes no arguments");
    }
    int status = kExitOk;
    const std::unique_ptr<DeviceSession> session = context.OpenDevice(&status);
    if (!session) {
        return status;
    }
    TableStream stream(context.io.out,
                       {{"TIME", "time"}, {"VIN", "vin", true}, {"IGN", "ign", true}, {"5V", "rail_5v", true},
                        {"3.3V", "rail_3v3", true}},
                       {kTimeWidth, kReadingWidth, kReadingWidth, kReadingWidth, kReadingWidth},
                       context.Format(OutputFormat::Csv));
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(context.line.intervalSeconds));
    auto nextPoll = std::chrono::steady_clock::now();
    for (long polls = 0; context.line.count == 0 || polls < context.line.count; ++polls) {
        if (polls > 0) {
            SleepUntil(nextPoll, context.interrupted);
        }
        if (context.interrupted && context.interrupted->load()) {
            break;
        }
        std::vector<std::string> row = {TimeStamp(std::chrono::system_clock::now())};
        for (int address : kPolledRamAddresses) {
            std::string reading;
            if (CliOutcome failure = session->ReadRam(address, reading)) {
                return failure->interrupted ? kExitOk : context.Report(*failure);
            }
            row.push_back(reading);
        }
        stream.WriteRow(row);
        // A poll that overran its period starts the next one at once rather than catching up.
        nextPoll = std::max(nextPoll + period, std::chrono::steady_clock::now());
    }
    return kExitOk;
}

}  // namespace vexlo
