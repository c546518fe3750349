#include "ServiceLogs.h"

#include <windows.h>

#include <ctime>

#include "LocalTime.h"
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

}  // namespace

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
    // publish's messages begin with "vexlo: ", which says nothing in the service's own log.
    constexpr std::string_view kPrefix = "vexlo: ";
    std::string text = m_line.rfind(kPrefix, 0) == 0 ? m_line.substr(kPrefix.size()) : m_line;
    m_line.clear();
    m_log.Write(m_level, text);
}

}  // namespace vexlo
