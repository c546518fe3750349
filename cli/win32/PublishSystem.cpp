#include "PublishSystem.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <io.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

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

// The folders take the permissions of the folder they are made in; below the user's profile
// that is the user's own.
bool MakeFolders(const std::string& path, std::string* error) {
    std::error_code failure;
    const std::filesystem::path folder(win32::Utf8ToWide(path));
    std::filesystem::create_directories(folder, failure);
    if (failure && !std::filesystem::is_directory(folder)) {
        *error = path + ": " + failure.message();
        return false;
    }
    return true;
}

bool Readable(const std::string& path) {
    return _waccess(win32::Utf8ToWide(path).c_str(), 4) == 0;  // 4: read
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
