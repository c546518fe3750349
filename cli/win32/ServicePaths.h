// Where the Windows service of publish keeps its files: a folder Vexlo in the machine's
// program data (%ProgramData%, C:\ProgramData as a rule), which the installer makes.
#pragma once

#include <optional>
#include <string>

namespace vexlo {

// The service's name for the service manager and its event log source.
inline constexpr const wchar_t* kServiceName = L"vexlo-publish";
inline constexpr const wchar_t* kServiceDisplayName = L"Vexlo publish";

struct ServicePaths {
    std::string folder;    // %ProgramData%\Vexlo
    std::string config;    // publish.conf: the same keys as on Linux
    std::string spool;     // spool
    std::string password;  // publish.password: the broker's password, readable by the service only
    std::string log;       // publish.log, and publish.log.1 before it
};

// The paths below a program data folder (UTF-8).
ServicePaths ServicePathsIn(const std::string& programData);
// The paths below this machine's program data folder; nothing, with *error, when the system
// does not name it.
std::optional<ServicePaths> MachineServicePaths(std::string* error);

}  // namespace vexlo
