// The Win32 side of the COM numbering: COM n is Windows' own COM n, and the ports that exist
// are the ones the serial drivers list under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "SystemSerial.h"
#include "WideText.h"

namespace vexlo {
namespace {

// The N of "COMN" (any case); 0 for any other text.
int ComNumber(const std::wstring& name) {
    if (name.size() < 4 || std::towupper(name[0]) != L'C' || std::towupper(name[1]) != L'O' ||
        std::towupper(name[2]) != L'M') {
        return 0;
    }
    int number = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9' || number > 100000) {
            return 0;
        }
        number = number * 10 + (name[i] - L'0');
    }
    return number;
}

}  // namespace

std::vector<SystemPort> ListSystemPorts(const std::string&) {
    std::vector<SystemPort> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return ports;  // no serial driver has listed a port
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = sizeof name / sizeof name[0];
        wchar_t data[64];
        DWORD dataBytes = sizeof data - sizeof data[0];  // room for a terminator
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result != ERROR_SUCCESS || type != REG_SZ) {
            continue;  // a value too long for a port name is no port name
        }
        data[dataBytes / sizeof data[0]] = L'\0';
        const std::wstring comName(data);
        const int number = ComNumber(comName);
        if (number < 1) {
            continue;
        }
        // The value's name is the driver's device, e.g. \Device\Serial0 or \Device\VCP0.
        ports.push_back(SystemPort{number, SystemComDevice(number),
                                   win32::WideToUtf8(std::wstring(name, nameLength))});
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(),
              [](const SystemPort& a, const SystemPort& b) { return a.number < b.number; });
    return ports;
}

std::string SystemDeviceIdentity(const std::string& path) {
    // COM ports are Windows' own names: COM3, com3, \\.\COM3 and //./COM03 are one port.
    std::wstring name = win32::Utf8ToWide(path);
    for (const wchar_t* prefix : {L"\\\\.\\", L"//./"}) {
        const std::wstring start(prefix);
        if (name.compare(0, start.size(), start) == 0) {
            name.erase(0, start.size());
            break;
        }
    }
    if (const int number = ComNumber(name); number > 0) {
        return "COM" + std::to_string(number);
    }
    // Any other device by its name, which Windows does not tell apart by case.
    std::wstring upper;
    for (const wchar_t c : win32::Utf8ToWide(path)) {
        upper.push_back(c == L'/' ? L'\\' : static_cast<wchar_t>(std::towupper(c)));
    }
    return win32::WideToUtf8(upper);
}

std::string SystemComDevice(int number) {
    if (number < 1) {
        return {};
    }
    // The device namespace name, which opens COM10 and above too.
    return "\\\\.\\COM" + std::to_string(number);
}

}  // namespace vexlo
