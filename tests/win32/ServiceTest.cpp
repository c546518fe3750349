// The Windows service of publish in-process: the state machine against a fake service manager
// (the order of its reports, Stop and Shutdown while it starts and while it runs, a stop that
// takes its time, failures), the service's real publish stopped while its broker is away, the
// password file's access check on files whose access lists the test sets, the levels of
// publish's lines in the log, and the bounded publish.log.
#include <gtest/gtest.h>

// Winsock before windows.h, which would otherwise bring in the older one.
#include <windows.h>
#include <winsock2.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliApp.h"
#include "PollLoop.h"
#include "PublishPayloads.h"
#include "PublishSpool.h"
#include "RetainedState.h"
#include "ServiceLogs.h"
#include "ServicePaths.h"
#include "ServicePublish.h"
#include "ServiceRunner.h"
#include "ServiceSecretFile.h"
#include "WideText.h"

namespace vexlo {
namespace {

// Bounds on waits for something that must happen; never a verdict on speed.
constexpr auto kEventBound = std::chrono::seconds(30);

// The service manager as the runner sees it: every report, in order, and when it came.
class FakeManager : public ServiceStatusReporter {
public:
    void Report(const ServiceStatus& status) override {
        {
            std::lock_guard lock(m_mutex);
            m_reports.push_back(status);
            m_times.push_back(std::chrono::steady_clock::now());
        }
        m_changed.notify_all();
    }

    // Waits until a report of the state with at least the check point came in.
    bool WaitFor(ServiceState state, std::uint32_t checkPoint = 0) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kEventBound, [&] {
            return std::any_of(m_reports.begin(), m_reports.end(), [&](const ServiceStatus& s) {
                return s.state == state && s.checkPoint >= checkPoint;
            });
        });
    }

    // Waits until no report has come in for the time given.
    bool WaitForSilence(std::chrono::milliseconds silence) {
        const auto deadline = std::chrono::steady_clock::now() + kEventBound;
        std::unique_lock lock(m_mutex);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::size_t count = m_reports.size();
            if (!m_changed.wait_for(lock, silence, [&] { return m_reports.size() != count; })) {
                return true;
            }
        }
        return false;
    }

    std::vector<ServiceStatus> Reports() {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

    // From the first report of the state to the first of the next one.
    std::chrono::steady_clock::duration TimeIn(ServiceState state) {
        std::lock_guard lock(m_mutex);
        const auto first = std::find_if(m_reports.begin(), m_reports.end(),
                                        [&](const ServiceStatus& s) { return s.state == state; });
        const auto next = std::find_if(first, m_reports.end(),
                                       [&](const ServiceStatus& s) { return s.state != state; });
        if (first == m_reports.end() || next == m_reports.end()) {
            return std::chrono::steady_clock::duration::max();
        }
        return m_times[static_cast<std::size_t>(next - m_reports.begin())] -
               m_times[static_cast<std::size_t>(first - m_reports.begin())];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ServiceStatus> m_reports;
    std::vector<std::chrono::steady_clock::time_point> m_times;  // of each report
};

class ListLog : public ServiceLog {
public:
    void Write(ServiceLogLevel level, const std::string& text) override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({level, text});
    }
    std::vector<std::pair<ServiceLogLevel, std::string>> Lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<ServiceLogLevel, std::string>> m_lines;
};

const char* StateName(ServiceState state) {
    switch (state) {
    case ServiceState::kStartPending:
        return "start pending";
    case ServiceState::kRunning:
        return "running";
    case ServiceState::kStopPending:
        return "stop pending";
    case ServiceState::kStopped:
        return "stopped";
    }
    return "?";
}

// The states in the order reported, repeats of a pending state (its check points) folded.
std::string StatePath(const std::vector<ServiceStatus>& reports) {
    std::string path;
    const ServiceStatus* last = nullptr;
    for (const ServiceStatus& report : reports) {
        if (last == nullptr || last->state != report.state) {
            path += std::string(path.empty() ? "" : " > ") + StateName(report.state);
        }
        last = &report;
    }
    return path;
}

// What every sequence of reports must satisfy, whatever happened.
void ExpectWellFormed(const std::vector<ServiceStatus>& reports) {
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().state, ServiceState::kStopped);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i) + ": " + StateName(reports[i].state));
        const ServiceStatus& report = reports[i];
        const bool pending = report.state == ServiceState::kStartPending ||
                             report.state == ServiceState::kStopPending;
        if (pending) {
            EXPECT_GT(report.waitHintMs, 0u);
            EXPECT_GT(report.checkPoint, 0u);
            // A pending state reported again never goes back (Interrogate repeats it as it is).
            if (i > 0 && reports[i - 1].state == report.state) {
                EXPECT_GE(report.checkPoint, reports[i - 1].checkPoint);
            }
        } else {
            EXPECT_EQ(report.checkPoint, 0u);
        }
        if (report.state == ServiceState::kStopPending || report.state == ServiceState::kStopped) {
            EXPECT_FALSE(report.acceptsStop);
        } else {
            EXPECT_TRUE(report.acceptsStop);
        }
        if (i + 1 < reports.size()) {
            EXPECT_NE(report.state, ServiceState::kStopped) << "a report after stopped";
        }
    }
}

enum class StopAt { kNever, kWhilePreparing, kWhileRunning };

// How long the steps take.
enum class Pace {
    kPrompt,
    kSlowStart,    // the start lasts until the manager has heard a few check points
    kSlowStop,     // so does the stop, as publish waiting for a broker that is away
    kHangingStop,  // the stop lasts until the manager has heard nothing for a while
};

struct RunnerCase {
    const char* name;
    StopAt stopAt;
    ServiceControl control;
    int prepareStatus;
    int runStatus;
    Pace pace;
    const char* states;  // the states reported, in order
    int exitStatus;
    std::vector<const char*> logLines;  // each once, in this order
};

constexpr const char* kStopAsked = "stopping: asked to by the service manager";
constexpr const char* kShutdown = "stopping: the system shuts down";
constexpr const char* kWholeLife = "start pending > running > stop pending > stopped";

// clang-format off
const RunnerCase kRunnerCases[] = {
    {"stop while running", StopAt::kWhileRunning, ServiceControl::kStop, 0, 0, Pace::kPrompt,
     kWholeLife, 0, {"started", kStopAsked, "stopped"}},
    {"shutdown while running", StopAt::kWhileRunning, ServiceControl::kShutdown, 0, 0, Pace::kPrompt,
     kWholeLife, 0, {"started", kShutdown, "stopped"}},
    {"a stop that waits for the broker reports its progress", StopAt::kWhileRunning,
     ServiceControl::kStop, 0, 0, Pace::kSlowStop, kWholeLife, 0, {"started", kStopAsked, "stopped"}},
    {"a stop that hangs stops showing progress", StopAt::kWhileRunning, ServiceControl::kStop, 0, 0,
     Pace::kHangingStop, kWholeLife, 0, {kStopAsked, "stopped"}},
    {"a slow start reports its progress", StopAt::kWhileRunning, ServiceControl::kStop, 0, 0,
     Pace::kSlowStart, kWholeLife, 0, {"started", "stopped"}},
    {"stop during start: the run never begins", StopAt::kWhilePreparing, ServiceControl::kStop, 0, 0,
     Pace::kPrompt, "start pending > stop pending > stopped", 0, {kStopAsked, "stopped before it ran"}},
    {"shutdown during start", StopAt::kWhilePreparing, ServiceControl::kShutdown, 0, 0, Pace::kPrompt,
     "start pending > stop pending > stopped", 0, {kShutdown, "stopped before it ran"}},
    {"a refusal before the start (password readable)", StopAt::kNever, ServiceControl::kStop, 1, 0,
     Pace::kPrompt, "start pending > stopped", 1, {"did not start, exit status 1"}},
    {"a run that fails by itself", StopAt::kNever, ServiceControl::kStop, 0, 9, Pace::kPrompt,
     "start pending > running > stopped", 9, {"started", "stopped, exit status 9"}},
    {"a run that ends with a failure after Stop", StopAt::kWhileRunning, ServiceControl::kStop, 0, 1,
     Pace::kPrompt, kWholeLife, 1, {kStopAsked, "stopped, exit status 1"}},
};
// clang-format on

// Short times, so that the cases run quickly; the verdicts do not depend on them.
constexpr std::chrono::milliseconds kCheckPointPeriod{20};
constexpr std::uint32_t kStopWaitHintMs = 300;
constexpr std::chrono::milliseconds kHangingSilence{1000};

TEST(ServiceRunnerTest, ReportsStatesInOrderAndEndsCleanly) {
    ServiceRunner::Timing timing;
    timing.checkPointPeriod = kCheckPointPeriod;
    timing.stopWaitHintMs = kStopWaitHintMs;
    for (const RunnerCase& c : kRunnerCases) {
        SCOPED_TRACE(c.name);
        FakeManager manager;
        ListLog log;
        ServiceRunner runner(manager, log, timing);
        std::promise<void> reached;
        bool ran = false;
        bool stopSeen = false;
        const auto waitForStop = [&](const std::atomic<bool>& stop) {
            const auto deadline = std::chrono::steady_clock::now() + kEventBound;
            while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            stopSeen = stop.load();
        };
        const auto prepare = [&](const std::atomic<bool>& stop) {
            if (c.pace == Pace::kSlowStart) {
                EXPECT_TRUE(manager.WaitFor(ServiceState::kStartPending, 3)) << "no progress";
            }
            if (c.stopAt == StopAt::kWhilePreparing) {
                reached.set_value();
                waitForStop(stop);
            }
            return c.prepareStatus;
        };
        const auto run = [&](const std::atomic<bool>& stop) {
            ran = true;
            if (c.stopAt == StopAt::kWhileRunning) {
                reached.set_value();
                waitForStop(stop);
                if (c.pace == Pace::kSlowStop) {
                    EXPECT_TRUE(manager.WaitFor(ServiceState::kStopPending, 3)) << "no progress";
                }
                if (c.pace == Pace::kHangingStop) {
                    EXPECT_TRUE(manager.WaitForSilence(kHangingSilence)) << "progress for ever";
                }
            }
            return c.runStatus;
        };
        std::future<void> controlled;
        if (c.stopAt != StopAt::kNever) {
            controlled = std::async(std::launch::async, [&, future = reached.get_future()] {
                if (future.wait_for(kEventBound) == std::future_status::ready) {
                    runner.Control(c.control);
                    // Late and repeated controls change nothing.
                    runner.Control(ServiceControl::kStop);
                    runner.Control(ServiceControl::kInterrogate);
                }
            });
        }
        const int status = runner.Execute(prepare, run);
        if (controlled.valid()) {
            controlled.get();
        }
        const std::vector<ServiceStatus> reports = manager.Reports();
        ExpectWellFormed(reports);
        EXPECT_EQ(StatePath(reports), c.states);
        // However long a stop takes, no more check points than its wait hint has room for.
        for (const ServiceStatus& report : reports) {
            if (report.state == ServiceState::kStopPending) {
                EXPECT_LE(report.checkPoint, kStopWaitHintMs / kCheckPointPeriod.count() + 1);
            }
        }
        EXPECT_EQ(status, c.exitStatus);
        EXPECT_EQ(reports.back().exitStatus, c.exitStatus);
        EXPECT_EQ(ran, c.stopAt != StopAt::kWhilePreparing && c.prepareStatus == 0);
        if (c.stopAt != StopAt::kNever) {
            EXPECT_TRUE(stopSeen) << "the run never saw the stop";
        }
        // Each change of state is logged once, in order.
        const auto lines = log.Lines();
        std::size_t at = 0;
        for (const char* wanted : c.logLines) {
            const auto found = std::find_if(lines.begin() + at, lines.end(), [&](const auto& line) {
                return line.second == wanted;
            });
            EXPECT_NE(found, lines.end()) << "no log line '" << wanted << "' in order";
            if (found != lines.end()) {
                EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                        [&](const auto& line) { return line.second == wanted; }),
                          1);
                at = static_cast<std::size_t>(found - lines.begin()) + 1;
            }
        }
        const bool failed = c.exitStatus != 0;
        EXPECT_EQ(lines.back().first,
                  failed ? ServiceLogLevel::kError : ServiceLogLevel::kInformation);
    }
}

// A folder of the test's own under the temporary folder, removed again.
class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        m_path = std::filesystem::path(base) /
                 ("vexlo-service-test-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ignored;  // a file left behind in the temporary folder harms nothing
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string File(const std::string& name) const {
        return win32::WideToUtf8((m_path / name).wstring());
    }
    std::string Path() const { return win32::WideToUtf8(m_path.wstring()); }

private:
    std::filesystem::path m_path;
};

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(std::filesystem::path(win32::Utf8ToWide(path)), std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(std::filesystem::path(win32::Utf8ToWide(path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A loopback port that the test holds while it lives. Bound only, it refuses every connection:
// nothing listens there. Listening, it takes a connection and never answers, as a broker that
// hangs would, so that publish's attempt to connect lasts until its time limit.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listens) {
        if (WSAStartup(MAKEWORD(2, 2), &m_winsock) != 0) {
            return;
        }
        m_started = true;
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (m_socket != INVALID_SOCKET &&
            bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
            (!listens || listen(m_socket, SOMAXCONN) == 0)) {
            m_number = ntohs(address.sin_port);
        }
    }
    ~LoopbackPort() {
        if (m_socket != INVALID_SOCKET) {
            closesocket(m_socket);
        }
        if (m_started) {
            WSACleanup();
        }
    }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    int Number() const { return m_number; }  // 0 when the system gave none

private:
    WSADATA m_winsock{};
    bool m_started = false;
    SOCKET m_socket = INVALID_SOCKET;
    int m_number = 0;
};

std::vector<PublishSpool::Message> OnTopic(const std::vector<PublishSpool::Message>& messages,
                                           const std::string& topic) {
    std::vector<PublishSpool::Message> found;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(found),
                 [&](const PublishSpool::Message& m) { return m.topic == topic; });
    return found;
}

// How long publish, ending, would wait for an attempt to reach the broker that is under way.
// A stop that does not wait for it takes a small part of this.
constexpr std::chrono::seconds kPublishAttemptWait{5};

struct PublishStopCase {
    const char* name;
    // Where the broker should be: nothing listens there, or something that never answers.
    bool brokerListens;
    // Samples in the spool's file when the Stop comes; 0: as soon as the service runs, while
    // publish itself starts (reads its settings, opens the spool, looks for the controller).
    std::size_t samplesBeforeStop;
};

const PublishStopCase kPublishStopCases[] = {
    {"stop while samples wait for a broker where nothing listens", false, 3},
    {"stop while publish starts", false, 0},
    {"stop while an attempt to reach a broker that never answers is under way", true, 3},
};

// The service's own publish, as ServiceMain runs it, on the simulated controller inside the
// process, with a broker address where nothing listens: a Stop ends it cleanly within the wait
// hint it announced, and every sample it took is in the spool's file, in order, for the next run.
TEST(ServicePublishTest, StopWhileTheBrokerIsAwayKeepsEverySampleInTheSpool) {
    const PublishTopics topics("test/service");
    for (const PublishStopCase& c : kPublishStopCases) {
        SCOPED_TRACE(c.name);
        const LoopbackPort broker(c.brokerListens);
        ASSERT_NE(broker.Number(), 0);
        TempFolder folder;
        const ServicePaths paths = ServicePathsIn(folder.Path());
        std::filesystem::create_directories(std::filesystem::path(win32::Utf8ToWide(paths.spool)));
        WriteText(paths.config, "simulate = true\r\nbroker = mqtt://127.0.0.1:" +
                                    std::to_string(broker.Number()) +
                                    "\r\ntopic = " + topics.prefix + "\r\ninterval = 0.1\r\n");
        const std::string spoolFile =
            PublishSpool::FileName(paths.spool, PublishSpool::NameForTopic(topics.prefix));
        FakeManager manager;
        ListLog log;
        ServiceRunner runner(manager, log);  // the service's own timing and wait hints
        std::future<std::size_t> stopped = std::async(std::launch::async, [&] {
            std::size_t samples = 0;
            if (manager.WaitFor(ServiceState::kRunning)) {
                const auto deadline = std::chrono::steady_clock::now() + kEventBound;
                while (samples < c.samplesBeforeStop &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    samples = OnTopic(PublishSpool::ReadWaiting(spoolFile), topics.readings).size();
                }
            }
            runner.Control(ServiceControl::kStop);
            return samples;
        });
        const int status = runner.Execute(
            [&](const std::atomic<bool>&) { return PreparePublish(paths, log); },
            [&](const std::atomic<bool>& stop) { return RunPublishInService(paths, log, stop); });
        ASSERT_GE(stopped.get(), c.samplesBeforeStop) << "publish took no samples";

        const std::vector<ServiceStatus> reports = manager.Reports();
        ExpectWellFormed(reports);
        EXPECT_EQ(StatePath(reports), kWholeLife);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(reports.back().exitStatus, 0);
        // Stopped before the wait hint that stop pending announced ran out, after which the
        // service manager would take the service for hung.
        const auto stopPending = std::find_if(reports.begin(), reports.end(), [](const auto& r) {
            return r.state == ServiceState::kStopPending;
        });
        ASSERT_NE(stopPending, reports.end());
        const auto stopping = manager.TimeIn(ServiceState::kStopPending);
        EXPECT_LT(stopping, std::chrono::milliseconds(stopPending->waitHintMs));
        // Nor did it wait for an attempt to reach the broker that was under way (one that never
        // answers, or on Windows one that refused, which goes unseen until the attempt's time
        // limit): that wait alone would have lasted its whole bound.
        EXPECT_LT(stopping, kPublishAttemptWait)
            << "the stop waited for the attempt to reach the broker";

        // The file, read anew: every message publish made is there, numbered without a gap from
        // the first, since the broker took none; the latest sample is the last one, kept on
        // PREFIX/last as publish ended (the vehicle's state, kept beside the spool).
        const std::vector<PublishSpool::Message> spooled = PublishSpool::ReadWaiting(spoolFile);
        for (std::size_t i = 0; i < spooled.size(); ++i) {
            EXPECT_EQ(spooled[i].number, i + 1) << spooled[i].topic;
        }
        const std::vector<PublishSpool::Message> readings = OnTopic(spooled, topics.readings);
        EXPECT_GE(readings.size(), c.samplesBeforeStop);
        if (!readings.empty()) {
            const std::vector<RetainedState::Entry> state = RetainedState::Read(
                RetainedState::FileName(paths.spool, PublishSpool::NameForTopic(topics.prefix)));
            const auto last = std::find_if(state.begin(), state.end(), [&](const auto& entry) {
                return entry.topic == topics.last;
            });
            ASSERT_NE(last, state.end());
            EXPECT_EQ(last->payload, readings.back().payload);
        }

        // A clean stop with the broker away has nothing to say at the error level.
        const auto lines = log.Lines();
        for (const auto& [level, text] : lines) {
            EXPECT_NE(level, ServiceLogLevel::kError) << text;
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().second, "stopped");
    }
}

constexpr const char* kLocalService = "S-1-5-19";
constexpr const char* kSomeUser = "S-1-5-21-1-2-3-1001";

struct SecretCase {
    const char* name;
    const char* sddl;  // the file's owner and access list
    const char* serviceSid;
    // Empty: accepted; else a part of the refusal.
    const char* refusal;
};

const SecretCase kSecretCases[] = {
    {"SYSTEM and Administrators only", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)", kSystemSid, ""},
    {"and the service's own account, reading", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;LS)",
     kLocalService, ""},
    {"owned by the service's own account", "O:LSD:P(A;;FA;;;SY)(A;;FA;;;LS)", kLocalService, ""},
    {"Everyone may only see that it is there", "O:BAD:P(A;;FA;;;SY)(A;;0x100080;;;WD)", kSystemSid,
     ""},
    {"an entry only for what a folder holds does not apply", "O:BAD:(A;;FA;;;SY)(A;OICIIO;FA;;;WD)",
     kSystemSid, ""},
    {"Everyone may read", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)", kSystemSid, "S-1-1-0"},
    {"Users may read (generic read)", "O:BAD:P(A;;FA;;;SY)(A;;GR;;;BU)", kSystemSid,
     "S-1-5-32-545"},
    {"another service's account may read", "O:BAD:P(A;;FA;;;SY)(A;;FR;;;LS)", kSystemSid,
     "S-1-5-19"},
    {"Everyone may change the list, so read it too", "O:BAD:P(A;;FA;;;SY)(A;;WD;;;WD)", kSystemSid,
     "S-1-1-0"},
    {"owned by a user, who may change the list", "O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)", kSystemSid,
     "belongs to S-1-5-21-1-2-3-1001"},
    // Built by hand: Wine reads "D:NO_ACCESS_CONTROL" as an empty list, not as none.
    {"no access list: anyone may read", nullptr, kSystemSid, "no access list"},
};

// The judgement on the owner and access list, built from SDDL text: this part runs wherever
// the suite does, Wine included.
TEST(ServiceSecretFileTest, OnlyTheServiceAndAdministratorsMayRead) {
    const std::string path = "C:\\ProgramData\\Vexlo\\publish.password";
    for (const SecretCase& c : kSecretCases) {
        SCOPED_TRACE(c.name);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        SECURITY_DESCRIPTOR open;
        if (c.sddl != nullptr) {
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
                win32::Utf8ToWide(c.sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr));
        } else {
            ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
            ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
        }
        const std::optional<std::string> refusal =
            CheckSecretDescriptor(path, c.sddl != nullptr ? descriptor : &open, c.serviceSid);
        LocalFree(descriptor);
        if (*c.refusal == '\0') {
            EXPECT_FALSE(refusal) << *refusal;
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
        // How to fix it: the command line, with the file's path.
        EXPECT_NE(refusal->find("icacls \"" + path + "\" /setowner *S-1-5-32-544 && icacls \"" +
                                path + "\" /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F"),
                  std::string::npos)
            << *refusal;
    }
}

// The owner and access list of a file as the system keeps them, as SDDL.
std::string FileSddl(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(win32::Utf8ToWide(path).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::string();
    }
    LPWSTR text = nullptr;
    std::string sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &text, nullptr)) {
        sddl = win32::WideToUtf8(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sddl;
}

void SetFileSddl(const std::string& path, const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        win32::Utf8ToWide(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    std::wstring wide = win32::Utf8ToWide(path);
    EXPECT_EQ(SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr),
              ERROR_SUCCESS);
    LocalFree(descriptor);
}

// On a real file: one that Everyone may read is refused; made private, as the installer makes
// it, it is accepted. Wine reports every set of an access list as done but keeps none (it
// derives the list from the Unix mode, with Everyone reading), so there this part is skipped.
TEST(ServiceSecretFileTest, AFileEveryoneReadsIsRefusedUntilMadePrivate) {
    TempFolder folder;
    const std::string path = folder.File("publish.password");
    WriteText(path, "secret\r\n");
    SetFileSddl(path, "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    if (FileSddl(path).find("WD)") != std::string::npos) {
        GTEST_SKIP() << "this system keeps no access list that a program sets (" << FileSddl(path)
                     << "): shown on Windows only";
    }
    SetFileSddl(path, "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)");
    const std::optional<std::string> everyone = CheckSecretFile(path, kSystemSid);
    ASSERT_TRUE(everyone);
    EXPECT_NE(everyone->find("S-1-1-0"), std::string::npos) << *everyone;
    std::string error;
    ASSERT_TRUE(MakeSecretFilePrivate(path, kSystemSid, &error)) << error;
    const std::optional<std::string> refusal = CheckSecretFile(path, kSystemSid);
    EXPECT_FALSE(refusal) << *refusal;
    EXPECT_EQ(FileSddl(path), "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)");
}

TEST(ServiceLogTest, LogFileStaysBoundedAndKeepsTheNewestLines) {
    TempFolder folder;
    const std::string path = folder.File("publish.log");
    constexpr std::int64_t kLimit = 200;
    BoundedLogFile file(path, kLimit);
    std::string error;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(file.Append("line " + std::to_string(i) + std::string(20, '.'), &error))
            << error;
        EXPECT_LE(static_cast<std::int64_t>(ReadText(path).size()), kLimit);
    }
    // The two files hold the newest lines without a gap, the newest last.
    const std::string both = ReadText(path + ".1") + ReadText(path);
    const std::string newest = "line 39" + std::string(20, '.') + "\r\n";
    ASSERT_GE(both.size(), newest.size());
    EXPECT_EQ(both.substr(both.size() - newest.size()), newest);
    std::vector<int> numbers;
    for (std::size_t at = both.find("line "); at != std::string::npos;
         at = both.find("line ", at + 1)) {
        numbers.push_back(std::stoi(both.substr(at + 5)));
    }
    ASSERT_GE(numbers.size(), 5u);
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
    }
    EXPECT_EQ(numbers.back(), 39);
}

// publish's lines as it writes them: events with their time (ReportAt), refusals and fatal
// failures without one, further lines of a message without "vexlo: ".
constexpr const char* kAt = "vexlo: 2026-12-18T01:10:00.123+01:00: ";

TEST(ServiceLogTest, EachLineOfPublishHasItsLevel) {
    using Level = ServiceLogLevel;
    const struct {
        const char* name;
        std::string line;
        Level previous;  // the level of the line before
        Level level;
    } cases[] = {
        {"connected to the broker", kAt + std::string("connected to the broker mqtt://b:1883"),
         Level::kError, Level::kInformation},
        {"the controller regained", kAt + std::string("connected again to COM1"), Level::kWarning,
         Level::kInformation},
        {"what publish does about a controller lost", kAt + std::string(kReconnectingServiceText),
         Level::kWarning, Level::kInformation},
        {"the spool written again", kAt + std::string("the spool is written again"),
         Level::kWarning, Level::kInformation},
        {"a time west of Greenwich",
         "vexlo: 2026-12-18T01:10:00.123-05:00: connected to the broker mqtt://b:1883",
         Level::kError, Level::kInformation},
        {"the broker lost", kAt + std::string("lost the broker (connection reset); trying again"),
         Level::kInformation, Level::kWarning},
        {"the broker not reached",
         kAt + std::string("cannot reach the broker (no answer within 10 s); trying again"),
         Level::kInformation, Level::kWarning},
        {"the controller lost", kAt + std::string("Device not found!"), Level::kInformation,
         Level::kWarning},
        {"samples dropped",
         kAt + std::string("3 messages were dropped: neither the spool nor the broker could take "
                           "them"),
         Level::kInformation, Level::kWarning},
        {"the spool not written",
         kAt + std::string("cannot write to the spool: C:\\ProgramData\\Vexlo\\spool\\a.spool: "
                           "disk full; messages go to the broker from memory while it is there"),
         Level::kInformation, Level::kWarning},
        {"an event of a kind not known here is a warning", kAt + std::string("something new"),
         Level::kInformation, Level::kWarning},
        {"a refusal of the configuration",
         "vexlo: C:\\ProgramData\\Vexlo\\publish.conf:3: unknown key 'colour'", Level::kInformation,
         Level::kError},
        {"the failure that ends the run",
         "vexlo: the broker refused the login (bad user name or password)", Level::kInformation,
         Level::kError},
        {"good news without a time is no event", "vexlo: connected to the broker mqtt://b:1883",
         Level::kInformation, Level::kError},
        {"a refusal that begins with a number", "vexlo: 2026-12-18 is no port", Level::kInformation,
         Level::kError},
        {"the hint after a refusal", "Try 'vexlo publish --help' for more information.",
         Level::kError, Level::kError},
        {"a further line of a warning", "  and more", Level::kWarning, Level::kWarning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PublishLineLevel(c.line, c.previous), c.level);
    }
}

TEST(ServiceLogTest, PublishMessagesBecomeLogLines) {
    ListLog log;
    {
        LogLineBuffer buffer(log);
        std::ostream err(&buffer);
        err << kAt << "lost the broker (connection refused); trying again\r\n"
            << kAt << "connected to the broker mqtt://b:1883\n"
            << "vexlo: refused\nhow to fix it\n";
        err << "a line cut short";
    }
    const std::vector<std::pair<ServiceLogLevel, std::string>> expected = {
        {ServiceLogLevel::kWarning,
         "2026-12-18T01:10:00.123+01:00: lost the broker (connection refused); trying again"},
        {ServiceLogLevel::kInformation,
         "2026-12-18T01:10:00.123+01:00: connected to the broker mqtt://b:1883"},
        {ServiceLogLevel::kError, "refused"},
        {ServiceLogLevel::kError, "how to fix it"},
        {ServiceLogLevel::kError, "a line cut short"},
    };
    EXPECT_EQ(log.Lines(), expected);
}

TEST(ServiceLogTest, WriterStampsLinesInTheFile) {
    TempFolder folder;
    BoundedLogFile file(folder.File("publish.log"));
    ServiceLogWriter writer(nullptr, &file);
    writer.Write(ServiceLogLevel::kError, "refused\nhow to fix it");
    const std::string text = ReadText(file.Path());
    EXPECT_NE(text.find(" error: refused\r\n    how to fix it\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(0, 2), "20") << text;  // the date first
}

// The service's publish.conf takes every key of publish --config: the service adds only the
// spool of the program data folder, and that only where the file names none; a problem of the
// file is publish's, named with its line in the service's log, which offers no --help.
TEST(ServicePublishTest, TheServiceTakesEveryKeyOfItsFile) {
    TempFolder folder;
    const ServicePaths paths = ServicePathsIn(folder.Path());
    std::filesystem::create_directories(std::filesystem::path(win32::Utf8ToWide(paths.folder)));
    // Every key of publish, as an integrator writes them in Notepad.
    const std::string everyKey =
        "\xEF\xBB\xBF# the service's settings\r\nport = COM3\r\nhighest = 12\r\n"
        "simulate = false\r\nformat = json\r\nquiet = true\r\ncount = 5\r\n"
        "broker = mqtts://broker.example:8883  # the fleet's\r\ntopic = vexlo/M\xC3\xBCller\r\n"
        "user = car1\r\npassword-file = C:\\Vexlo secrets\\pw.txt\r\n"
        "cafile = C:\\Vexlo CA\\ca.pem\r\ncert = C:\\c.pem\r\nkey = C:\\k.pem\r\n"
        "spool-limit = 1000\r\nhome-assistant = true\r\n";
    const struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> arguments;  // after "publish --config CONFIG"
        std::string error;                   // publish's first line in the log; empty: none
    } cases[] = {
        {"a spool in the file is the service's spool", "spool = D:\\svc spool\r\n", {}, ""},
        {"without one, the program data's", "broker = mqtt://b\r\n", {"--spool", paths.spool}, ""},
        {"every key is taken; a wrong value is named with its line",
         everyKey + "interval = fast\r\nspool = D:\\svc spool\r\n",
         {},
         "vexlo: " + paths.config + ":17: invalid --interval 'fast'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(paths.config, c.text);
        std::vector<std::string> expected = {"publish", "--config", paths.config};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        const std::vector<std::string> arguments = ServicePublishArguments(paths);
        EXPECT_EQ(arguments, expected);
        if (!c.error.empty()) {
            std::ostringstream out;
            std::ostringstream err;
            CliStreams io{out, err, false, false, false};
            EXPECT_EQ(RunCli(arguments, io), 2);
            EXPECT_EQ(err.str().substr(0, c.error.size()), c.error) << err.str();
            EXPECT_EQ(err.str().find("--help"), std::string::npos) << err.str();
            EXPECT_EQ(err.str().find("\n"), err.str().size() - 1) << "one problem only";
        }
    }
}

TEST(ServicePathsTest, BelowTheMachinesProgramData) {
    std::string error;
    const std::optional<ServicePaths> paths = MachineServicePaths(&error);
    ASSERT_TRUE(paths) << error;
    const char* programData = std::getenv("ProgramData");
    ASSERT_NE(programData, nullptr);
    EXPECT_EQ(paths->folder, std::string(programData) + "\\Vexlo");
    EXPECT_EQ(paths->config, paths->folder + "\\publish.conf");
    EXPECT_EQ(paths->spool, paths->folder + "\\spool");
    EXPECT_EQ(paths->password, paths->folder + "\\publish.password");
    EXPECT_EQ(paths->log, paths->folder + "\\publish.log");
}

}  // namespace
}  // namespace vexlo
