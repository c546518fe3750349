// vexlo fleet against Debian's mosquitto on a loopback port: real publishers on simulated
// controllers (one with a differing setting, one killed, one whose controller hangs up),
// vehicles made as retained messages for the bulk and the hostile cases, a profile good and
// bad, a read-only account, and --watch on a pseudo-terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "CliTestSupport.h"
#include "ExitStatus.h"
#include "FleetIndex.h"
#include "FleetTestSupport.h"
#include "MqttTestBroker.h"
#include "SimLine.h"
#include "TextEncoding.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::MqttMessage;
using test::ProcessResult;
using test::PtyProcess;
using test::RetainedWriter;
using test::TestBroker;
using test::TestSubscriber;
using test::VehicleSpec;
using test::VexloProcess;

std::string Describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitStatus) + "\n--- stdout\n" + r.out.substr(0, 4000) +
           "--- stderr\n" + r.err;
}

// The rows of fleet --format json by vehicle name.
std::map<std::string, json> RowsByName(const std::string& out) {
    std::map<std::string, json> rows;
    for (const json& row : json::parse(out)) {
        rows[row.at("name").get<std::string>()] = row;
    }
    return rows;
}

bool Has(const json& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class FleetTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(m_dir); }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    void StartBroker(const TestBroker::Options& options = {}) {
        ASSERT_TRUE(m_broker.Start(options)) << m_broker.Log();
    }

    void Write(RetainedWriter& writer, const std::vector<VehicleSpec>& vehicles,
               const std::string& root = "vexlo") {
        ASSERT_TRUE(writer.Connected());
        for (const VehicleSpec& vehicle : vehicles) {
            for (const auto& [topic, payload] : test::VehicleMessages(root, vehicle)) {
                ASSERT_TRUE(writer.Publish(topic, payload)) << topic;
            }
        }
        ASSERT_TRUE(writer.Flush());
    }

    std::vector<std::string> Fleet(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"fleet", "--broker", m_broker.Url()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    const std::string m_dir = testing::TempDir() + "vexlo-fleet-" + std::to_string(getpid());
    TestBroker m_broker{m_dir};
};

// Three publishers on simulated controllers and one that is killed: the fleet view finds each
// in the state the issue describes, with the majority as the reference.
TEST_F(FleetTest, RealPublishersShowTheirStatesAndTheDifferingSetting) {
    StartBroker();
    struct Car {
        std::string name;
        std::unique_ptr<SimLine> sim;
        std::unique_ptr<VexloProcess> publisher;
    };
    std::vector<Car> cars;
    for (const char* name : {"car1", "car2", "car3", "car4"}) {
        Car car{name, std::make_unique<SimLine>(SimLine::Options{false, m_dir + "/" + name}), {}};
        ASSERT_TRUE(car.sim->Start()) << car.sim->LastError();
        cars.push_back(std::move(car));
    }
    cars[1].sim->SetEeprom(15, 0x2D);  // car2: THUMP Timeout raw 0x012D, 3010 ms
    // A dump of car1 is the profile: the file vexlo dump writes, as a user would make it.
    const ProcessResult dump =
        test::RunVexlo({"--port", m_dir + "/car1", "dump", m_dir + "/profile.txt"});
    ASSERT_EQ(dump.exitStatus, kExitOk) << Describe(dump);

    TestSubscriber watcher(m_broker.Port(), "test-watcher", "vexlo/#");
    ASSERT_TRUE(watcher.Connect());
    for (Car& car : cars) {
        car.publisher = std::make_unique<VexloProcess>(std::vector<std::string>{
            "--port", m_dir + "/" + car.name, "publish", "--broker", m_broker.Url(), "--topic",
            "vexlo/" + car.name, "--spool", m_dir + "/spool-" + car.name, "--interval", "0.2"});
    }
    const auto seen = [&](const std::string& topic, const std::string& payload) {
        return watcher.WaitFor([&](const std::vector<MqttMessage>& messages) {
            return std::any_of(messages.begin(), messages.end(), [&](const MqttMessage& m) {
                return m.topic == topic && (payload.empty() || m.payload == payload);
            });
        });
    };
    for (const Car& car : cars) {
        ASSERT_TRUE(seen("vexlo/" + car.name + "/settings", "")) << car.name;
        ASSERT_TRUE(seen("vexlo/" + car.name + "/readings", "")) << car.name;
    }
    cars[2].sim->Stop();                 // car3's controller hangs up
    cars[3].publisher->Signal(SIGKILL);  // car4 vanishes: the last will says offline
    ASSERT_TRUE(seen("vexlo/car3/controller", "offline"));
    ASSERT_TRUE(seen("vexlo/car4/status", "offline"));

    const ProcessResult r = test::RunVexlo(Fleet({"--format", "json"}));
    ASSERT_EQ(r.exitStatus, kExitNeedsVisit) << Describe(r);
    const std::map<std::string, json> rows = RowsByName(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;
    const json& car1 = rows.at("car1");
    EXPECT_FALSE(car1.at("needs_visit").get<bool>()) << car1;
    EXPECT_EQ(car1.at("identification"), "VexloSim v1.0.0");
    EXPECT_EQ(car1.at("different"), "0");
    EXPECT_NE(car1.at("time"), "");  // a live sample (or the retained last one)
    EXPECT_EQ(rows.at("car2").at("visit"), json::array({"settings"}));
    EXPECT_EQ(rows.at("car2").at("differences"),
              json::array({{{"name", "THUMP Timeout"}, {"value", "3010"}, {"reference", "3000"}}}))
        << rows.at("car2");
    EXPECT_TRUE(Has(rows.at("car3").at("visit"), "controller lost")) << rows.at("car3");
    EXPECT_EQ(rows.at("car4").at("publisher"), "offline");
    EXPECT_TRUE(Has(rows.at("car4").at("visit"), "offline"));
    // Vehicles that need a visit come first.
    const json all = json::parse(r.out);
    EXPECT_EQ(all.back().at("name"), "car1");

    // --differences and --profile: one line per differing setting, script-friendly.
    const ProcessResult differences = test::RunVexlo(
        Fleet({"--differences", "--profile", m_dir + "/profile.txt", "--format", "tsv"}));
    EXPECT_EQ(differences.exitStatus, kExitNeedsVisit) << Describe(differences);
    EXPECT_EQ(differences.out, "car2\tTHUMP Timeout\t3010\t3000\n");

    for (Car& car : cars) {
        if (car.publisher) {
            car.publisher->Signal(SIGINT);
            car.publisher->Finish();
        }
    }
}

TEST_F(FleetTest, ProfilesAreReadStrictlyAndABadOneIsRefusedWhole) {
    StartBroker();
    RetainedWriter writer(m_broker.Port());
    Write(writer, {{"car1"}, {"car2", "online", "online", 3100}});
    const struct {
        const char* name;
        std::string text;
        int status;
        const char* out;  // --differences --format tsv
        const char* err;
    } cases[] = {
        {"the profile's value is the reference", "THUMP Timeout = 3100\n", kExitNeedsVisit,
         "car1\tTHUMP Timeout\t3000\t3100\n", ""},
        {"a value written otherwise compares as shown", "THUMP Timeout = 03000 \n", kExitNeedsVisit,
         "car2\tTHUMP Timeout\t3100\t3000\n", ""},
        {"a name that is no parameter's", "THUMP Timeout = 3000\nThump = 3\n", kExitRefused, "",
         "profile.txt:2: unknown parameter 'Thump'"},
        {"a value load would refuse", "THUMP Timeout = 3000 ms\n", kExitRefused, "",
         "profile.txt:1: Invalid or too big value!"},
        {"a file with no setting", "# nothing\n", kExitRefused, "", "names no setting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(m_dir + "/profile.txt", std::ios::trunc) << c.text;
        const ProcessResult r = test::RunVexlo(
            Fleet({"--profile", m_dir + "/profile.txt", "--differences", "--format", "tsv"}));
        EXPECT_EQ(r.exitStatus, c.status) << Describe(r);
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// Ten thousand vehicles and a few hostile ones on a broker of mosquitto's default
// configuration (a queue of 1,000 per client): every vehicle is in the table and in --watch,
// with the shortest quiet time (the end marks decide), the hostile ones are unreadable with
// their reasons, nothing reaches the terminal unmasked or out of line, and fleet itself
// publishes nothing.
TEST_F(FleetTest, TheTableIsWholeForTenThousandVehiclesOnADefaultBroker) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under a sanitizer the same paths with fewer vehicles: the ten thousand are the plain
    // build's, where the time they take means something.
    constexpr int kVehicles = 1000;
#else
    constexpr int kVehicles = 10000;
#endif
    TestBroker::Options options;
    options.maxQueuedMessages = TestBroker::Options::kBrokerDefault;
    StartBroker(options);
    RetainedWriter writer(m_broker.Port());
    std::vector<VehicleSpec> vehicles;
    for (int i = 0; i < kVehicles; ++i) {
        vehicles.push_back({"bus" + std::to_string(100000 + i)});
    }
    Write(writer, vehicles);
    const std::string megabytes(2 * 1024 * 1024, '{');
    const std::pair<std::string, std::string> hostile[] = {
        {"vexlo/h-notjson/settings", "\x1b[2J not json"},
        {"vexlo/h-types/last", R"({"time": 5, "vin": "x"})"},
        {"vexlo/h-huge/settings", megabytes},
        {"vexlo/h-escape/identification", R"({"identification": "\u001b[31mred"})"},
        {"vexlo/h-status/status", "perhaps"},
    };
    for (const auto& [topic, payload] : hostile) {
        ASSERT_TRUE(writer.Publish(topic, payload));
        // Listed in the index, as their publishers would have listed them.
        const std::string prefix = topic.substr(0, topic.rfind('/'));
        ASSERT_TRUE(writer.Publish(*FleetIndexTopic(prefix), std::string(kFleetIndexPayload)));
    }
    // Two columns a character on the screen.
    const std::string wide = "h-\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97";
    Write(writer, {{wide}});
    ASSERT_TRUE(writer.Flush());
    const std::size_t kShown = static_cast<std::size_t>(kVehicles) + std::size(hostile) + 1;
    TestSubscriber spy(m_broker.Port(), "test-spy", "#");
    ASSERT_TRUE(spy.Connect());

    const ProcessResult r = test::RunVexlo(Fleet({"--format", "json", "--wait", "0.1"}));
    ASSERT_EQ(r.exitStatus, kExitNeedsVisit) << Describe(r);
    const std::map<std::string, json> rows = RowsByName(r.out);
    EXPECT_EQ(rows.size(), kShown);
    EXPECT_EQ(rows.at("bus100000").at("vin"), "13.81");
    EXPECT_FALSE(
        rows.at("bus" + std::to_string(100000 + kVehicles - 1)).at("needs_visit").get<bool>());
    const struct {
        const char* name;
        const char* topic;
        const char* reason;
    } expected[] = {
        {"h-notjson", "settings", "not JSON"},
        {"h-types", "last", "'time' is not a string"},
        {"h-huge", "settings", "a payload of 2097152 bytes"},
        {"h-status", "status", "neither online nor offline"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const json& row = rows.at(e.name);
        EXPECT_TRUE(Has(row.at("visit"), "unreadable")) << row;
        ASSERT_EQ(row.at("unreadable").size(), 1u) << row;
        EXPECT_EQ(row.at("unreadable")[0].at("topic"), e.topic);
        EXPECT_NE(row.at("unreadable")[0].at("reason").get<std::string>().find(e.reason),
                  std::string::npos)
            << row;
    }
    EXPECT_EQ(rows.at("h-escape").at("identification"), "?[31mred");

    const ProcessResult text = test::RunVexlo(Fleet({"--format", "text", "--wait", "0.1"}));
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    const std::vector<std::string> lines = test::Lines(text.out);
    EXPECT_EQ(lines.size(), rows.size() + 1);  // and the header
    // The last column is aligned to the right: every line as wide on the screen as the header.
    for (const std::string& line : lines) {
        EXPECT_EQ(Utf8Width(line), Utf8Width(lines.front())) << line;
    }

    PtyProcess watch(Fleet({"--watch"}), 160, 30);
    ASSERT_TRUE(watch.Started());
    const std::string title = std::to_string(kShown) + " vehicles, " +
                              std::to_string(std::size(hostile)) + " need a visit";
    EXPECT_TRUE(watch.WaitForOutput(
        [&](const std::string& out) { return out.find(title) != std::string::npos; }, 120s))
        << watch.Output().substr(watch.Output().size() -
                                 std::min<std::size_t>(2000, watch.Output().size()));
    watch.Type("q");
    EXPECT_EQ(watch.Wait(), kExitOk);
    EXPECT_EQ(watch.Output().find("INCOMPLETE"), std::string::npos);

    // Whatever came after the spy's subscription was sent live: fleet sent nothing.
    std::this_thread::sleep_for(300ms);
    for (const MqttMessage& message : spy.Messages()) {
        EXPECT_TRUE(message.retained) << message.topic;
    }
}

TEST_F(FleetTest, AReadOnlyAccountIsEnough) {
    const std::string passwords = m_dir + "/passwords";
    ASSERT_EQ(std::system(("mosquitto_passwd -b -c " + passwords + " reader r3ad >/dev/null && " +
                           "mosquitto_passwd -b " + passwords + " car c4r >/dev/null")
                              .c_str()),
              0);
    std::ofstream(m_dir + "/acl") << "user reader\ntopic read vexlo/#\n\n"
                                  << "user car\ntopic readwrite vexlo/#\n";
    std::ofstream(m_dir + "/right") << "r3ad\n";
    std::ofstream(m_dir + "/wrong") << "guess\n";
    TestBroker::Options options;
    options.passwordFile = passwords;
    options.aclFile = m_dir + "/acl";
    StartBroker(options);
    RetainedWriter writer(m_broker.Port(), "car", "c4r");
    Write(writer, {{"car1"}, {"car2"}});

    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {"the reader's login",
         {"--user", "reader", "--password-file", m_dir + "/right"},
         kExitOk,
         ""},
        {"a wrong password",
         {"--user", "reader", "--password-file", m_dir + "/wrong"},
         kExitBrokerLogin,
         "the broker refused the login"},
        {"no login", {}, kExitBrokerLogin, "the broker refused the login"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--format", "tsv"});
        const ProcessResult r = test::RunVexlo(Fleet(args));
        EXPECT_EQ(r.exitStatus, c.status) << Describe(r);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("r3ad"), std::string::npos);
        if (c.status == kExitOk) {
            EXPECT_EQ(test::Lines(r.out).size(), 2u) << r.out;
        }
    }
}

TEST_F(FleetTest, CommandLineAndStartFailuresHaveTheirStatuses) {
    StartBroker();
    const int closedPort = test::FreeLoopbackPort();
    std::ofstream(m_dir + "/fleet.conf") << "broker = " << m_broker.Url() << "\nwait = 0.5\n";
    std::ofstream(m_dir + "/publish.conf") << "broker = " << m_broker.Url() << "\nspool = /x\n";
    ASSERT_EQ(mkfifo((m_dir + "/fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"no broker", {"fleet"}, kExitUsage, "give the broker"},
        {"a root with a wildcard", Fleet({"--topic-root", "vexlo/+"}), kExitUsage,
         "invalid --topic-root"},
        {"--watch with a format", Fleet({"--watch", "--format", "json"}), kExitUsage,
         "--watch shows the table"},
        {"--watch without a terminal", Fleet({"--watch"}), kExitUsage, "needs a terminal"},
        {"a wait out of range", Fleet({"--wait", "0"}), kExitUsage, "invalid --wait"},
        {"nothing listens",
         {"fleet", "--broker", "mqtt://127.0.0.1:" + std::to_string(closedPort)},
         kExitFailure,
         "cannot reach the broker"},
        {"a missing profile", Fleet({"--profile", m_dir + "/none"}), kExitFailure, "No such file"},
        {"an empty broker: no vehicle found", Fleet({"--format", "csv"}), kExitNoVehicles,
         "no vehicle found under vexlo/"},
        {"options from a file",
         {"fleet", "--config", m_dir + "/fleet.conf"},
         kExitNoVehicles,
         "no vehicle found"},
        {"a configuration FIFO that no program writes",
         {"fleet", "--config", m_dir + "/fifo"},
         kExitFailure,
         "No program is writing the FIFO"},
        {"a password FIFO that no program writes",
         Fleet({"--user", "ops", "--password-file", m_dir + "/fifo"}), kExitFailure,
         "--password-file " + m_dir + "/fifo: No program is writing the FIFO"},
        {"a file with publish's own option",
         {"fleet", "--config", m_dir + "/publish.conf"},
         kExitUsage,
         "unknown option '--spool'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = test::RunVexlo(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << Describe(r);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(FleetTest, TlsChecksTheBrokersCertificateAndHostName) {
    // Two CAs; the broker's certificate (for localhost) and the client's come from the first.
    const std::string d = m_dir + "/tls/";
    std::filesystem::create_directories(d);
    ASSERT_TRUE(test::MakeTestCertificates(d, "ops"));
    TestBroker::Options options;
    options.caFile = d + "ca.pem";
    options.certFile = d + "localhost.pem";
    options.keyFile = d + "localhost.key";
    StartBroker(options);
    const std::string port = std::to_string(m_broker.Port());
    const struct {
        const char* name;
        std::string broker;
        std::string caFile;
        int status;
    } cases[] = {
        // Through the check, to a broker that holds no vehicle.
        {"the right CA and the certificate's host name", "mqtts://localhost:" + port, d + "ca.pem",
         kExitNoVehicles},
        {"another CA", "mqtts://localhost:" + port, d + "other-ca.pem", kExitBrokerTls},
        {"a host name the certificate does not name", "mqtts://127.0.0.1:" + port, d + "ca.pem",
         kExitBrokerTls},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r =
            test::RunVexlo({"fleet", "--broker", c.broker, "--cafile", c.caFile, "--cert",
                            d + "ops.pem", "--key", d + "ops.key", "--format", "csv"});
        EXPECT_EQ(r.exitStatus, c.status) << Describe(r);
        if (c.status == kExitBrokerTls) {
            EXPECT_NE(r.err.find("the TLS check of the broker"), std::string::npos) << r.err;
        }
    }
}

// --watch on a terminal: rows come and change as the broker tells, q and Ctrl-C leave, and
// the terminal is given back as it was; a narrow terminal loses columns, never wraps.
TEST_F(FleetTest, WatchRedrawsAsVehiclesChangeAndGivesTheTerminalBack) {
    StartBroker();
    RetainedWriter writer(m_broker.Port());
    Write(writer, {{"car1"}});
    const struct {
        const char* name;
        std::string key;  // empty: a hang-up (SIGHUP) instead
        int columns;
    } cases[] = {
        {"q leaves", "q", 120},
        {"Ctrl-C leaves", "\x03", 120},
        {"a hang-up leaves", "", 120},
        {"a narrow terminal", "q", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(writer, {{"car1"}});
        for (const auto& [topic, payload] : test::VehicleMessages("vexlo", {"car2"})) {
            writer.Publish(topic, "");  // deletes what the case before left
        }
        ASSERT_TRUE(writer.Flush());
        PtyProcess watch(Fleet({"--watch"}), c.columns, 20);
        ASSERT_TRUE(watch.Started());
        ASSERT_TRUE(watch.WaitForOutput([](const std::string& out) {
            return out.find("1 vehicles, 0 need") != std::string::npos;
        })) << watch.Output();
        Write(writer, {{"car2", "offline"}});
        ASSERT_TRUE(watch.WaitForOutput([](const std::string& out) {
            return out.find("2 vehicles, 1 need") != std::string::npos;
        })) << watch.Output();
        writer.Publish("vexlo/car1/controller", "offline", true);
        ASSERT_TRUE(watch.WaitForOutput([](const std::string& out) {
            return out.find("2 vehicles, 2 need") != std::string::npos &&
                   out.find("controller lost") != std::string::npos;
        })) << watch.Output();
        if (c.key.empty()) {
            kill(watch.Pid(), SIGHUP);
        } else {
            watch.Type(c.key);
        }
        EXPECT_EQ(watch.Wait(), kExitOk);
        const std::string& out = watch.Output();
        EXPECT_EQ(out.find("\x1b[?1049h"), 0u);  // the alternate screen, then back
        EXPECT_NE(out.rfind("\x1b[?25h\x1b[?1049l"), std::string::npos);
        EXPECT_TRUE(watch.LocalModes() & ICANON);
        EXPECT_TRUE(watch.LocalModes() & ECHO);
        // Between the escapes, no line is wider than the terminal.
        std::string plain;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] == '\x1b') {
                i = out.find_first_of("hlHJKm", i);
                plain += '\n';
                continue;
            }
            plain += out[i];
        }
        for (const std::string& line : test::Lines(plain)) {
            EXPECT_LE(line.size(), static_cast<std::size_t>(c.columns) + 1) << line;
        }
    }
}

// A link that stalls while the broker sends (its queue is small, so it drops what its buffers
// cannot hold): fleet prints what it read, says that the table is incomplete and ends with
// its own status within its bounds; --watch says so in its title.
TEST_F(FleetTest, ABrokerThatDropsGivesAnIncompleteTableNeverAHang) {
    TestBroker::Options options;
    options.maxQueuedMessages = 10;
    StartBroker(options);
    RetainedWriter writer(m_broker.Port());
    std::vector<VehicleSpec> vehicles;
    for (int i = 0; i < 600; ++i) {
        vehicles.push_back({"car" + std::to_string(1000 + i)});
    }
    Write(writer, vehicles);
    const struct {
        const char* name;
        std::size_t passBytes;  // what passes before the stall
    } cases[] = {
        {"a stall in the index", 8 * 1024},
        {"a stall among the vehicles", 256 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StallingProxy proxy(m_broker.Port(), c.passBytes, 12s);
        ASSERT_NE(proxy.Port(), 0);
        const std::string url = "mqtt://127.0.0.1:" + std::to_string(proxy.Port());
        const ProcessResult r =
            test::RunVexlo({"fleet", "--broker", url, "--format", "json", "--wait", "0.1"});
        EXPECT_EQ(r.exitStatus, kExitIncomplete) << Describe(r);
        EXPECT_NE(r.err.find("the table is incomplete"), std::string::npos) << r.err;
        // What was read is printed, and is no more than there is.
        EXPECT_LE(RowsByName(r.out).size(), vehicles.size());
    }

    test::StallingProxy proxy(m_broker.Port(), 256 * 1024, 12s);
    PtyProcess watch(
        {"fleet", "--broker", "mqtt://127.0.0.1:" + std::to_string(proxy.Port()), "--watch"}, 200,
        20);
    ASSERT_TRUE(watch.Started());
    EXPECT_TRUE(watch.WaitForOutput(
        [](const std::string& out) { return out.find("INCOMPLETE: ") != std::string::npos; }, 60s))
        << watch.Output();
    watch.Type("q");
    EXPECT_EQ(watch.Wait(), kExitOk);
}

// Vehicles whose publisher writes no index entry are found beside the others while the fleet
// is small; a root that holds nothing is no vehicle found.
TEST_F(FleetTest, OlderPublishersAreFoundAndAnEmptyRootIsSaid) {
    StartBroker();
    RetainedWriter writer(m_broker.Port());
    VehicleSpec older{"old1"};
    older.indexed = false;
    Write(writer, {{"car1"}, {"car2", "offline"}, older});
    const ProcessResult r = test::RunVexlo(Fleet({"--format", "json"}));
    EXPECT_EQ(r.exitStatus, kExitNeedsVisit) << Describe(r);
    const std::map<std::string, json> rows = RowsByName(r.out);
    EXPECT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows.count("old1"), 1u);

    const ProcessResult typo = test::RunVexlo(Fleet({"--topic-root", "vexol", "--format", "json"}));
    EXPECT_EQ(typo.exitStatus, kExitNoVehicles) << Describe(typo);
    EXPECT_EQ(typo.out, "[]\n");
    EXPECT_NE(typo.err.find("no vehicle found under vexol/"), std::string::npos) << typo.err;
}

// After a restart that lost what the broker held, --watch shows what the broker holds now,
// not what it held before.
TEST_F(FleetTest, WatchBuildsItsPictureAgainOnEveryConnection) {
    StartBroker();
    {
        RetainedWriter writer(m_broker.Port());
        Write(writer, {{"car1"}, {"car2"}, {"car3"}});
    }
    PtyProcess watch(Fleet({"--watch"}), 160, 20);
    ASSERT_TRUE(watch.Started());
    ASSERT_TRUE(watch.WaitForOutput([](const std::string& out) {
        return out.find("3 vehicles, 0 need") != std::string::npos;
    })) << watch.Output();
    m_broker.Stop();
    std::filesystem::remove(m_dir + "/mosquitto.db");  // no persistence: all is lost
    StartBroker();
    {
        RetainedWriter writer(m_broker.Port());
        Write(writer, {{"car9"}});
    }
    EXPECT_TRUE(watch.WaitForOutput(
        [](const std::string& out) { return out.find("1 vehicles, 0 need") != std::string::npos; },
        90s))
        << watch.Output();
    watch.Type("q");
    EXPECT_EQ(watch.Wait(), kExitOk);
}

}  // namespace
}  // namespace vexlo
