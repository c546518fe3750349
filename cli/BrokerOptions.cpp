#include "BrokerOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>

#include "BoundedText.h"
#include "ProgramIo.h"
#include "PublishConfig.h"
#include "PublishSystem.h"
#include "TextRules.h"
#ifdef _WIN32
#include "ServiceSecretFile.h"
#endif

namespace vexlo {

bool ReadPassword(const std::string& path, std::string& password, std::string* problem) {
    std::unique_ptr<std::istream> in;
    if (!OpenBrokerText(path, in, problem)) {
        return false;
    }
    BoundedLines lines(*in);
    lines.Next(password);
    if (!lines.Problem().empty()) {
        *problem = path + ": " + lines.Problem();
        return false;
    }
    if (in->bad()) {
        *problem = path + ": cannot be read";
        return false;
    }
    // The line end (CRLF too) and the blanks an editor leaves at a line's end are no part of
    // the password: a password cannot end in a blank.
    while (!password.empty() &&
           (password.back() == '\r' || password.back() == ' ' || password.back() == '\t')) {
        password.pop_back();
    }
    return true;
}

CliOutcome ReadBrokerOptions(const CommandLine& line, BrokerLogin& login) {
    if (line.broker.empty()) {
        return CliError{kExitUsage,
                        "give the broker: --broker mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"};
    }
    std::string error;
    const std::optional<BrokerAddress> broker = ParseBrokerAddress(line.broker, &error);
    if (!broker) {
        return CliError{kExitUsage,
                        "invalid --broker '" + BrokerTextForMessages(line.broker) + "': " + error};
    }
    // A user name in the address is --user's; given both ways they must agree.
    if (!broker->user.empty() && !line.user.empty() && broker->user != line.user) {
        return CliError{kExitUsage, "--user " + PrintableUtf8(line.user) +
                                        " and the user in --broker differ: give one"};
    }
    const std::string user = line.user.empty() ? broker->user : line.user;
    if (!broker->tls && !(line.caFile.empty() && line.certFile.empty() && line.keyFile.empty())) {
        return CliError{kExitUsage, "--cafile, --cert and --key need a mqtts:// broker"};
    }
    if (!line.keyFile.empty() && line.certFile.empty()) {
        return CliError{kExitUsage, "--key needs --cert, the certificate that the key belongs to"};
    }
    if (!line.passwordFile.empty() && user.empty()) {
        return CliError{kExitUsage, "--password-file needs --user"};
    }
    const std::optional<std::string> passwordVariable = EnvironmentText(kPasswordVariable);
    if (!user.empty() && line.passwordFile.empty() && !passwordVariable) {
        return CliError{kExitUsage, "--user " + PrintableUtf8(user) +
                                        " needs a password: give --password-file FILE (its "
                                        "first line) or set $" +
                                        kPasswordVariable};
    }
    const std::pair<const char*, const std::string*> files[] = {
        {"--cafile", &line.caFile}, {"--cert", &line.certFile}, {"--key", &line.keyFile}};
    for (const auto& [option, file] : files) {
        if (std::string reason; !file->empty() && !Readable(*file, &reason)) {
            return CliError{kExitFailure,
                            std::string(option) + " " + PrintableUtf8(*file) + ": " + reason};
        }
    }
    login.broker = *broker;
    login.user = user;
    login.password.clear();
    if (!user.empty()) {
        if (!line.passwordFile.empty()) {
#ifdef _WIN32
            // As an ssh client holds a private key: a password that others may read is not
            // used (the service's account, SYSTEM and Administrators only).
            if (const std::optional<std::string> refusal =
                    CheckSecretFile(line.passwordFile, ProcessAccountSid())) {
                return CliError{kExitFailure, "--password-file " + *refusal};
            }
#endif
            if (std::string problem; !ReadPassword(line.passwordFile, login.password, &problem)) {
                return CliError{kExitFailure, "--password-file " + problem};
            }
        } else {
            login.password = *passwordVariable;
        }
    }
    login.caFile = line.caFile;
    login.certFile = line.certFile;
    login.keyFile = line.keyFile;
    return std::nullopt;
}

int SubscriberFailureStatus(MqttSubscriber::Failure failure) {
    switch (failure) {
    case MqttSubscriber::Failure::HostUnknown:
        return kExitBrokerHost;
    case MqttSubscriber::Failure::Tls:
        return kExitBrokerTls;
    case MqttSubscriber::Failure::Login:
    case MqttSubscriber::Failure::Subscription:
        return kExitBrokerLogin;
    default:
        return kExitFailure;
    }
}

CliOutcome ReadFleetReaderOptions(const CommandLine& line, bool live,
                                  FleetReader::Options& options) {
    BrokerLogin login;
    if (CliOutcome failure = ReadBrokerOptions(line, login)) {
        return failure;
    }
    MqttSubscriber::Settings& settings = options.broker;
    settings.host = login.broker.host;
    settings.port = login.broker.port;
    settings.tls = login.broker.tls;
    settings.user = login.user;
    settings.password = login.password;
    settings.caFile = login.caFile;
    settings.certFile = login.certFile;
    settings.keyFile = login.keyFile;
    options.root = line.topicRoot;
    options.live = live;
    // The longest the broker may stay silent while a step of the read awaits its end mark: a
    // few hundred messages take milliseconds on a good link, and a broker that dropped the end
    // mark would otherwise be waited for without end.
    options.answerBound = std::chrono::seconds(5);
    return std::nullopt;
}

}  // namespace vexlo
