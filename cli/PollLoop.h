// The pieces of a command that polls the controller until interrupted (monitor, publish): time
// stamps, sleeps that end on Ctrl-C, time-stamped reports on stderr, and reconnection.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CliContext.h"

namespace vexlo {

// How often the port is opened and the controller asked to identify itself while it is away.
constexpr std::chrono::seconds kReconnectPeriod{2};
constexpr const char* kReconnectingText = "trying to connect again every 2 s (Ctrl-C to stop)";
// The same where there is no Ctrl-C to press (the Windows service): ReportAt gives it there.
constexpr const char* kReconnectingServiceText = "trying to connect again every 2 s";

// Called about every 50 ms while a poll loop waits; false ends the wait (and the loop).
using WaitTick = std::function<bool()>;

// The local time now, as ISO 8601 with milliseconds and the offset.
std::string TimeStampNow();

// Sleeps until the time, waking early when interrupted or when the tick returns false.
void SleepUntil(std::chrono::steady_clock::time_point when, const std::atomic<bool>* interrupted,
                const WaitTick& tick = {});

bool Interrupted(const CliContext& context);

// "vexlo: TIME: TEXT" on stderr, for what happens to a connection while the command runs on.
void ReportAt(const CliContext& context, const std::string& text);

// Opens and identifies the controller every kReconnectPeriod until it answers, reporting each
// failure whose text differs from the one before. Null when the user interrupts or the tick
// returns false.
std::unique_ptr<DeviceSession> ConnectAgain(const CliContext& context,
                                            const DeviceSession::Settings& settings,
                                            std::string lastText, const WaitTick& tick = {});

// One sample: the time stamp, then VIN, IGN, the 5 V and the 3.3 V rail as the window shows
// them; a failure when any of the four is missing.
CliOutcome ReadSample(DeviceSession& session, std::vector<std::string>& row);

}  // namespace vexlo
