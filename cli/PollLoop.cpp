/*
 * Serves commands that sample the controller in a loop: it waits in short slices, takes one
 * stamped sample of four RAM readings, and reconnects when the line fails. ReadSample hands a
 * failure back to its caller, and ConnectAgain then tries new sessions until one connects,
 * reporting through ReportAt. Interruption and the tick are both tested between slices, so either
 * can end a wait early.
 */
#include "PollLoop.h"

#include <iterator>
#include <thread>

#include "LocalTime.h"

namespace vexlo {

namespace {

// RAM addresses of VIN, IGN, the 5 V rail and the 3.3 V rail, polled in this order.
constexpr int kPolledRamAddresses[] = {0, 1, 2, 3};
constexpr std::chrono::milliseconds kSleepSlice{50};

}  // namespace

std::string TimeStampNow() {
    return FormatIsoLocalTime(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
}

void SleepUntil(std::chrono::steady_clock::time_point when, const std::atomic<bool>* interrupted,
                const WaitTick& tick) {
    while (std::chrono::steady_clock::now() < when && !(interrupted && interrupted->load())) {
        if (tick && !tick()) {
            return;
        }
        // The tick may have used up the time, which makes this negative; sleep_for then returns at
        // once.
        const auto left = when - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, kSleepSlice));
    }
}

bool Interrupted(const CliContext& context) {
    return context.interrupted != nullptr && context.interrupted->load();
}

void ReportAt(const CliContext& context, const std::string& text) {
    // Without a console the Ctrl-C hint is swapped out, but only on an exact match of the whole
    // text.
    const bool reconnecting = !context.io.console && text == kReconnectingText;
    context.io.err << "vexlo: " << TimeStampNow() << ": "
                   << (reconnecting ? kReconnectingServiceText : text) << '\n';
    context.io.err.flush();
}

std::unique_ptr<DeviceSession> ConnectAgain(const CliContext& context,
                                            const DeviceSession::Settings& settings,
                                            std::string lastText, const WaitTick& tick) {
    for (;;) {
        SleepUntil(std::chrono::steady_clock::now() + kReconnectPeriod, context.interrupted, tick);
        // SleepUntil does not say why it returned, so both conditions are tested again here, which
        // calls the tick once more.
        if (Interrupted(context) || (tick && !tick())) {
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
        // Failures A, A, B print A once and then B; if the caller already reported A, passing it
        // as lastText silences it too.
        if (failure->text != lastText) {
            ReportAt(context, failure->text);
            lastText = failure->text;
        }
    }
}

CliOutcome ReadSample(DeviceSession& session, std::vector<std::string>& row) {
    static const std::vector<int> addresses(std::begin(kPolledRamAddresses),
                                            std::end(kPolledRamAddresses));
    // On failure the row holds the time stamp alone, so callers must test the outcome before using
    // it.
    row = {TimeStampNow()};
    std::vector<std::string> readings;
    if (CliOutcome failure = session.ReadRams(addresses, readings)) {
        return failure;
    }
    row.insert(row.end(), readings.begin(), readings.end());
    return std::nullopt;
}

}  // namespace vexlo
