#include "ServicePublish.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "CliApp.h"
#include "ExitStatus.h"
#include "ServiceLogs.h"
#include "ServiceSecretFile.h"
#include "WideText.h"

namespace vexlo {

namespace {

// The broker's password reaches publish as on Linux, where the unit's environment file gives it:
// in the environment of the service's own process, which only SYSTEM and Administrators can read.
constexpr const char* kPasswordVariable = "VEXLO_MQTT_PASSWORD";

bool Exists(const std::string& path) {
    return GetFileAttributesW(win32::Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The command line of the service's publish: its settings from publish.conf, and the spool in
// the program data folder, where a service that runs as LocalSystem keeps what is the machine's.
std::vector<std::string> PublishArguments(const ServicePaths& paths) {
    return {"publish", "--config", paths.config, "--spool", paths.spool};
}

}  // namespace

int PreparePublish(const ServicePaths& paths, ServiceLog& log) {
    if (!Exists(paths.password)) {
        return kExitOk;
    }
    std::ifstream in(std::filesystem::path(win32::Utf8ToWide(paths.password)));
    std::string password;
    if (!in || (!std::getline(in, password) && !in.eof())) {
        log.Write(ServiceLogLevel::kError, paths.password + ": cannot be read");
        return kExitFailure;
    }
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    if (password.empty()) {
        return kExitOk;
    }
    if (const std::optional<std::string> refusal =
            CheckSecretFile(paths.password, ProcessAccountSid())) {
        log.Write(ServiceLogLevel::kError, *refusal);
        return kExitFailure;
    }
    if (_putenv_s(kPasswordVariable, password.c_str()) != 0) {
        log.Write(ServiceLogLevel::kError, "the password cannot be handed to publish");
        return kExitFailure;
    }
    return kExitOk;
}

int RunPublishInService(const ServicePaths& paths, ServiceLog& log, const std::atomic<bool>& stop) {
    LogLineBuffer outLines(log, ServiceLogLevel::kInformation);
    LogLineBuffer errLines(log);
    std::ostream out(&outLines);
    std::ostream err(&errLines);
    CliStreams io{out, err, false, false};
    return RunCli(PublishArguments(paths), io, nullptr, &stop);
}

}  // namespace vexlo
