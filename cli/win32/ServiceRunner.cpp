#include "ServiceRunner.h"

#include <thread>

namespace vexlo {

ServiceRunner::ServiceRunner(ServiceStatusReporter& reporter, ServiceLog& log, Timing timing)
    : m_reporter(reporter), m_log(log), m_timing(timing) {}

int ServiceRunner::Execute(const Prepare& prepare, const Run& run) {
    {
        std::lock_guard lock(m_mutex);
        m_status = ServiceStatus{};
        m_status.state = ServiceState::kStartPending;
        // A Stop (or the system shutting down) while the service starts ends it before it runs.
        m_status.acceptsStop = true;
        m_status.checkPoint = 1;
        m_status.waitHintMs = m_timing.startWaitHintMs;
        ReportLocked();
    }
    std::thread ticker([this] { TickPending(); });

    int status = prepare(m_stop);
    bool ran = false;
    if (status == 0 && !m_stop.load()) {
        {
            std::lock_guard lock(m_mutex);
            // A Stop that came in since has already reported stop pending; running would
            // come after it.
            if (m_status.state == ServiceState::kStartPending) {
                m_status = ServiceStatus{ServiceState::kRunning, true, 0, 0, 0};
                ReportLocked();
                ran = true;
            }
        }
        if (ran) {
            m_log.Write(ServiceLogLevel::kInformation, "started");
            status = run(m_stop);
        }
    }
    if (status == 0) {
        m_log.Write(ServiceLogLevel::kInformation, ran ? "stopped" : "stopped before it ran");
    } else {
        m_log.Write(ServiceLogLevel::kError, std::string(ran ? "stopped" : "did not start") +
                                                 ", exit status " + std::to_string(status));
    }
    {
        std::lock_guard lock(m_mutex);
        m_status = ServiceStatus{ServiceState::kStopped, false, 0, 0, status};
        ReportLocked();
    }
    m_changed.notify_all();
    ticker.join();
    return status;
}

void ServiceRunner::Control(ServiceControl control) {
    std::string line;
    {
        std::lock_guard lock(m_mutex);
        if (control == ServiceControl::kInterrogate) {
            // Once stopped the service says nothing more: the manager may have let it go.
            if (m_status.state != ServiceState::kStopped) {
                ReportLocked();
            }
            return;
        }
        const ServiceState state = m_status.state;
        if (state != ServiceState::kStartPending && state != ServiceState::kRunning) {
            return;  // already ending
        }
        m_status = ServiceStatus{ServiceState::kStopPending, false, 1, m_timing.stopWaitHintMs, 0};
        ReportLocked();
        line = control == ServiceControl::kShutdown ? "stopping: the system shuts down"
                                                    : "stopping: asked to by the service manager";
    }
    m_changed.notify_all();
    // Said before the run can see the flag, so that the log never has the run's end first.
    m_log.Write(ServiceLogLevel::kInformation, line);
    m_stop.store(true);
}

void ServiceRunner::ReportLocked() {
    m_reporter.Report(m_status);
}

void ServiceRunner::TickPending() {
    std::unique_lock lock(m_mutex);
    ServiceState state = m_status.state;
    auto since = std::chrono::steady_clock::now();
    while (m_status.state != ServiceState::kStopped) {
        m_changed.wait_for(lock, m_timing.checkPointPeriod);
        const auto now = std::chrono::steady_clock::now();
        if (m_status.state != state) {
            state = m_status.state;
            since = now;
            continue;
        }
        const bool pending =
            state == ServiceState::kStartPending || state == ServiceState::kStopPending;
        // Progress is shown for as long as the wait hint promised. A start or stop that takes
        // longer is stuck, and the manager is to see it so (it then fails the start, or ends
        // the process at a shutdown) rather than wait on it for ever.
        if (pending && now - since < std::chrono::milliseconds(m_status.waitHintMs)) {
            ++m_status.checkPoint;
            ReportLocked();
        }
    }
}

}  // namespace vexlo
