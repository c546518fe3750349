/*
 * Turns the words of a command line into a CommandLine, or stops with an error text at the first
 * word that is wrong. ParseCommandLine walks the words from left to right, looks each option up in
 * kOptions, checks it against the command read so far and hands its value to ApplyOption, which
 * checks and stores it. The order of words therefore matters: a command's own options are accepted
 * only after its name. Configuration files rely on the same table, through OptionTakesValue.
 */
#include "CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "BrokerAddress.h"
#include "PublishConfig.h"
#include "TextRules.h"

namespace vexlo {

namespace {

constexpr int kMaxHighestPort = 256;
// The messages in ApplyOption spell out the limits of --interval, --wait and the rollout options
// as plain text, so a changed limit needs its message changed too; only the one for --highest is
// built from its constant.
constexpr double kMinIntervalSeconds = 0.1;
constexpr double kMaxIntervalSeconds = 86400.0;
constexpr double kMinWaitSeconds = 0.1;
constexpr double kMaxWaitSeconds = 600.0;
// rollout: a wave waits at least a second and at most a day for its reports; an order lives
// from a minute (a vehicle must have time to take it) to 30 days.
constexpr double kMinWaveTimeoutSeconds = 1.0;
constexpr double kMaxWaveTimeoutSeconds = 86400.0;
constexpr double kMinExpiresSeconds = 60.0;
constexpr double kMaxExpiresSeconds = 30.0 * 86400.0;
// More names than this in --vehicles is a list for a file, not a command line.
constexpr std::size_t kMaxVehicleNames = 10000;
constexpr long kMaxMaxFailures = 1000000;

// Ties a row of kOptions to its case in ApplyOption. That switch has no default, so a new option
// needs an entry here, a row and a case; without the case its value would be accepted and dropped.
enum class OptionId {
    Port,
    Highest,
    Simulate,
    Format,
    Quiet,
    Help,
    Version,
    All,
    DryRun,
    Interval,
    Count,
    Reconnect,
    AllPorts,
    Broker,
    Topic,
    User,
    PasswordFile,
    CaFile,
    Cert,
    Key,
    Spool,
    SpoolLimit,
    HomeAssistant,
    Config,
    TopicRoot,
    Profile,
    Differences,
    Watch,
    Wait,
    Vehicles,
    Waves,
    MaxFailures,
    WaveTimeout,
    Expires,
    SigningKey,
    Rollout,
    AcceptProfiles,
    MaxWritesPerDay
};

struct OptionSpec {
    OptionId id;
    std::string_view longName;
    char shortName;  // 0: none
    bool takesValue;
    // Several commands are separated by exactly one blank: OwnersOf cuts at each blank, and a
    // second one would yield an empty owner.
    std::string_view command;  // empty: a global option; else the commands that have it
};

// FindOption returns the first row that matches, so a long name or a letter may appear once only,
// even when the commands differ: -n is taken for good by load's --dry-run.
constexpr OptionSpec kOptions[] = {
    {OptionId::Port, "port", 'p', true, ""},
    {OptionId::Highest, "highest", 0, true, ""},
    {OptionId::Simulate, "simulate", 0, false, ""},
    {OptionId::Format, "format", 'f', true, ""},
    {OptionId::Quiet, "quiet", 'q', false, ""},
    {OptionId::Help, "help", 'h', false, ""},
    {OptionId::Version, "version", 'V', false, ""},
    {OptionId::All, "all", 'a', false, "get"},
    {OptionId::DryRun, "dry-run", 'n', false, "load"},
    {OptionId::Interval, "interval", 'i', true, "monitor publish"},
    {OptionId::Count, "count", 'c', true, "monitor publish"},
    {OptionId::Reconnect, "reconnect", 'r', false, "monitor"},
    {OptionId::AllPorts, "all-ports", 0, false, "load dump"},
    {OptionId::Broker, "broker", 0, true, "publish fleet rollout"},
    {OptionId::Topic, "topic", 0, true, "publish"},
    {OptionId::User, "user", 0, true, "publish fleet rollout"},
    {OptionId::PasswordFile, "password-file", 0, true, "publish fleet rollout"},
    {OptionId::CaFile, "cafile", 0, true, "publish fleet rollout"},
    {OptionId::Cert, "cert", 0, true, "publish fleet rollout"},
    {OptionId::Key, "key", 0, true, "publish fleet rollout"},
    {OptionId::Spool, "spool", 0, true, "publish"},
    {OptionId::SpoolLimit, "spool-limit", 0, true, "publish"},
    {OptionId::HomeAssistant, "home-assistant", 0, false, "publish"},
    {OptionId::Config, "config", 0, true, "publish fleet rollout"},
    {OptionId::TopicRoot, "topic-root", 0, true, "fleet rollout"},
    {OptionId::Profile, "profile", 0, true, "fleet rollout"},
    {OptionId::Differences, "differences", 0, false, "fleet"},
    {OptionId::Watch, "watch", 'w', false, "fleet"},
    {OptionId::Wait, "wait", 0, true, "fleet rollout"},
    {OptionId::Vehicles, "vehicles", 0, true, "rollout"},
    {OptionId::Waves, "waves", 0, true, "rollout"},
    {OptionId::MaxFailures, "max-failures", 0, true, "rollout"},
    {OptionId::WaveTimeout, "wave-timeout", 0, true, "rollout"},
    {OptionId::Expires, "expires", 0, true, "rollout"},
    {OptionId::SigningKey, "signing-key", 0, true, "rollout"},
    {OptionId::Rollout, "rollout", 0, true, "rollout"},
    {OptionId::AcceptProfiles, "accept-profiles", 0, true, "publish"},
    {OptionId::MaxWritesPerDay, "max-writes-per-day", 0, true, "publish"},
};

const OptionSpec* FindOption(std::string_view longName, char shortName) {
    // Callers fill in one of the two names and leave the other empty or 0. The guards keep that
    // blank from matching: without the test for 0, a search by long name would stop at --highest,
    // the first row without a letter.
    for (const OptionSpec& spec : kOptions) {
        if ((!longName.empty() && spec.longName == longName) ||
            (shortName != 0 && spec.shortName == shortName)) {
            return &spec;
        }
    }
    return nullptr;
}

// The commands that have a command's option: "load dump" is load's and dump's.
std::vector<std::string_view> OwnersOf(const OptionSpec& spec) {
    std::vector<std::string_view> owners;
    std::string_view rest = spec.command;
    while (!rest.empty()) {
        // The min turns "not found" into the end of the text. For "load dump" the first cut is at
        // 4 and removes 5 characters; the second finds no blank, takes "dump" and empties the
        // rest, which ends the loop.
        const std::size_t blank = std::min(rest.find(' '), rest.size());
        owners.push_back(rest.substr(0, blank));
        rest.remove_prefix(std::min(blank + 1, rest.size()));
    }
    return owners;
}

// Whether the option may be given to the command: a global option, or one of its own.
bool BelongsTo(const OptionSpec& spec, std::string_view command) {
    // Before a command has been read the name is empty, which matches no owner in the table, so
    // only global options pass.
    const std::vector<std::string_view> owners = OwnersOf(spec);
    return owners.empty() || std::find(owners.begin(), owners.end(), command) != owners.end();
}

// "'vexlo get'", or "'vexlo load' and 'vexlo dump'".
std::string OwnersText(const OptionSpec& spec) {
    const auto owners = OwnersOf(spec);
    std::string text;
    for (std::size_t i = 0; i < owners.size(); ++i) {
        // Three owners read "'vexlo publish', 'vexlo fleet' and 'vexlo rollout'": a comma between
        // the earlier ones, "and" before the last.
        text += i == 0 ? "" : i + 1 == owners.size() ? " and " : ", ";
        text += "'vexlo " + std::string(owners[i]) + "'";
    }
    return text;
}

// A rollout's id as orders carry it: 1 to 64 of [A-Za-z0-9._-].
bool IsRolloutIdText(std::string_view text) {
    constexpr std::size_t kMaxRolloutId = 64;
    return !text.empty() && text.size() <= kMaxRolloutId &&
           std::all_of(text.begin(), text.end(), [](char c) {
               // Plain ASCII ranges, because std::isalnum would consult the locale and might let
               // other bytes through.
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
           });
}

// "-5" and "-.5" are values (a negative number to set), not options.
bool LooksLikeOption(std::string_view arg) {
    // A lone "-" is an ordinary argument.
    if (arg.size() < 2 || arg.front() != '-') {
        return false;
    }
    const char next = arg[1];
    // For the same reason a digit cannot serve as an option's letter: a word that starts with '-'
    // and a digit is never looked up.
    return !((next >= '0' && next <= '9') || next == '.');
}

// Accepts the whole text or nothing: from_chars skips no blanks and takes no '+', a number too
// large for the type is an error, and the end check refuses "12x". In that last case value is
// already 12 although the result is false, so a caller must go by the result.
template <typename Number>
bool ParseWhole(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The fixed format knows no exponent: "1e3" stops at the 'e' and fails the end check. The isfinite
// test is needed because from_chars also reads "inf" and "nan".
bool ParseSeconds(std::string_view text, double& value) {
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// "90", "90s", "5m", "2h" or "1d" (a fraction allowed: "1.5h"), in seconds.
bool ParseDuration(std::string_view text, double& seconds) {
    double scale = 1.0;
    if (!text.empty()) {
        switch (text.back()) {
        case 's':
            text.remove_suffix(1);
            break;
        case 'm':
            scale = 60.0;
            text.remove_suffix(1);
            break;
        case 'h':
            scale = 3600.0;
            text.remove_suffix(1);
            break;
        case 'd':
            scale = 86400.0;
            text.remove_suffix(1);
            break;
        default:
            break;
        }
    }
    // What is left after the unit must be a number by itself: "m" leaves nothing and "1h30m"
    // leaves "1h30", and both are refused. "1.5h" leaves 1.5 and becomes 5400 seconds. The range
    // is the caller's to check.
    if (!ParseSeconds(text, seconds)) {
        return false;
    }
    seconds *= scale;
    return true;
}

// --vehicles a,b,c: names of one topic level each, printable, given once.
std::string ParseVehicles(const std::string& value, std::vector<std::string>& names) {
    // A second --vehicles replaces the first list, whereas repeated --port options add up.
    names.clear();
    std::string_view rest = value;
    // Runs once more after a trailing comma, with an empty rest, so "a,b," is refused for its
    // empty last name just as "a,,b" and an empty value are.
    while (true) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        const std::string name(rest.substr(0, comma));
        if (name.empty() || PrintableUtf8(name) != name ||
            name.find_first_of("/+#") != std::string::npos) {
            return "give vehicle names (topic levels without /, + or #) separated by commas";
        }
        // A repeated name is dropped without an error and does not count towards the limit; the
        // order of first mention is kept.
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
        if (names.size() > kMaxVehicleNames) {
            return "more than " + std::to_string(kMaxVehicleNames) + " names";
        }
        if (comma == rest.size()) {
            return {};
        }
        rest.remove_prefix(comma + 1);
    }
}

// Stores one option's value and returns an error text, empty on success. Numbers are parsed
// straight into line before their range is checked, so after an error line may hold the refused
// value. An option that takes no value arrives here with an empty one.
std::string ApplyOption(CommandLine& line, const OptionSpec& spec, const std::string& value) {
    const std::string name = "--" + std::string(spec.longName);
    switch (spec.id) {
    case OptionId::Port:
        // The last --port wins in port, for the commands that work on one controller, while ports
        // collects each of them for load and dump. Clearing the flag keeps WrongPortError from
        // blaming the environment for a text given as an option.
        line.port = value;
        line.ports.push_back(value);
        line.portFromEnvironment = false;
        break;
    case OptionId::Highest:
        if (!ParseWhole(value, line.highestPort) || line.highestPort < 1 ||
            line.highestPort > kMaxHighestPort) {
            return "invalid " + name + " '" + value + "': give a port number from 1 to " +
                   std::to_string(kMaxHighestPort);
        }
        break;
    case OptionId::Format:
        line.format = ParseOutputFormat(value);
        if (!line.format) {
            return "invalid " + name + " '" + value + "': give text, tsv, csv or json";
        }
        break;
    case OptionId::Simulate:
        line.simulate = true;
        break;
    case OptionId::Quiet:
        line.quiet = true;
        break;
    case OptionId::Help:
        line.help = true;
        break;
    case OptionId::Version:
        line.version = true;
        break;
    case OptionId::All:
        line.all = true;
        break;
    case OptionId::DryRun:
        line.dryRun = true;
        break;
    case OptionId::Reconnect:
        line.reconnect = true;
        break;
    case OptionId::AllPorts:
        line.allPorts = true;
        break;
    case OptionId::Interval:
        if (!ParseSeconds(value, line.intervalSeconds) ||
            line.intervalSeconds < kMinIntervalSeconds ||
            line.intervalSeconds > kMaxIntervalSeconds) {
            return "invalid " + name + " '" + value + "': give seconds from 0.1 to 86400";
        }
        break;
    case OptionId::Count:
        if (!ParseWhole(value, line.count) || line.count < 1) {
            return "invalid " + name + " '" + value + "': give a whole number of polls, 1 or more";
        }
        break;
    case OptionId::Broker: {
        std::string error;
        // Parsed here only to refuse a wrong address at once. The text itself is stored, and
        // ReadBrokerOptions parses it again.
        if (!ParseBrokerAddress(value, &error)) {
            return "invalid " + name + " '" + BrokerTextForMessages(value) + "': " + error;
        }
        line.broker = value;
        break;
    }
    case OptionId::Topic:
        // The broker would close the connection on a topic that is not UTF-8, again and again.
        if (PrintableUtf8(value) != value) {
            return "invalid " + name + " '" + PrintableUtf8(value) +
                   "': give a topic prefix of printable UTF-8 text";
        }
        // '+' and '#' are MQTT's wildcards, which a topic to publish on may not contain. The test
        // for an empty value has to come before back(), which is undefined on an empty string.
        if (value.empty() || value.find_first_of("+#") != std::string::npos ||
            value.back() == '/') {
            return "invalid " + name + " '" + value +
                   "': give a topic prefix without +, # or a trailing /";
        }
        line.topic = value;
        break;
    case OptionId::User:
        // This and the login and TLS file names below are stored unchecked. ReadBrokerOptions
        // treats an empty one as not given, checks how they fit together, such as --key without
        // --cert, and tests that the files can be read.
        line.user = value;
        break;
    case OptionId::PasswordFile:
        line.passwordFile = value;
        break;
    case OptionId::CaFile:
        line.caFile = value;
        break;
    case OptionId::Cert:
        line.certFile = value;
        break;
    case OptionId::Key:
        line.keyFile = value;
        break;
    case OptionId::Spool:
        line.spool = value;
        break;
    case OptionId::SpoolLimit:
        if (!ParseWhole(value, line.spoolLimit) || line.spoolLimit < 1) {
            return "invalid " + name + " '" + value +
                   "': give a whole number of samples, 1 or more";
        }
        break;
    case OptionId::HomeAssistant:
        line.homeAssistant = true;
        break;
    case OptionId::AcceptProfiles:
        if (value.empty()) {
            return "invalid " + name + " '': give the file of the operators' public keys";
        }
        line.acceptProfiles = value;
        break;
    case OptionId::MaxWritesPerDay:
        // EEPROM cells wear out: a thousand writes a day is already a loop, not an operator.
        if (!ParseWhole(value, line.maxWritesPerDay) || line.maxWritesPerDay < 1 ||
            line.maxWritesPerDay > 1000) {
            return "invalid " + name + " '" + PrintableUtf8(value) +
                   "': give a whole number of writes from 1 to 1000";
        }
        break;
    case OptionId::Config:
        line.configFile = value;
        break;
    case OptionId::TopicRoot:
        // The test for an empty value must stay ahead of back() here too. The value is shown
        // through PrintableUtf8 because it may be refused for the very bytes that cannot be
        // printed.
        if (PrintableUtf8(value) != value || value.empty() ||
            value.find_first_of("+#") != std::string::npos || value.back() == '/') {
            return "invalid " + name + " '" + PrintableUtf8(value) +
                   "': give topic levels of printable UTF-8 without +, # or a trailing /";
        }
        line.topicRoot = value;
        break;
    case OptionId::Profile:
        line.profileFile = value;
        break;
    case OptionId::Differences:
        line.differences = true;
        break;
    case OptionId::Watch:
        line.watch = true;
        break;
    case OptionId::Wait:
        if (!ParseSeconds(value, line.waitSeconds) || line.waitSeconds < kMinWaitSeconds ||
            line.waitSeconds > kMaxWaitSeconds) {
            return "invalid " + name + " '" + value + "': give seconds from 0.1 to 600";
        }
        break;
    case OptionId::Vehicles:
        if (std::string error = ParseVehicles(value, line.vehicles); !error.empty()) {
            return "invalid " + name + " '" + PrintableUtf8(value) + "': " + error;
        }
        break;
    case OptionId::Waves:
        line.waves = value;  // checked by the rollout, which knows the waves' rules
        break;
    case OptionId::MaxFailures:
        if (!ParseWhole(value, line.maxFailures) || line.maxFailures < 0 ||
            line.maxFailures > kMaxMaxFailures) {
            return "invalid " + name + " '" + value + "': give a whole number from 0 to 1000000";
        }
        break;
    case OptionId::WaveTimeout:
        // The limits apply to the scaled seconds, whatever the unit: "1440m" is 86400 and just
        // passes, while "25h" is 90000 and is refused.
        if (!ParseDuration(value, line.waveTimeoutSeconds) ||
            line.waveTimeoutSeconds < kMinWaveTimeoutSeconds ||
            line.waveTimeoutSeconds > kMaxWaveTimeoutSeconds) {
            return "invalid " + name + " '" + value +
                   "': give a duration from 1s to 1d (90, 90s, 5m, 2h, 1d)";
        }
        break;
    case OptionId::Expires:
        // Both ends are allowed: "60s" and "30d" (2592000 seconds) pass, and "0.5m" is 30 seconds
        // and too short.
        if (!ParseDuration(value, line.expiresSeconds) ||
            line.expiresSeconds < kMinExpiresSeconds || line.expiresSeconds > kMaxExpiresSeconds) {
            return "invalid " + name + " '" + value +
                   "': give a duration from 1m to 30d (90s, 5m, 2h, 1d)";
        }
        break;
    case OptionId::SigningKey:
        line.signingKeyFile = value;
        break;
    case OptionId::Rollout:
        if (!IsRolloutIdText(value)) {
            return "invalid " + name + " '" + PrintableUtf8(value) +
                   "': give 1 to 64 of the letters A-Z and a-z, digits, '.', '_' and '-'";
        }
        line.rolloutId = value;
        break;
    }
    return {};
}

// Only load and dump work on several controllers at once.
std::string PortCountError(const CommandLine& line) {
    const bool several = line.command == "load" || line.command == "dump";
    // Counts the options as given, so the same port named twice is also "several".
    if (line.ports.size() > 1 && !several) {
        return "give one --port (several are for load and dump)";
    }
    // A port from the environment is held in port and not in ports, so it does not clash with
    // --all-ports.
    if (line.allPorts && !line.ports.empty()) {
        return "give --port or --all-ports, not both";
    }
    return {};
}

}  // namespace

// No value means that there is no such option, as against false for one that takes no value. The
// configuration file's readers below are given this function, so they need no option list of their
// own.
std::optional<bool> OptionTakesValue(std::string_view longName) {
    const OptionSpec* spec = longName.empty() ? nullptr : FindOption(longName, 0);
    if (spec == nullptr) {
        return std::nullopt;
    }
    return spec->takesValue;
}

bool ReadConfigOptions(const std::string& path, std::vector<std::string>& options,
                       std::string* error) {
    // Calls the overload that takes the lookup function as a further parameter, not itself.
    return ReadConfigOptions(path, OptionTakesValue, options, error);
}

ConfigFile ReadConfigFile(const std::string& path) {
    return ReadConfigFile(path, OptionTakesValue);
}

const std::vector<std::string>& CommandNames() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A new command needs its name here as well as a branch in Dispatch, or the parser
    // refuses it as unknown.
    static const std::vector<std::string> names = {
        "ports",   "identify", "list",  "get",     "set",      "dump",    "load",
        "monitor", "publish",  "fleet", "rollout", "simulate", "service", "help"};
    return names;
}

// The meaning of a word depends on what came before it: the first one that is not an option must
// be a command, and later ones are its arguments. After an error the result still holds what was
// read up to then; RunCli uses it to choose the command for its hint.
CommandLineResult ParseCommandLine(const std::vector<std::string>& args,
                                   const char* portFromEnvironment) {
    CommandLineResult result;
    CommandLine& line = result.commandLine;
    // Set before the words are read, so that a --port overrides it. An empty variable counts as
    // unset.
    if (portFromEnvironment != nullptr && *portFromEnvironment != '\0') {
        line.port = portFromEnvironment;
        line.portFromEnvironment = true;
    }
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Has to be the first test, so that after "simulate" even --help and "--" are passed on
        // untouched. Global options written before the command, as in "-q simulate", have been
        // applied by then.
        if (line.command == "simulate") {
            // The simulator reads its own options.
            line.passThrough.push_back(arg);
            continue;
        }
        if (optionsEnded || !LooksLikeOption(arg)) {
            if (line.command.empty()) {
                line.command = arg;
                // ApplyConfigFile puts a file's settings between the command and the other words
                // and leaves out the word at this index. Comparing texts would not do, since an
                // argument may equal the command's name.
                line.commandAt = i;
                if (std::find(CommandNames().begin(), CommandNames().end(), arg) ==
                    CommandNames().end()) {
                    // No command, so the hint points at the overview, not at "vexlo ARG --help".
                    line.command.clear();
                    result.error = "unknown command '" + arg + "'";
                    return result;
                }
            } else {
                line.arguments.push_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            // The "--" itself is dropped. After it a word such as "-x" can be given as an
            // argument.
            optionsEnded = true;
            continue;
        }
        std::string_view text = arg;
        const bool isLong = text.substr(0, 2) == "--";
        // Short options may be grouped: -qp PATH, -qpPATH and -q -p PATH are the same. The
        // first one that takes a value takes the rest of the word, or else the next word.
        std::size_t shortAt = 1;
        // One pass per option. For "-qp PATH" the first pass sets quiet, and the second finds 'p'
        // at the end of the word and takes PATH from the next one; for "-qpPATH" it takes the rest
        // of the same word.
        do {
            std::string_view name = isLong ? text.substr(2) : text.substr(shortAt, 1);
            std::optional<std::string> inlineValue;
            if (isLong) {
                // Only the first '=' separates, so "--topic=a=b" gives "a=b". "--topic=" gives an
                // empty value, which is not the same as a missing one.
                if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
                    inlineValue = std::string(name.substr(eq + 1));
                    name = name.substr(0, eq);
                }
            }
            // A short name has exactly one character here, as the loop keeps shortAt inside the
            // word. A long name can be empty, from "--=x", and then no row is found.
            const OptionSpec* spec = isLong ? FindOption(name, 0) : FindOption({}, name.front());
            // The option without its value: "--topic=a" is shown as "--topic", and of a group only
            // the letter at hand.
            const std::string shown =
                isLong ? arg.substr(0, 2 + name.size()) : std::string("-").append(name);
            // Checked against the command read so far: "vexlo get -a" passes, but in "vexlo -a
            // get" the command is still empty, and the error names 'vexlo get' as the owner.
            if (spec == nullptr || !BelongsTo(*spec, line.command)) {
                result.error = "unknown option '" + shown + "'";
                if (spec != nullptr) {
                    result.error += " (it belongs to " + OwnersText(*spec) + ")";
                }
                return result;
            }
            if (!isLong && spec->takesValue && shortAt + 1 < text.size()) {
                inlineValue = std::string(text.substr(shortAt + 1));  // -p/dev/ttyUSB0
            }
            std::string value;
            if (spec->takesValue) {
                if (inlineValue) {
                    value = *inlineValue;
                } else if (i + 1 < args.size()) {
                    // The next word is the value whatever it looks like, even "--" or one with a
                    // leading dash. Moving i on keeps it from being read again as a word of its
                    // own.
                    value = args[++i];
                } else {
                    result.error = "option '--" + std::string(spec->longName) + "' needs a value";
                    return result;
                }
            } else if (inlineValue) {
                // Only a long option such as "--quiet=yes" gets here, because a letter is given an
                // inline value only when it takes one.
                result.error = "option '--" + std::string(spec->longName) + "' takes no value";
                return result;
            }
            if (std::string error = ApplyOption(line, *spec, value); !error.empty()) {
                result.error = error;
                return result;
            }
            // A value has used up the rest of the word, so no letters of a group can follow it.
            if (isLong || spec->takesValue) {
                break;
            }
            ++shortAt;
        } while (shortAt < text.size());
    }
    // Waits for the last word, since the command and the full list of ports are known only now.
    // With --help or --version it is skipped, so that these still answer on a line whose ports
    // would be refused.
    if (!line.help && !line.version) {
        result.error = PortCountError(line);
    }
    return result;
}

}  // namespace vexlo
