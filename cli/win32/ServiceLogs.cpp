#include "ServiceLogs.h"

#include <windows.h>

#include <algorithm>
#include <ctime>
#include <iterator>

#include "LocalTime.h"
#include "PollLoop.h"
#include "WideText.h"

namespace vexlo {

namespace {

// The one message of the service's message table: "%1", the line itself.
constexpr DWORD kLineEventId = 1;

WORD EventType(ServiceLogLevel level) {
    switch (level) {
    case ServiceLogLevel::kError:
        return EVENTLOG_ERROR_TYPE;
    case ServiceLogLevel::kWarning:
        return EVENTLOG_WARNING_TYPE;
    case ServiceLogLevel::kInformation:
        break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

const char* LevelText(ServiceLogLevel level) {
    switch (level) {
    case ServiceLogLevel::kError:
        return "error";
    case ServiceLogLevel::kWarning:
        return "warning";
    case ServiceLogLevel::kInformation:
        break;
    }
    return "info";
}

// publish's messages begin with this, which says nothing in the service's own log.
constexpr std::string_view kProgramPrefix = "vexlo: ";

// The starts of the events of publish that are good news; every other event is a warning, so
// that one added later is seen rather than lost among the information.
constexpr std::string_view kGoodNews[] = {
    "connected to the broker ",    // MqttPublisher: connected, or connected again
    "connected again to ",         // the controller regained
    "the spool is written again",  // MqttPublisher: the disk takes the spool again
    kReconnectingServiceText,      // after a controller lost: what publish does about it
};

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text of an event line, "2026-12-18T01:10:00.123+01:00: TEXT" (ReportAt), after its time;
// nothing for a line that does not begin with a time.
std::optional<std::string_view> EventText(std::string_view line) {
    const bool dated = line.size() > 11 && IsDigits(line.substr(0, 4)) && line[4] == '-' &&
                       IsDigits(line.substr(5, 2)) && line[7] == '-' &&
                       IsDigits(line.substr(8, 2)) && line[10] == 'T';
    // The time has colons of its own, but none with a blank after it.
    const std::size_t end = dated ? line.find(": ", 11) : std::string_view::npos;
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return line.substr(end + 2);
}

}  // namespace

ServiceLogLevel PublishLineLevel(std::string_view line, ServiceLogLevel previous) {
    if (!StartsWith(line, kProgramPrefix)) {
        return previous;
    }
    const std::optional<std::string_view> event = EventText(line.substr(kProgramPrefix.size()));
    if (!event) {
        return ServiceLogLevel::kError;
    }
    const bool good =
        std::any_of(std::begin(kGoodNews), std::end(kGoodNews),
                    [&](std::string_view start) { return StartsWith(*event, start); });
    return good ? ServiceLogLevel::kInformation : ServiceLogLevel::kWarning;
}

BoundedLogFile::BoundedLogFile(std::string path, std::int64_t limitBytes)
    : m_path(std::move(path)), m_limitBytes(limitBytes) {}

bool BoundedLogFile::Append(const std::string& line, std::string* error) {
    const std::wstring path = win32::Utf8ToWide(m_path);
    const std::string data = line + "\r\n";
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
        const std::int64_t size =
            (static_cast<std::int64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
        if (size > 0 && size + static_cast<std::int64_t>(data.size()) > m_limitBytes) {
            const std::wstring older = path + L".1";
            if (!MoveFileExW(path.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                *error = m_path + ": cannot move it to " + m_path +
                         ".1: " + win32::SystemErrorText(GetLastError());
                return false;
            }
        }
    }
    // Readers and a rename by another writer are let in: the file is only ever appended to.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = m_path + ": " + win32::SystemErrorText(GetLastError());
        return false;
    }
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    const DWORD failure = GetLastError();
    CloseHandle(file);
    if (!ok || written != data.size()) {
        *error = m_path + ": " + win32::SystemErrorText(ok ? ERROR_HANDLE_DISK_FULL : failure);
        return false;
    }
    return true;
}

EventLogSource::EventLogSource(const wchar_t* source)
    : m_handle(RegisterEventSourceW(nullptr, source)) {}

EventLogSource::~EventLogSource() {
    if (m_handle != nullptr) {
        DeregisterEventSource(m_handle);
    }
}

bool EventLogSource::Write(ServiceLogLevel level, const std::string& text) {
    if (m_handle == nullptr) {
        return false;
    }
    const std::wstring wide = win32::Utf8ToWide(text);
    LPCWSTR strings[] = {wide.c_str()};
    return ReportEventW(m_handle, EventType(level), 0, kLineEventId, nullptr, 1, 0, strings,
                        nullptr) != FALSE;
}

ServiceLogWriter::ServiceLogWriter(EventLogSource* events, BoundedLogFile* file)
    : m_events(events), m_file(file) {}

void ServiceLogWriter::Write(ServiceLogLevel level, const std::string& text) {
    std::string line = LocalDateText(std::time(nullptr)) + " " + LevelText(level) + ": ";
    // The lines of a message after its first (a refusal's remedy) are indented below it.
    for (char c : text) {
        line += c == '\n' ? std::string("\r\n    ") : std::string(1, c);
    }
    std::lock_guard lock(m_mutex);
    if (m_events != nullptr) {
        (void)m_events->Write(level, text);  // the file still has the line
    }
    if (m_file != nullptr) {
        std::string error;
        (void)m_file->Append(line, &error);  // the event log still has it
    }
}

LogLineBuffer::~LogLineBuffer() {
    Flush();
}

LogLineBuffer::int_type LogLineBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char ch = traits_type::to_char_type(c);
    if (ch == '\n') {
        Flush();
    } else if (ch != '\r') {
        m_line += ch;
    }
    return c;
}

void LogLineBuffer::Flush() {
    if (m_line.empty()) {
        return;
    }
    const ServiceLogLevel level = m_fixed ? *m_fixed : PublishLineLevel(m_line, m_previous);
    m_previous = level;
    std::string text =
        StartsWith(m_line, kProgramPrefix) ? m_line.substr(kProgramPrefix.size()) : m_line;
    m_line.clear();
    m_log.Write(level, text);
}

}  // namespace vexlo
