#include "ServicePublish.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "BrokerOptions.h"
#include "CliApp.h"
#include "CommandLine.h"
#include "ExitStatus.h"
#include "ServiceLogs.h"
#include "ServiceSecretFile.h"
#include "WideText.h"

namespace vexlo {

namespace {

bool Exists(const std::string& path) {
    return GetFileAttributesW(win32::Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::vector<std::string> ServicePublishArguments(const ServicePaths& paths) {
    std::vector<std::string> arguments = {"publish", "--config", paths.config};
    // A file that cannot be read, or has errors, is publish's to report, with its lines.
    const ConfigFile file = ReadConfigFile(paths.config);
    const bool spoolGiven = std::any_of(
        file.settings.begin(), file.settings.end(),
        [](const ConfigSetting& setting) { return setting.option.rfind("--spool=", 0) == 0; });
    if (!spoolGiven) {
        arguments.insert(arguments.end(), {"--spool", paths.spool});
    }
    return arguments;
}

int PreparePublish(const ServicePaths& paths, ServiceLog& log) {
    if (!Exists(paths.password)) {
        return kExitOk;
    }
    std::string password;
    if (std::string problem; !ReadPassword(paths.password, password, &problem)) {
        log.Write(ServiceLogLevel::kError, problem);
        return kExitFailure;
    }
    if (password.empty()) {
        return kExitOk;
    }
    if (const std::optional<std::string> refusal =
            CheckSecretFile(paths.password, ProcessAccountSid())) {
        log.Write(ServiceLogLevel::kError, *refusal);
        return kExitFailure;
    }
    // Wide, as publish reads it: the narrow environment is the ANSI code page's.
    if (_wputenv_s(win32::Utf8ToWide(kPasswordVariable).c_str(),
                   win32::Utf8ToWide(password).c_str()) != 0) {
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
    CliStreams io{out, err, false, false, false};
    return RunCli(ServicePublishArguments(paths), io, nullptr, &stop);
}

}  // namespace vexlo
