// monitor: the four live readings, one line per poll; with --reconnect it outlives the
// controller going away and coming back.
#include "Commands.h"

#include <chrono>
#include <iterator>
#include <memory>
#include <thread>

#include "LocalTime.h"

namespace vexlo {

namespace {

// RAM addresses of VIN, IGN, the 5 V rail and the 3.3 V rail, polled in this order.
constexpr int kPolledRamAddresses[] = {0, 1, 2, 3};
constexpr std::chrono::milliseconds kSleepSlice{50};
constexpr std::size_t kTimeWidth = 29;    // 2024-05-01T12:00:00.000+02:00
constexpr std::size_t kReadingWidth = 5;  // 29.86
// --reconnect: how often the port is opened and the controller asked to identify itself.
constexpr std::chrono::seconds kReconnectPeriod{2};
constexpr const char* kReconnectingText = "trying to connect again every 2 s (Ctrl-C to stop)";

// The local time now, as the TIME column and the reports on stderr show it.
std::string TimeStampNow() {
    return FormatIsoLocalTime(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
}

// Sleeps until the time, waking early when interrupted.
void SleepUntil(std::chrono::steady_clock::time_point when, const std::atomic<bool>* interrupted) {
    while (std::chrono::steady_clock::now() < when && !(interrupted && interrupted->load())) {
        const auto left = when - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, kSleepSlice));
    }
}

bool Interrupted(const CliContext& context) {
    return context.interrupted != nullptr && context.interrupted->load();
}

// "vexlo: TIME: TEXT" on stderr, for what happens to the connection while monitor runs on.
void ReportAt(const CliContext& context, const std::string& text) {
    context.io.err << "vexlo: " << TimeStampNow() << ": " << text << '\n';
    context.io.err.flush();
}

// Opens and identifies the controller every kReconnectPeriod until it answers, reporting each
// failure whose text differs from the one before. Null when the user interrupts.
std::unique_ptr<DeviceSession> ConnectAgain(const CliContext& context,
                                            const DeviceSession::Settings& settings,
                                            std::string lastText) {
    for (;;) {
        SleepUntil(std::chrono::steady_clock::now() + kReconnectPeriod, context.interrupted);
        if (Interrupted(context)) {
            return nullptr;
        }
        auto session = std::make_unique<DeviceSession>(settings);
        const CliOutcome failure = session->Connect();
        if (!failure) {
            ReportAt(context, "connected again to " + session->PortName());
            return session;
        }
        if (failure->interrupted) {
            return nullptr;
        }
        if (failure->text != lastText) {
            ReportAt(context, failure->text);
            lastText = failure->text;
        }
    }
}

// One line of readings; a failure when any of the four is missing.
CliOutcome ReadSample(DeviceSession& session, std::vector<std::string>& row) {
    static const std::vector<int> addresses(std::begin(kPolledRamAddresses),
                                            std::end(kPolledRamAddresses));
    row = {TimeStampNow()};
    std::vector<std::string> readings;
    if (CliOutcome failure = session.ReadRams(addresses, readings)) {
        return failure;
    }
    row.insert(row.end(), readings.begin(), readings.end());
    return std::nullopt;
}

}  // namespace

int RunMonitor(const CliContext& context) {
    if (!context.line.arguments.empty()) {
        return context.UsageError("'monitor' takes no arguments");
    }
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
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(context.line.intervalSeconds));
    auto nextPoll = std::chrono::steady_clock::now();
    bool rowSinceGap = false;  // a gap line is written once, and only after readings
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
                stream.WriteGap(row.front());
                rowSinceGap = false;
            }
            ReportAt(context, failure->text);
            ReportAt(context, kReconnectingText);
            session.reset();  // closes the port before it is opened again
            if (!(session = ConnectAgain(context, *settings, failure->text))) {
                break;
            }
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
