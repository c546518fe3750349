#include "PublishSystem.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "WideText.h"

namespace vexlo {

namespace {

std::string Variable(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? win32::WideToUtf8(value) : std::string();
}

}  // namespace

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size) || size == 0) {
        return "localhost";
    }
    return win32::WideToUtf8(std::wstring(name, size));
}

std::string DefaultSpoolDir() {
    std::string base = Variable(L"LOCALAPPDATA");
    if (base.empty()) {
        base = Variable(L"USERPROFILE");
        base = base.empty() ? "." : base + "\\AppData\\Local";
    }
    return base + "\\Vexlo\\spool";
}

namespace {

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Makes the folder, and first the folders above it where the system says the path is not
// found; false with the error of the call that failed, so that a missing drive is "path not
// found" and a name that cannot be is the system's own words for it.
bool MakeFolder(const std::wstring& folder, DWORD* error) {
    if (CreateDirectoryW(folder.c_str(), nullptr) || IsFolder(folder)) {
        return true;
    }
    *error = GetLastError();
    const std::size_t separator = folder.find_last_of(L"\\/");
    // A drive ("D:") or a share's root has no parent to make: its own error stands.
    if (*error != ERROR_PATH_NOT_FOUND || separator == std::wstring::npos || separator == 0 ||
        folder[separator - 1] == L':' || folder[separator - 1] == L'\\') {
        return false;
    }
    DWORD parentError = 0;
    if (!MakeFolder(folder.substr(0, separator), &parentError)) {
        return false;  // *error stays what this folder's call said: the path is not found
    }
    if (CreateDirectoryW(folder.c_str(), nullptr) || IsFolder(folder)) {
        return true;
    }
    *error = GetLastError();
    return false;
}

}  // namespace

// The folders take the permissions of the folder they are made in; below the user's profile
// that is the user's own.
bool MakeFolders(const std::string& path, std::string* error) {
    std::wstring folder = win32::Utf8ToWide(path);
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    DWORD failure = 0;
    if (!MakeFolder(folder, &failure)) {
        *error = path + ": " + win32::SystemMessage(failure);
        return false;
    }
    return true;
}

bool Readable(const std::string& path, std::string* reason) {
    const std::wstring wide = win32::Utf8ToWide(path);
    if (IsFolder(wide)) {
        *reason = "is a folder, not a file";
        return false;
    }
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *reason = win32::SystemMessage(GetLastError());
        return false;
    }
    CloseHandle(file);
    return true;
}

CliOutcome CheckBrokerHost(const BrokerAddress& broker) {
    // The socket library is started once for the process; the MQTT library starts it too.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        return std::nullopt;  // the connection itself will say what is wrong
    }
    addrinfoW hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfoW* found = nullptr;
    const int rc = GetAddrInfoW(win32::Utf8ToWide(broker.host).c_str(), nullptr, &hints, &found);
    if (found != nullptr) {
        FreeAddrInfoW(found);
    }
    if (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA) {
        return CliError{kExitBrokerHost, "unknown broker host '" + broker.host + "' (" +
                                             win32::SystemMessage(static_cast<unsigned long>(rc)) +
                                             ")"};
    }
    return std::nullopt;
}

}  // namespace vexlo
