// The connection options that publish and fleet share (--broker, --user, --password-file or
// $VEXLO_MQTT_PASSWORD, --cafile, --cert, --key), checked and read in one place before anything
// is opened, so that both commands refuse the same mistakes with the same words.
#pragma once

#include <string>

#include "BrokerAddress.h"
#include "CliError.h"
#include "CommandLine.h"
#include "FleetReader.h"

namespace vexlo {

// Where a password comes from when no --password-file is given. Never an option's value, so
// that it does not show in the process list.
constexpr const char* kPasswordVariable = "VEXLO_MQTT_PASSWORD";

struct BrokerLogin {
    BrokerAddress broker;
    std::string user;  // empty: no login
    std::string password;
    std::string caFile;  // empty: the system's CAs
    std::string certFile;
    std::string keyFile;
};

// Checks the options and reads the password: a usage error names the option that is wrong,
// a file that cannot be read is named with its option.
CliOutcome ReadBrokerOptions(const CommandLine& line, BrokerLogin& login);

// fleet and rollout: the options of the fleet's reader from the command line (the broker, the
// login, TLS, --topic-root); live as the caller says. A usage error or a file that cannot be
// read is returned, as ReadBrokerOptions returns it.
CliOutcome ReadFleetReaderOptions(const CommandLine& line, bool live,
                                  FleetReader::Options& options);

// The exit status of a failed start of a subscriber (fleet, rollout): 9 for an unknown host, 8
// for a failed TLS check, 7 for a refused login or subscription, else 1.
int SubscriberFailureStatus(MqttSubscriber::Failure failure);

// The password in a password file: its first line, read with the bounds of BoundedText.h (a
// byte-order mark at its start is no part of it), without the line end (LF or CRLF) and
// without the blanks (spaces, tabs) at the line's end, which an editor leaves unseen; false
// with "PATH: reason" in *problem.
bool ReadPassword(const std::string& path, std::string& password, std::string* problem);

}  // namespace vexlo
