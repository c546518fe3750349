// ServiceRunner: the life of vexlo's Windows service as the service control manager sees it,
// apart from the manager itself. It reports start pending, running, stop pending and stopped in
// that order, with a check point that rises every second while a pending state lasts, takes Stop
// and Shutdown as a clean end (the run sees its stop flag, as publish sees Ctrl+C on a console),
// and reports the run's exit status. The manager's calls sit behind ServiceStatusReporter, so
// that tests drive the whole state machine in-process with a fake.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace vexlo {

enum class ServiceState { kStartPending, kRunning, kStopPending, kStopped };

// One report to the service manager.
struct ServiceStatus {
    ServiceState state = ServiceState::kStartPending;
    bool acceptsStop = false;  // Stop and Shutdown are taken now
    // Rises with each report of the same pending state; 0 in running and stopped.
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHintMs = 0;  // how long until the next report or the next state, at most
    int exitStatus = 0;            // vexlo's exit status, once stopped; 0 is a clean end
};

// What the manager hears; the real one calls SetServiceStatus.
class ServiceStatusReporter {
public:
    virtual ~ServiceStatusReporter() = default;
    virtual void Report(const ServiceStatus& status) = 0;
};

enum class ServiceLogLevel { kInformation, kWarning, kError };

// Where the service's own lines go (the event log and publish.log; a list in tests).
class ServiceLog {
public:
    virtual ~ServiceLog() = default;
    virtual void Write(ServiceLogLevel level, const std::string& text) = 0;
};

enum class ServiceControl { kStop, kShutdown, kInterrogate };

class ServiceRunner {
public:
    struct Timing {
        // How often a pending state is reported again with a higher check point, for as long
        // as its wait hint.
        std::chrono::milliseconds checkPointPeriod{1000};
        // The wait hints: a few periods, so that one late tick on a busy machine is no hang.
        std::uint32_t startWaitHintMs = 10000;
        // publish waits up to 5 s for the broker's acknowledgements before it ends, then
        // closes the port and the spool.
        std::uint32_t stopWaitHintMs = 15000;
    };

    // Reads and checks what the run needs before the service counts as running; 0 or the exit
    // status of a refusal, which it has logged.
    using Prepare = std::function<int(const std::atomic<bool>& stop)>;
    // The run itself, until the stop flag is set or it fails; its exit status.
    using Run = std::function<int(const std::atomic<bool>& stop)>;

    ServiceRunner(ServiceStatusReporter& reporter, ServiceLog& log, Timing timing);
    ServiceRunner(ServiceStatusReporter& reporter, ServiceLog& log)
        : ServiceRunner(reporter, log, Timing{}) {}
    ServiceRunner(const ServiceRunner&) = delete;
    ServiceRunner& operator=(const ServiceRunner&) = delete;

    // The service's main: start pending, prepare, running, run, stop pending, stopped. Returns
    // the exit status that it reported.
    int Execute(const Prepare& prepare, const Run& run);

    // From the manager's control handler, on its own thread.
    void Control(ServiceControl control);

    const std::atomic<bool>& StopFlag() const { return m_stop; }

private:
    void ReportLocked();
    void TickPending();

    ServiceStatusReporter& m_reporter;
    ServiceLog& m_log;
    const Timing m_timing;
    // Set by Control (the manager's thread), read by the run.
    std::atomic<bool> m_stop{false};
    // Guards the status, and keeps reports in order: the manager must never hear an older
    // state after a newer one, so each report is made under it (SetServiceStatus does not
    // block on anything of ours).
    std::mutex m_mutex;
    std::condition_variable m_changed;
    ServiceStatus m_status;
};

}  // namespace vexlo
