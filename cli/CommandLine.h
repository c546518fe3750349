// The command line of vexlo: global options (accepted before or after the command), the
// command, its own options and its arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OutputTable.h"
#include "PublishConfig.h"

namespace vexlo {

struct CommandLine {
    std::string command;                 // empty when none was given
    std::size_t commandAt = 0;           // the command's index in the arguments
    std::vector<std::string> arguments;  // the command's operands

    // Global options.
    std::string port = "auto";         // --port, else $VEXLO_PORT, else auto
    std::vector<std::string> ports;    // every --port given, in order (load and dump take several)
    bool allPorts = false;             // load, dump --all-ports: every port where one answers
    bool portFromEnvironment = false;  // port is $VEXLO_PORT's
    int highestPort = 10;              // --highest
    bool simulate = false;             // --simulate: a simulated controller in-process as COM1
    std::optional<OutputFormat> format;
    bool quiet = false;
    bool help = false;
    bool version = false;

    // Command options.
    bool all = false;              // get --all
    bool dryRun = false;           // load --dry-run
    double intervalSeconds = 1.0;  // monitor --interval
    long count = 0;                // monitor --count; 0: until interrupted
    bool reconnect = false;        // monitor --reconnect

    // publish (see PublishOptions.h for their meaning).
    std::string broker;                    // --broker mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    std::string topic;                     // --topic; empty: vexlo/<hostname>
    std::string user;                      // --user
    std::string passwordFile;              // --password-file
    std::string caFile;                    // --cafile
    std::string certFile;                  // --cert
    std::string keyFile;                   // --key
    std::string spool;                     // --spool; empty: the user's state folder
    long spoolLimit = 302400;              // --spool-limit: a week of samples every 2 s
    bool homeAssistant = false;            // --home-assistant
    std::string configFile;                // --config: options read from a file first
    std::string acceptProfiles;            // --accept-profiles: operator keys; empty: none
    long maxWritesPerDay = 10;             // --max-writes-per-day: of each setting, by orders
    std::vector<std::string> passThrough;  // simulate: its arguments, untouched

    // fleet (with publish's --broker, --user, --password-file, --cafile, --cert, --key and
    // --config).
    std::string topicRoot = "vexlo";  // --topic-root: every ROOT/NAME/... is vehicle NAME
    std::string profileFile;          // --profile: the reference settings; empty: majority
    bool differences = false;         // --differences: one line per differing setting
    bool watch = false;               // --watch: a live table on the terminal
    double waitSeconds = 1.0;         // --wait: the quiet time that makes the table whole

    // rollout (with fleet's connection options, --topic-root, --profile and --wait).
    std::vector<std::string> vehicles;  // --vehicles NAME,...: only these; empty: all
    std::string waves = "1,10%,100%";   // --waves: the waves' sizes (RolloutEngine.h)
    long maxFailures = 0;               // --max-failures: the first failure past it stops
    double waveTimeoutSeconds = 300.0;  // --wave-timeout: a wave's time for its reports
    double expiresSeconds = 3600.0;     // --expires: an order's life from its sending
    std::string signingKeyFile;         // --signing-key: the operator's Ed25519 key (PEM)
    std::string rolloutId;              // --rollout: the rollout's id; empty: the profile's
};

struct CommandLineResult {
    CommandLine commandLine;
    std::string error;  // empty when the command line is good
};

// args excludes the program name. portFromEnvironment is $VEXLO_PORT (may be null).
CommandLineResult ParseCommandLine(const std::vector<std::string>& args,
                                   const char* portFromEnvironment);

// Whether the long option takes a value; nothing for a name that is no option's.
std::optional<bool> OptionTakesValue(std::string_view longName);

// publish's and fleet's --config FILE (PublishConfig.h), its keys the long options above.
bool ReadConfigOptions(const std::string& path, std::vector<std::string>& options,
                       std::string* error);
ConfigFile ReadConfigFile(const std::string& path);

// The commands vexlo knows, in the order the help lists them.
const std::vector<std::string>& CommandNames();

}  // namespace vexlo
