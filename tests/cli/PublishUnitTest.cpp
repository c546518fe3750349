// The parts of publish that need no broker: the --broker address, the configuration file
// (read with CLI11, overridden by the command line), the publish options on the command line,
// and the JSON payloads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "BrokerAddress.h"
#include "BrokerOptions.h"
#include "CliApp.h"
#include "CommandLine.h"
#include "ExitStatus.h"
#include "ParamLookup.h"
#include "PublishConfig.h"
#include "PublishPayloads.h"

namespace vexlo {
namespace {

using nlohmann::json;

TEST(BrokerAddressTest, ReadsTheSchemeHostAndPort) {
    const struct {
        const char* text;
        bool valid;
        bool tls;
        const char* host;
        int port;
        const char* libraryUri;
    } cases[] = {
        {"mqtt://broker.example.org", true, false, "broker.example.org", 1883,
         "tcp://broker.example.org:1883"},
        {"mqtts://broker.example.org", true, true, "broker.example.org", 8883,
         "ssl://broker.example.org:8883"},
        {"mqtt://127.0.0.1:1884/", true, false, "127.0.0.1", 1884, "tcp://127.0.0.1:1884"},
        {"mqtts://[::1]:8884", true, true, "::1", 8884, "ssl://[::1]:8884"},
        {"tcp://broker:1883", false, false, "", 0, ""},
        {"broker.example.org", false, false, "", 0, ""},
        {"mqtt://", false, false, "", 0, ""},
        {"mqtt://broker:", false, false, "", 0, ""},
        {"mqtt://broker:1", true, false, "broker", 1, "tcp://broker:1"},
        {"mqtt://broker:65535", true, false, "broker", 65535, "tcp://broker:65535"},
        {"mqtt://broker:0", false, false, "", 0, ""},
        {"mqtt://broker:65536", false, false, "", 0, ""},
        {"mqtt://broker:18x3", false, false, "", 0, ""},
        {"mqtt://user@broker", true, false, "broker", 1883, "tcp://broker:1883"},
        {"mqtt://@broker", false, false, "", 0, ""},
        {"mqtt://us er@broker", false, false, "", 0, ""},
        {"mqtts://[::1", false, false, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const std::optional<BrokerAddress> address = ParseBrokerAddress(c.text, &error);
        ASSERT_EQ(address.has_value(), c.valid) << error;
        if (!c.valid) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(address->tls, c.tls);
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->LibraryUri(), c.libraryUri);
    }
}

// A password in the address is refused on every path that reads the address, and never shown;
// a user name there is --user's.
TEST(BrokerAddressTest, APasswordInTheAddressIsRefusedAndNeverShown) {
    unsetenv(kPasswordVariable);
    const char* const kPassword = "opspass";
    const std::string refusal = "a password does not belong in the broker address";
    const struct {
        const char* name;
        std::string address;
    } cases[] = {
        {"with a port", "mqtt://ops:opspass@broker:1883"},
        {"without a port, TLS", "mqtts://ops:opspass@broker"},
        {"a password with '@' and '/' in it", "mqtt://ops:ops/p@ss@opspass@broker"},
        {"an empty user name", "mqtt://:opspass@broker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(ParseBrokerAddress(c.address, &error));
        EXPECT_NE(error.find(refusal), std::string::npos) << error;
        EXPECT_EQ(error.find(kPassword), std::string::npos) << error;
        // The command line (and the configuration file, whose keys become options).
        const CommandLineResult parsed =
            ParseCommandLine({"publish", "--broker", c.address}, nullptr);
        EXPECT_NE(parsed.error.find(refusal), std::string::npos) << parsed.error;
        EXPECT_EQ(parsed.error.find(kPassword), std::string::npos) << parsed.error;
        EXPECT_EQ(parsed.error.find("port"), std::string::npos) << parsed.error;
        // The options' own check, for an address that reached it some other way.
        CommandLine line;
        line.command = "publish";
        line.broker = c.address;
        BrokerLogin login;
        const CliOutcome outcome = ReadBrokerOptions(line, login);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->exitStatus, kExitUsage);
        EXPECT_EQ(outcome->text.find(kPassword), std::string::npos) << outcome->text;
        EXPECT_EQ(BrokerTextForMessages(c.address).find(kPassword), std::string::npos);
    }
    EXPECT_EQ(BrokerTextForMessages("mqtt://ops:opspass@broker:1883"),
              "mqtt://ops:****@broker:1883");
    EXPECT_EQ(BrokerTextForMessages("mqtt://ops@broker"), "mqtt://ops@broker");

    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* user;   // the login's, when accepted
        const char* error;  // else
    } users[] = {
        {"a user in the address is --user's", {"--broker", "mqtt://ops@b"}, "ops", nullptr},
        {"the same given both ways", {"--broker", "mqtt://ops@b", "--user", "ops"}, "ops", nullptr},
        {"two users",
         {"--broker", "mqtt://ops@b", "--user", "car1"},
         nullptr,
         "--user car1 and the user in --broker differ: give one"},
    };
    setenv(kPasswordVariable, "s3cret", 1);
    for (const auto& c : users) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"publish"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandLineResult parsed = ParseCommandLine(args, nullptr);
        ASSERT_EQ(parsed.error, "");
        BrokerLogin login;
        const CliOutcome outcome = ReadBrokerOptions(parsed.commandLine, login);
        if (c.error != nullptr) {
            ASSERT_TRUE(outcome.has_value());
            EXPECT_EQ(outcome->text, c.error);
        } else {
            ASSERT_FALSE(outcome.has_value()) << outcome->text;
            EXPECT_EQ(login.user, c.user);
            EXPECT_EQ(login.password, "s3cret");
        }
    }
    unsetenv(kPasswordVariable);
}

TEST(PublishOptionsTest, BelongToPublishAndAreChecked) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* error;  // empty: parsed
    } cases[] = {
        {"interval and count are publish's too",
         {"publish", "--interval", "2", "--count", "3", "--broker", "mqtt://b"},
         ""},
        {"reconnect is monitor's only",
         {"publish", "--reconnect"},
         "unknown option '--reconnect' (it belongs to 'vexlo monitor')"},
        {"an option of publish and monitor on get",
         {"get", "--interval", "1"},
         "unknown option '--interval' (it belongs to 'vexlo monitor' and 'vexlo publish')"},
        {"broker on monitor",
         {"monitor", "--broker", "mqtt://b"},
         "unknown option '--broker' (it belongs to 'vexlo publish', 'vexlo fleet' and "
         "'vexlo rollout')"},
        {"a password is never an option",
         {"publish", "--password=s3cret"},
         "unknown option '--password'"},
        {"a topic with a wildcard",
         {"publish", "--topic", "fleet/+"},
         "invalid --topic 'fleet/+': give a topic prefix without +, # or a trailing /"},
        {"a topic with a broken byte",
         {"publish", "--topic", "fleet/\xff"},
         "invalid --topic 'fleet/?': give a topic prefix of printable UTF-8 text"},
        {"a spool limit of nothing",
         {"publish", "--spool-limit", "0"},
         "invalid --spool-limit '0': give a whole number of samples, 1 or more"},
        {"a write budget of 1 and remote profiles",
         {"publish", "--max-writes-per-day", "1", "--accept-profiles", "keys.pub"},
         ""},
        {"a write budget of 1000", {"publish", "--max-writes-per-day", "1000"}, ""},
        {"a write budget of none",
         {"publish", "--max-writes-per-day", "0"},
         "invalid --max-writes-per-day '0': give a whole number of writes from 1 to 1000"},
        {"a write budget past the top",
         {"publish", "--max-writes-per-day", "1001"},
         "invalid --max-writes-per-day '1001': give a whole number of writes from 1 to 1000"},
        {"remote profiles without a key file",
         {"publish", "--accept-profiles", ""},
         "invalid --accept-profiles '': give the file of the operators' public keys"},
        {"remote profiles are publish's only",
         {"monitor", "--accept-profiles", "keys.pub"},
         "unknown option '--accept-profiles' (it belongs to 'vexlo publish')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseCommandLine(c.args, nullptr).error, c.error);
    }
}

// The connection options publish and fleet share: each mistake refused before anything opens.
TEST(BrokerOptionsTest, MistakesAreRefusedWithTheOptionNamed) {
    unsetenv(kPasswordVariable);
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* error;
    } cases[] = {
        {"no broker",
         {},
         kExitUsage,
         "give the broker: --broker mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
        {"TLS files without TLS",
         {"--broker", "mqtt://b", "--cafile", "/etc/hostname"},
         kExitUsage,
         "--cafile, --cert and --key need a mqtts:// broker"},
        {"a key without its certificate",
         {"--broker", "mqtts://b", "--key", "/etc/hostname"},
         kExitUsage,
         "--key needs --cert, the certificate that the key belongs to"},
        {"a user in the address needs a password too",
         {"--broker", "mqtt://ops@b"},
         kExitUsage,
         "--user ops needs a password: give --password-file FILE (its first line) or set "
         "$VEXLO_MQTT_PASSWORD"},
        {"a password file without a user",
         {"--broker", "mqtt://b", "--password-file", "/etc/hostname"},
         kExitUsage,
         "--password-file needs --user"},
        {"a CA file that is not there",
         {"--broker", "mqtts://b", "--cafile", "/nonexistent/ca.pem"},
         kExitFailure,
         "--cafile /nonexistent/ca.pem: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"publish"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandLineResult parsed = ParseCommandLine(args, nullptr);
        ASSERT_EQ(parsed.error, "");
        BrokerLogin login;
        const CliOutcome outcome = ReadBrokerOptions(parsed.commandLine, login);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->exitStatus, c.status);
        EXPECT_EQ(outcome->text, c.error);
    }
}

class PublishConfigTest : public testing::Test {
protected:
    void TearDown() override { unlink(m_path.c_str()); }

    void Write(const std::string& text) { std::ofstream(m_path) << text; }

    const std::string m_path =
        testing::TempDir() + "vexlo-publish-conf-" + std::to_string(getpid());
};

TEST_F(PublishConfigTest, KeysAreTheLongOptions) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> options;
        std::string error;  // after the path and ":"; empty: read
    } cases[] = {
        {"values, switches and comments",
         "# the service's settings\nport = /dev/ttyUSB0\nbroker = \"mqtts://broker:8883\"\n"
         "home-assistant = true\nquiet = false\n\ninterval = 2\n",
         {"--port=/dev/ttyUSB0", "--broker=mqtts://broker:8883", "--home-assistant",
          "--interval=2"},
         ""},
        {"a [publish] section", "[publish]\ntopic = fleet/car1\n", {"--topic=fleet/car1"}, ""},
        {"a broker that is none, named with the file",
         "broker = ftp://b\n",
         {"--broker=ftp://b"},
         ""},
        {"an unknown key", "colour = red\n", {}, "1: unknown key 'colour'"},
        {"a password is no key", "password = s3cret\n", {}, "1: unknown key 'password'"},
        {"a switch that is neither true nor false",
         "home-assistant = maybe\n",
         {},
         "1: 'home-assistant' is true or false, not 'maybe'"},
        {"another section", "[monitor]\ninterval = 1\n", {}, "2: unknown key 'monitor.interval'"},
        {"a key that would steer the terminal, shown printable with its line",
         "topic = a\n\ncol\x1b[31mour\x07 = red\n",
         {},
         "3: unknown key 'col?[31mour?'"},
        {"a long key, cut short",
         "broker = mqtt://b\n" + std::string(3000, 'k') + " = 1\n",
         {},
         "2: unknown key '" + std::string(40, 'k') + "...' (3000 bytes)"},
        {"a line past the bound",
         std::string(5000, '#') + "\n",
         {},
         "1: the line is longer than 4096 bytes: it is no text file of this kind"},
        {"a file past the bound",
         std::string(2 * 1024 * 1024, '\n'),
         {},
         "1048577: the file is longer than 1048576 bytes: it is no text file of this kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.text);
        std::vector<std::string> options;
        std::string error;
        const bool read = ReadConfigOptions(m_path, options, &error);
        EXPECT_EQ(read, c.error.empty());
        EXPECT_EQ(error, c.error.empty() ? std::string() : m_path + ":" + c.error);
        if (read) {
            EXPECT_EQ(options, c.options);
        }
    }
}

TEST_F(PublishConfigTest, TheCommandLineOverridesTheFile) {
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> args;  // after "publish --config PATH"
        int status;
        std::string error;
        std::string path = {};  // of the file, when not the test's own
    } cases[] = {
        {"a bad value of the file names the file and the line",
         "broker = ftp://b\n",
         {},
         kExitUsage,
         "vexlo: " + m_path +
             ":1: invalid --broker 'ftp://b': give mqtt://HOST[:PORT] or "
             "mqtts://HOST[:PORT]\n"},
        {"the file's port is used",
         "broker = mqtt://127.0.0.1:1\nport = x1\n",
         {},
         kExitUsage,
         "vexlo: Wrong port! (--port is 'x1'; give auto, a COM number such as 3 or COM3, or a "
         "device path, which has a '/' in it: ./x1 for one in this folder)\n"},
        {"the command line's port wins",
         "broker = mqtt://127.0.0.1:1\nport = x1\n",
         {"--port", "x2"},
         kExitUsage,
         "vexlo: Wrong port! (--port is 'x2'; give auto, a COM number such as 3 or COM3, or a "
         "device path, which has a '/' in it: ./x2 for one in this folder)\n"},
        {"a file that cannot be read",
         nullptr,
         {},
         kExitFailure,
         "vexlo: " + m_path + ": No such file or directory\n"},
        {"a file without end or lines, refused at once",
         nullptr,
         {},
         kExitUsage,
         "vexlo: /dev/zero:1: the line is longer than 4096 bytes: it is no text file of this "
         "kind\n",
         "/dev/zero"},
        {"a folder", nullptr, {}, kExitFailure, "vexlo: /: is a folder, not a file\n", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(m_path.c_str());
        if (c.text != nullptr) {
            Write(c.text);
        }
        std::vector<std::string> args = {"publish", "--config", c.path.empty() ? m_path : c.path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::ostringstream out;
        std::ostringstream err;
        CliStreams io{out, err};
        EXPECT_EQ(RunCli(args, io), c.status);
        EXPECT_EQ(err.str().substr(0, c.error.size()), c.error);
    }
}

TEST(PublishPayloadsTest, ReadingsAreNumbersInVolts) {
    const json sample = json::parse(
        ReadingsPayload({"2024-05-01T12:00:00.000+02:00", "13.81", "13.69", "5.00", "3.30"}));
    EXPECT_EQ(sample, json({{"time", "2024-05-01T12:00:00.000+02:00"},
                            {"vin", 13.81},
                            {"ign", 13.69},
                            {"rail_5v", 5.0},
                            {"rail_3v3", 3.3}}));
    // A reading that is no number is null rather than a wrong number.
    EXPECT_TRUE(json::parse(ReadingsPayload({"t", "?", "1", "2", "3"})).at("vin").is_null());
}

TEST(PublishPayloadsTest, AnEventCarriesItsDetailsAndTheSettingsThatChanged) {
    // The THUMP Timeout: two bytes, 10 ms a count.
    const int row = LookupParam("THUMP Timeout", false).rowIndex;
    const ParamReading before{row, 0x01, 0x2C};
    const ParamReading after{row, 0x00, 0xFA};
    EXPECT_EQ(SettingsChangeDetails({before}, {before}), "");
    const json event = json::parse(
        EventPayload("T", "settings changed", SettingsChangeDetails({before}, {after})));
    EXPECT_EQ(
        event,
        json({{"time", "T"},
              {"event", "settings changed"},
              {"changes",
               {{{"name", "THUMP Timeout"}, {"old", "3000"}, {"new", "2500"}, {"unit", "ms"}}}}}));
    EXPECT_EQ(json::parse(EventPayload("T", "controller lost", ReasonDetails("a \"quoted\"\n"))),
              json({{"time", "T"}, {"event", "controller lost"}, {"reason", "a \"quoted\"\n"}}));
}

}  // namespace
}  // namespace vexlo
