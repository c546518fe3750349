// The publish service's log, where Windows users look: each line goes to the Application event
// log under the service's own source and, with a time stamp, to publish.log, which is kept to
// a bounded size by starting it anew after moving the full one to publish.log.1.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "ServiceRunner.h"

namespace vexlo {

// publish.log: a line at a time, opened for each line (there is one per change of state, so a
// file that another program holds open for reading never blocks the next).
class BoundedLogFile {
public:
    // 1 MiB: years of changes of state, and one older file beside it.
    static constexpr std::int64_t kDefaultLimitBytes = 1 << 20;

    explicit BoundedLogFile(std::string path, std::int64_t limitBytes = kDefaultLimitBytes);

    // Appends the line (with CRLF). A line that would take the file past its limit first moves
    // it to PATH.1 (over the older one). False with *error when the file cannot be written.
    bool Append(const std::string& line, std::string* error);

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::int64_t m_limitBytes;
};

// The Application event log under a source of our own, which the installer registers with
// vexlo.exe as its message file.
class EventLogSource {
public:
    explicit EventLogSource(const wchar_t* source);
    ~EventLogSource();
    EventLogSource(const EventLogSource&) = delete;
    EventLogSource& operator=(const EventLogSource&) = delete;

    // False when the event log refused the line (or the source could not be opened).
    bool Write(ServiceLogLevel level, const std::string& text);

private:
    void* m_handle = nullptr;
};

// The service's log: each line to the event log and to publish.log. A line that neither can take
// is dropped; the service goes on (there is nowhere left to say it).
class ServiceLogWriter : public ServiceLog {
public:
    ServiceLogWriter(EventLogSource* events, BoundedLogFile* file);
    void Write(ServiceLogLevel level, const std::string& text) override;

private:
    EventLogSource* m_events;
    BoundedLogFile* m_file;
    // Lines come from the service's main thread and from the manager's control thread.
    std::mutex m_mutex;
};

// The level of a line of publish's stderr, as publish wrote it ("vexlo: " and all), told by
// the way publish writes it. "vexlo: TIME: TEXT" is an event of the run: the good news
// (connected to the broker, the controller regained, the spool written again) is information,
// every other event (a broker or controller lost, samples dropped, the spool not written) a
// warning. "vexlo: TEXT" without a time is a refusal or the failure that ends the run: an
// error. A line without "vexlo: " continues the message before it and keeps its level,
// previous.
ServiceLogLevel PublishLineLevel(std::string_view line, ServiceLogLevel previous);

// A stream whose whole lines go to a ServiceLog: publish's output in the service, so that its
// own messages (broker lost, controller back, refusals) reach the log as they are.
class LogLineBuffer : public std::streambuf {
public:
    // Every line at one level.
    LogLineBuffer(ServiceLog& log, ServiceLogLevel level) : m_log(log), m_fixed(level) {}
    // publish's stderr: each line at its PublishLineLevel.
    explicit LogLineBuffer(ServiceLog& log) : m_log(log) {}
    ~LogLineBuffer() override;

protected:
    int_type overflow(int_type c) override;

private:
    void Flush();

    ServiceLog& m_log;
    std::optional<ServiceLogLevel> m_fixed;
    // The level of the line before, for the lines that continue its message.
    ServiceLogLevel m_previous = ServiceLogLevel::kError;
    std::string m_line;
};

}  // namespace vexlo
