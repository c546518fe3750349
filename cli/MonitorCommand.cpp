// monitor: the four live readings, one line per poll; with --reconnect it outlives the
// controller going away and coming back.
#include "Commands.h"

#include <chrono>
#include <memory>

#include "PollLoop.h"

namespace vexlo {

namespace {

constexpr std::size_t kTimeWidth = 29;    // 2024-05-01T12:00:00.000+02:00
constexpr std::size_t kReadingWidth = 5;  // 29.86

}  // namespace

// An interrupt ends the command with kExitOk wherever it is noticed here, even while waiting for a
// controller. A failed reading ends it with an error only without --reconnect; with it, the loop
// gets a new session and goes on.
int RunMonitor(const CliContext& context) {
    if (!context.line.arguments.empty()) {
        return context.UsageError("'monitor' takes no arguments");
    }
    // Checked in both modes, so a wrong port is reported before anything is opened; the reconnect
    // path dereferences the settings later on.
    const std::optional<DeviceSession::Settings> settings = context.SessionSettings();
    if (!settings) {
        return context.Report(context.WrongPortError());
    }
    const bool reconnect = context.line.reconnect;
    std::unique_ptr<DeviceSession> session;
    if (!reconnect) {
        int status = kExitOk;
        if (!(session = context.OpenDevice(&status))) {
            return status;
        }
    } else {
        session = std::make_unique<DeviceSession>(*settings);
        // A controller missing at the start is handled like one lost midway: the failure is
        // reported, then ConnectAgain takes over.
        if (const CliOutcome failure = session->Connect()) {
            if (failure->interrupted) {
                return kExitOk;
            }
            ReportAt(context, failure->text);
            ReportAt(context, kReconnectingText);
            if (!(session = ConnectAgain(context, *settings, failure->text))) {
                return kExitOk;
            }
        }
    }
    TableStream stream(context.io.out,
                       {{"TIME", "time"},
                        {"VIN", "vin", true},
                        {"IGN", "ign", true},
                        {"5V", "rail_5v", true},
                        {"3.3V", "rail_3v3", true}},
                       {kTimeWidth, kReadingWidth, kReadingWidth, kReadingWidth, kReadingWidth},
                       context.Format(OutputFormat::Csv));
    // The cast to whole clock ticks lets the period be added to nextPoll. With a period of 1 s, a
    // poll due at 10.0 that ends at 12.5 makes the next one due at 12.5, not 11.0.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(context.line.intervalSeconds));
    auto nextPoll = std::chrono::steady_clock::now();
    bool rowSinceGap = false;  // a gap line is written once, and only after readings
    // A count of 0 runs until interrupted or failed. Failed polls don't advance rows, so a count
    // of 3 means three written readings, however many gaps lie between.
    for (long rows = 0; context.line.count == 0 || rows < context.line.count;) {
        SleepUntil(nextPoll, context.interrupted);
        if (Interrupted(context)) {
            break;
        }
        std::vector<std::string> row;
        if (CliOutcome failure = ReadSample(*session, row)) {
            if (failure->interrupted) {
                break;
            }
            if (!reconnect) {
                return context.Report(*failure);
            }
            if (rowSinceGap) {
                // Needs ReadSample to have put the time in the row before failing: front() on an
                // empty vector is undefined.
                stream.WriteGap(row.front());
                rowSinceGap = false;
            }
            ReportAt(context, failure->text);
            ReportAt(context, kReconnectingText);
            session.reset();  // closes the port before it is opened again
            if (!(session = ConnectAgain(context, *settings, failure->text))) {
                break;
            }
            // Polls at once after the outage and spaces later polls from here, not from the old
            // schedule.
            nextPoll = std::chrono::steady_clock::now();
            continue;
        }
        stream.WriteRow(row);
        rowSinceGap = true;
        ++rows;
        // A poll that overran its period starts the next one at once rather than catching up.
        nextPoll = std::max(nextPoll + period, std::chrono::steady_clock::now());
    }
    return kExitOk;
}

}  // namespace vexlo
