// vexlo publish against Debian's mosquitto on a loopback port and the simulated controller:
// what arrives on which topic, the last will, outages of the broker and of the controller
// with nothing lost, a publisher killed with samples spooled, the spool's faults (growth with
// everything acknowledged, a damaged record in the middle, a full disk, a replay larger than
// the window), a second publisher on the same spool, logins and TLS. The vehicle's state
// (controller, identification, settings, last) retained again after the broker lost it,
// whatever the spool's limit or the disk did; a run of --count that leaves messages waiting.
//
// The same table drives vexlo.exe under Wine when $VEXLO_WINE_EXE names it (CliTestSupport.h):
// the controller is then the simulated one behind a COM port of the prefix, the files are given
// by their Z: paths, and the rows that cannot run there skip themselves with the reason.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "CliTestSupport.h"
#include "ExitStatus.h"
#include "LogFile.h"
#include "MqttPublisher.h"
#include "MqttTestBroker.h"
#include "PublishSpool.h"
#include "RetainedState.h"
#include "SimLine.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::MqttMessage;
using test::ProcessResult;
using test::TestBroker;
using test::TestSubscriber;
using test::VexloPath;
using test::VexloProcess;

const std::string kTopic = "fleet/car1";
const std::string kSpoolName = PublishSpool::NameForTopic(kTopic);
// The retained topics that are the vehicle's state.
const std::vector<std::string> kStateLeaves = {"controller", "identification", "settings", "last"};
const std::regex kStamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");

std::string Describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitStatus) + " signal " + std::to_string(r.signal) +
           "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// Runs a shell command (openssl, mosquitto_passwd); true when it succeeds.
bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The readings' times in the order they came, each once (QoS 1 may bring one twice).
std::vector<std::string> ReadingTimes(const std::vector<std::string>& payloads) {
    std::vector<std::string> times;
    std::set<std::string> seen;
    for (const std::string& payload : payloads) {
        const std::string time = json::parse(payload).at("time").get<std::string>();
        if (seen.insert(time).second) {
            times.push_back(time);
        }
    }
    return times;
}

class PublishTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_dir);
        ASSERT_FALSE(m_port.linkPath.empty())
            << "under Wine, $VEXLO_WINE_COM and $VEXLO_WINE_PORTS name the controller's COM port";
        m_sim.SetReadingsFrozen(true);
        m_sim.SetRam(0, 0x78);  // VIN 14.05
        m_sim.SetRam(1, 0x70);  // IGN 13.12
        m_sim.SetRam(2, 0x80);  // 5 V 5.00
        m_sim.SetRam(3, 0xA9);  // 3.3 V 3.30
        ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
    }

    void TearDown() override {
        unsetenv("VEXLO_MQTT_PASSWORD");
        std::filesystem::remove_all(m_dir);
    }

    // Starts the broker and a subscriber to everything; the subscriber's session lasts, so
    // that what the broker gets while the subscriber is away still reaches it.
    void StartBrokerAndSubscriber(const TestBroker::Options& options = {}) {
        ASSERT_TRUE(m_broker.Start(options)) << m_broker.Log();
        ASSERT_TRUE(m_subscriber.Connect()) << m_broker.Log();
    }

    // publish on the simulated controller, polling every 0.1 s.
    std::vector<std::string> Args(std::vector<std::string> extra = {},
                                  const std::string& broker = {}) const {
        std::vector<std::string> args = {"--port",
                                         m_port.portArgument,
                                         "publish",
                                         "--broker",
                                         broker.empty() ? m_broker.Url() : broker,
                                         "--topic",
                                         kTopic,
                                         "--spool",
                                         VexloPath(m_dir + "/spool"),
                                         "--interval",
                                         "0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    std::vector<std::string> Payloads(const std::string& leaf) const {
        return m_subscriber.Payloads(kTopic + "/" + leaf);
    }

    bool WaitForPayload(const std::string& leaf,
                        const std::function<bool(const std::string&)>& test,
                        std::chrono::milliseconds bound = 30s) {
        const std::string topic = kTopic + "/" + leaf;
        return m_subscriber.WaitFor(
            [&](const std::vector<MqttMessage>& messages) {
                return std::any_of(messages.begin(), messages.end(), [&](const MqttMessage& m) {
                    return m.topic == topic && test(m.payload);
                });
            },
            bound);
    }

    bool WaitForReadings(std::size_t count, std::chrono::milliseconds bound = 30s) {
        return m_subscriber.WaitFor(
            [&](const std::vector<MqttMessage>&) {
                return ReadingTimes(Payloads("readings")).size() >= count;
            },
            bound);
    }

    std::string SpoolPath() const { return PublishSpool::FileName(m_dir + "/spool", kSpoolName); }
    std::string StatePath() const { return RetainedState::FileName(m_dir + "/spool", kSpoolName); }

    // The readings waiting in the spool on disk, as a new run would take them up.
    std::size_t SpooledReadings() const {
        const std::vector<PublishSpool::Message> waiting = PublishSpool::ReadWaiting(SpoolPath());
        return static_cast<std::size_t>(std::count_if(
            waiting.begin(), waiting.end(),
            [](const PublishSpool::Message& m) { return m.topic == kTopic + "/readings"; }));
    }

    // Waits until a subscriber that comes now finds every state topic retained on the broker
    // (each try a new subscriber, which gets what the broker holds); the payloads, or nothing
    // at the bound.
    std::optional<std::map<std::string, std::string>> StateOnTheBroker(
        std::chrono::seconds bound = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (int attempt = 0; std::chrono::steady_clock::now() < deadline; ++attempt) {
            TestSubscriber late(m_broker.Port(), "state-" + std::to_string(attempt), kTopic + "/#");
            if (!late.Connect()) {
                std::this_thread::sleep_for(500ms);
                continue;
            }
            std::map<std::string, std::string> retained;
            const bool whole = late.WaitFor(
                [&](const std::vector<MqttMessage>& messages) {
                    for (const MqttMessage& m : messages) {
                        if (m.retained) {
                            retained[m.topic.substr(kTopic.size() + 1)] = m.payload;
                        }
                    }
                    return std::all_of(
                        kStateLeaves.begin(), kStateLeaves.end(),
                        [&](const std::string& leaf) { return retained.count(leaf) > 0; });
                },
                2s);
            if (whole) {
                return retained;
            }
        }
        return std::nullopt;
    }

    // The state's file as the publisher left it: topic and payload of each entry.
    using RetainedStateOnDisk = std::vector<std::pair<std::string, std::string>>;
    RetainedStateOnDisk StateOnDisk() const {
        RetainedStateOnDisk pairs;
        for (const RetainedState::Entry& entry : RetainedState::Read(StatePath())) {
            pairs.emplace_back(entry.topic, entry.payload);
        }
        return pairs;
    }

    // Stops the broker and takes its persistence away: it starts again knowing nothing.
    void RestartBrokerWithoutPersistence() {
        m_broker.Stop();
        m_subscriber.Disconnect();
        std::filesystem::remove(m_dir + "/mosquitto.db");
        StartBrokerAndSubscriber();
    }

    const std::string m_dir = testing::TempDir() + "vexlo-publish-" + std::to_string(getpid());
    const test::ControllerPort m_port = test::PortForController(m_dir + "-link");
    SimLine m_sim{SimLine::Options{false, m_port.linkPath}};
    TestBroker m_broker{m_dir};
    TestSubscriber m_subscriber{m_broker.Port(), "test-subscriber", "#"};
};

TEST_F(PublishTest, SamplesSettingsAndDiscoveryArriveOnTheirTopics) {
    StartBrokerAndSubscriber();
    const ProcessResult r = VexloProcess(Args({"--count", "5", "--home-assistant"})).Finish();
    ASSERT_EQ(r.exitStatus, kExitOk) << Describe(r);
    ASSERT_TRUE(WaitForReadings(5)) << Describe(r);

    for (const std::string& payload : Payloads("readings")) {
        SCOPED_TRACE(payload);
        const json sample = json::parse(payload);
        ASSERT_EQ(sample.size(), 5u);
        EXPECT_TRUE(std::regex_match(sample.at("time").get<std::string>(), kStamp));
        EXPECT_DOUBLE_EQ(sample.at("vin").get<double>(), 14.05);
        EXPECT_DOUBLE_EQ(sample.at("ign").get<double>(), 13.12);
        EXPECT_DOUBLE_EQ(sample.at("rail_5v").get<double>(), 5.0);
        EXPECT_DOUBLE_EQ(sample.at("rail_3v3").get<double>(), 3.3);
    }
    EXPECT_EQ(Payloads("status"), (std::vector<std::string>{"online", "offline"}));
    EXPECT_TRUE(m_subscriber.Payloads("homeassistant/sensor/fleet-car1/vin/config").size() == 1);

    // What a subscriber that comes later finds: the retained messages.
    TestSubscriber late(m_broker.Port(), "late-subscriber", "#");
    ASSERT_TRUE(late.Connect());
    ASSERT_TRUE(late.WaitFor([](const auto& m) { return m.size() >= 10; }, 10s));
    std::map<std::string, std::string> retained;
    for (const MqttMessage& message : late.Messages()) {
        EXPECT_TRUE(message.retained) << message.topic;
        retained[message.topic] = message.payload;
    }
    EXPECT_EQ(retained[kTopic + "/status"], "offline");  // a clean end says so itself
    EXPECT_EQ(retained[kTopic + "/controller"], "online");
    EXPECT_EQ(json::parse(retained[kTopic + "/identification"]).at("identification"),
              "VexloSim v1.0.0");
    const json settings = json::parse(retained[kTopic + "/settings"]);
    ASSERT_EQ(settings.size(), 30u);
    EXPECT_EQ(settings[6],
              json({{"name", "Max. allowed VIN voltage"}, {"value", "29.86"}, {"unit", "V"}}));
    EXPECT_EQ(retained.count(kTopic + "/readings"), 0u);  // samples are not retained
    // ... but the latest is, on its own topic: the first at once, the last at the clean end.
    EXPECT_EQ(retained[kTopic + "/last"], Payloads("readings").back());
    EXPECT_EQ(Payloads("last"), (std::vector<std::string>{Payloads("readings").front(),
                                                          Payloads("readings").back()}));
    // Everything acknowledged and the end clean: the spool holds its head alone.
    EXPECT_EQ(std::filesystem::file_size(SpoolPath()), 8u + 17u);

    // Home Assistant: four voltage sensors and the controller's presence, one device.
    const struct {
        const char* object;
        const char* component;
        const char* deviceClass;
        std::string stateTopic;
        const char* valueTemplate;
    } sensors[] = {
        {"vin", "sensor", "voltage", kTopic + "/readings", "{{ value_json.vin }}"},
        {"ign", "sensor", "voltage", kTopic + "/readings", "{{ value_json.ign }}"},
        {"rail_5v", "sensor", "voltage", kTopic + "/readings", "{{ value_json.rail_5v }}"},
        {"rail_3v3", "sensor", "voltage", kTopic + "/readings", "{{ value_json.rail_3v3 }}"},
        {"controller", "binary_sensor", "connectivity", kTopic + "/controller", nullptr},
    };
    for (const auto& sensor : sensors) {
        SCOPED_TRACE(sensor.object);
        const std::string topic = std::string("homeassistant/") + sensor.component +
                                  "/fleet-car1/" + sensor.object + "/config";
        ASSERT_EQ(retained.count(topic), 1u);
        const json config = json::parse(retained[topic]);
        EXPECT_EQ(config.at("device_class"), sensor.deviceClass);
        EXPECT_EQ(config.at("state_topic"), sensor.stateTopic);
        EXPECT_EQ(config.at("availability_topic"), kTopic + "/status");
        EXPECT_EQ(config.at("device").at("name"), "VexloSim v1.0.0");
        EXPECT_EQ(config.at("device").at("identifiers"), json::array({"fleet-car1"}));
        if (sensor.valueTemplate != nullptr) {
            EXPECT_EQ(config.at("value_template"), sensor.valueTemplate);
            EXPECT_EQ(config.at("unit_of_measurement"), "V");
        } else {
            EXPECT_EQ(config.at("payload_on"), "online");
            EXPECT_EQ(config.at("payload_off"), "offline");
        }
    }
}

TEST_F(PublishTest, TheLastWillSaysOfflineWhenThePublisherIsKilled) {
    StartBrokerAndSubscriber();
    VexloProcess publisher(Args());
    ASSERT_TRUE(WaitForPayload("status", [](const std::string& p) { return p == "online"; }));
    publisher.Signal(SIGKILL);
    // The broker sends the will when it sees the connection close, or at the latest when the
    // publisher's keep-alive (30 s) has gone by one and a half times without a word. Under Wine
    // the signal reaches vexlo.exe itself (the loader becomes it), but the wineserver holds
    // every socket too, so the connection closes only once the wineserver has handled the
    // process's end, which a busy machine may put off: the wait outlasts the keep-alive.
    constexpr std::chrono::seconds kWillBound{90};
    EXPECT_TRUE(WaitForPayload(
        "status", [](const std::string& p) { return p == "offline"; }, kWillBound))
        << m_broker.Log();
}

// The broker goes away at some point of a run of 30 samples: all 30 arrive, in order.
TEST_F(PublishTest, BrokerOutagesLoseNoSample) {
    constexpr std::size_t kSamples = 30;
    const struct {
        const char* name;
        bool brokerUpAtStart;
        std::function<void(VexloProcess&)> outage;
    } cases[] = {
        {"the broker is down at start, then up", false,
         [this](VexloProcess& publisher) {
             ASSERT_TRUE(publisher.WaitForError([](const std::string& err) {
                 return err.find("cannot reach the broker") != std::string::npos;
             }));
             StartBrokerAndSubscriber();
         }},
        {"the broker restarts in the middle", true,
         [this](VexloProcess&) {
             ASSERT_TRUE(WaitForReadings(5));
             m_broker.Stop();
             std::this_thread::sleep_for(500ms);
             StartBrokerAndSubscriber();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dir + "/spool");
        StartBrokerAndSubscriber();  // the subscriber's session begins before any sample
        if (!c.brokerUpAtStart) {
            m_broker.Stop();
        }
        const std::size_t before = ReadingTimes(Payloads("readings")).size();
        VexloProcess publisher(Args({"--count", std::to_string(kSamples)}));
        c.outage(publisher);
        const ProcessResult r = publisher.Finish();
        ASSERT_EQ(r.exitStatus, kExitOk) << Describe(r);
        ASSERT_TRUE(WaitForReadings(before + kSamples)) << Describe(r);
        const std::vector<std::string> times = ReadingTimes(Payloads("readings"));
        EXPECT_EQ(times.size(), before + kSamples);
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        m_broker.Stop();
        m_subscriber.Disconnect();
    }
}

TEST_F(PublishTest, SamplesSpooledWhenKilledArriveAfterARestart) {
    StartBrokerAndSubscriber();
    m_broker.Stop();
    {
        VexloProcess publisher(Args());
        for (int i = 0; i < 300 && SpooledReadings() < 10; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        publisher.Signal(SIGKILL);
        publisher.Finish();
    }
    const std::size_t spooled = SpooledReadings();
    ASSERT_GE(spooled, 10u);

    StartBrokerAndSubscriber();
    const ProcessResult r = VexloProcess(Args({"--count", "2"})).Finish();
    ASSERT_EQ(r.exitStatus, kExitOk) << Describe(r);
    ASSERT_TRUE(WaitForReadings(spooled + 2)) << Describe(r);
    const std::vector<std::string> times = ReadingTimes(Payloads("readings"));
    EXPECT_EQ(times.size(), spooled + 2);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(SpooledReadings(), 0u);
}

// A second publisher on the same spool is refused at its start, before it reaches the broker
// (where its client id, the same, would push the first one off), and the first goes on.
TEST_F(PublishTest, ASecondPublisherOnTheSameSpoolIsRefused) {
    StartBrokerAndSubscriber();
    VexloProcess first(Args());
    ASSERT_TRUE(WaitForReadings(2));
    const ProcessResult second = VexloProcess(Args({"--count", "2"})).Finish();
    EXPECT_EQ(second.exitStatus, kExitFailure) << Describe(second);
    EXPECT_NE(second.err.find(
                  "cannot use the spool: " + VexloPath(SpoolPath()) +
                  " is in use by another process (each publisher needs a --topic of its own)"),
              std::string::npos)
        << second.err;

    const std::size_t before = ReadingTimes(Payloads("readings")).size();
    EXPECT_TRUE(WaitForReadings(before + 3));
    first.Signal(SIGINT);
    const ProcessResult r = first.Finish();
    EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);
    EXPECT_EQ(Payloads("status"), (std::vector<std::string>{"online", "offline"}));
}

// With the broker there and everything acknowledged the spool does not grow: after runs of
// 60 samples, and across a restart, it holds its head alone.
TEST_F(PublishTest, TheSpoolStaysSmallWithEverythingAcknowledged) {
    StartBrokerAndSubscriber();
    for (const char* run : {"first run", "second run"}) {
        SCOPED_TRACE(run);
        const std::size_t before = ReadingTimes(Payloads("readings")).size();
        const ProcessResult r = VexloProcess(Args({"--count", "60"})).Finish();
        ASSERT_EQ(r.exitStatus, kExitOk) << Describe(r);
        ASSERT_TRUE(WaitForReadings(before + 60)) << Describe(r);
        EXPECT_EQ(std::filesystem::file_size(SpoolPath()), 8u + 17u);
    }
}

// One byte changed inside a sample in the middle of a backlog: that sample alone is lost,
// told on stderr and in the "samples dropped" event; all the others arrive, in order.
TEST_F(PublishTest, ADamagedRecordInTheMiddleOfTheSpoolCostsItselfOnly) {
    StartBrokerAndSubscriber();
    m_broker.Stop();
    {
        VexloProcess publisher(Args());
        for (int i = 0; i < 300 && SpooledReadings() < 19; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        publisher.Signal(SIGKILL);
        publisher.Finish();
    }
    const std::size_t spooled = SpooledReadings();
    ASSERT_GE(spooled, 19u);
    std::vector<std::string> spooledTimes;
    for (const PublishSpool::Message& m : PublishSpool::ReadWaiting(SpoolPath())) {
        if (m.topic == kTopic + "/readings") {
            spooledTimes.push_back(json::parse(m.payload).at("time").get<std::string>());
        }
    }
    // The 10th sample's record: a byte of its payload changed.
    std::string bytes;
    {
        std::ifstream in(SpoolPath(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t readings = 0;
    bool damaged = false;
    for (std::size_t at = 0; at + 8 <= bytes.size() && !damaged;) {
        const std::uint32_t length = static_cast<unsigned char>(bytes[at]) |
                                     static_cast<unsigned char>(bytes[at + 1]) << 8 |
                                     static_cast<unsigned char>(bytes[at + 2]) << 16;
        const std::string body = bytes.substr(at + 8, length);
        if (body[0] == 'M' && body.find(kTopic + "/readings{") != std::string::npos &&
            ++readings == 10) {
            bytes[at + 8 + length - 5] ^= 0x01;
            damaged = true;
        }
        at += 8 + length;
    }
    ASSERT_TRUE(damaged);
    std::ofstream(SpoolPath(), std::ios::binary | std::ios::trunc) << bytes;

    StartBrokerAndSubscriber();
    VexloProcess publisher(Args());
    const bool told = WaitForPayload("event", [](const std::string& p) {
        const json event = json::parse(p);
        return event.at("event") == "samples dropped" && event.at("count") == 1;
    });
    const bool arrived = WaitForReadings(spooled);
    publisher.Signal(SIGINT);
    const ProcessResult r = publisher.Finish();
    ASSERT_EQ(r.exitStatus, kExitOk) << Describe(r);
    EXPECT_TRUE(told) << Describe(r);
    ASSERT_TRUE(arrived) << Describe(r);
    EXPECT_NE(r.err.find("was damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 message lost"), std::string::npos) << r.err;
    // All but the damaged one, in order, then the new ones.
    const std::vector<std::string> times = ReadingTimes(Payloads("readings"));
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    for (std::size_t i = 0; i < spooledTimes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::count(times.begin(), times.end(), spooledTimes[i]), i == 9 ? 0 : 1);
    }
}

// More than a window of messages (2,000 in flight at most) over one connection: the
// acknowledgements free the window, and all 2,500 of a spool arrive.
TEST_F(PublishTest, AReplayLargerThanTheWindowArrivesWhole) {
    constexpr int kSpooled = 2500;
    std::filesystem::create_directories(m_dir + "/spool");
    {
        PublishSpool spool;
        std::string error;
        ASSERT_TRUE(spool.Open(m_dir + "/spool", kSpoolName, 1000000, &error)) << error;
        for (int i = 0; i < kSpooled; ++i) {
            char time[32];
            std::snprintf(time, sizeof time, "2024-05-01T10:%02d:%02d.000+02:00", i / 60, i % 60);
            ASSERT_EQ(
                spool.Append(kTopic + "/readings", json({{"time", time}, {"vin", 13.8}}).dump(),
                             false, false, &error),
                PublishSpool::Kept::OnDisk);
        }
        ASSERT_TRUE(spool.Commit(&error) && spool.Sync(&error)) << error;
    }
    StartBrokerAndSubscriber();
    VexloProcess publisher(Args());
    const bool arrived = WaitForReadings(kSpooled + 1, 120s);
    publisher.Signal(SIGINT);
    const ProcessResult r = publisher.Finish();
    ASSERT_EQ(r.exitStatus, kExitOk) << Describe(r);
    ASSERT_TRUE(arrived) << ReadingTimes(Payloads("readings")).size() << " arrived\n"
                         << Describe(r);
    EXPECT_EQ(SpooledReadings(), 0u);
}

// A full disk (the log file's seam), with the publisher in this process: while the broker is
// there nothing is lost, only less safe; without it too, what is dropped is counted and told
// once; when space returns, the spool is written again by itself.
TEST_F(PublishTest, AFullDiskLosesNothingTheBrokerCanTake) {
    if (test::UnderWine()) {
        GTEST_SKIP() << "the full disk is made by the log file's test seam in this process, "
                        "which cannot reach vexlo.exe";
    }
    StartBrokerAndSubscriber();
    LogFile::TestSeam seam;
    LogFile::SetTestSeam(&seam);
    std::vector<std::string> reports;
    std::mutex reportsMutex;
    {
        MqttPublisher::Settings settings;
        settings.broker = {false, "127.0.0.1", m_broker.Port()};
        settings.clientId = kSpoolName;
        settings.spoolDir = m_dir + "/spool";
        settings.willTopic = kTopic + "/status";
        std::filesystem::create_directories(settings.spoolDir);
        MqttPublisher publisher(settings, [&](const std::string& text) {
            std::lock_guard lock(reportsMutex);
            reports.push_back(text);
        });
        ASSERT_FALSE(publisher.Start());
        const auto serviceUntil = [&](const std::function<bool()>& done) {
            for (int i = 0; i < 6000 && !done(); ++i) {
                ASSERT_FALSE(publisher.Service());
                std::this_thread::sleep_for(10ms);
            }
            ASSERT_TRUE(done());
        };
        serviceUntil([&] { return publisher.Connected(); });
        int sample = 0;
        const auto publish = [&](int count) {
            for (int i = 0; i < count; ++i, ++sample) {
                publisher.Publish(kTopic + "/readings",
                                  json({{"time", std::to_string(1000 + sample)}}).dump(), false);
                publisher.Service();
            }
        };
        const struct {
            const char* name;
            bool diskFull;
            bool brokerUp;
            int samples;
            std::size_t arrived;  // readings at the subscriber after the step
            long dropped;         // taken after the step
        } steps[] = {
            {"the disk fills with the broker there: all arrive", true, true, 20, 20, 0},
            {"the broker goes too: the samples are dropped and counted", true, false, 5, 20, 5},
            {"the broker is back: all arrive again", true, true, 20, 40, 0},
            {"space returns: spooled again", false, true, 20, 60, 0},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            seam.diskFull = step.diskFull;
            if (step.brokerUp && !publisher.Connected()) {
                StartBrokerAndSubscriber();
                serviceUntil([&] { return publisher.Connected(); });
            } else if (!step.brokerUp && publisher.Connected()) {
                m_broker.Stop();
                serviceUntil([&] { return !publisher.Connected(); });
            }
            publish(step.samples);
            if (step.brokerUp) {
                serviceUntil([&] { return publisher.Pending() == 0; });
                ASSERT_TRUE(WaitForReadings(step.arrived));
            }
            EXPECT_EQ(ReadingTimes(Payloads("readings")).size(), step.arrived);
            EXPECT_EQ(publisher.TakeDropped(), step.dropped);
            if (!step.diskFull) {  // said once the disk has taken every write for a while
                serviceUntil([&] { return publisher.SpoolTrouble().empty(); });
            }
            EXPECT_EQ(publisher.SpoolTrouble().empty(), !step.diskFull) << publisher.SpoolTrouble();
        }
        // The spool's file is written again: with the broker gone, samples wait there.
        m_broker.Stop();
        serviceUntil([&] { return !publisher.Connected(); });
        publish(3);
        EXPECT_EQ(SpooledReadings(), 3u);
        publisher.Stop(1s);
    }
    LogFile::SetTestSeam(nullptr);
    const auto told = [&](const std::string& text) {
        return std::count_if(reports.begin(), reports.end(), [&](const std::string& report) {
            return report.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(told("cannot write to the spool"), 1) << ::testing::PrintToString(reports);
    EXPECT_EQ(told("No space left on device"), 2) << ::testing::PrintToString(reports);
    EXPECT_EQ(told("5 messages were dropped"), 1) << ::testing::PrintToString(reports);
    EXPECT_EQ(told("the spool is written again"), 1) << ::testing::PrintToString(reports);
}

// A disk that stays full but takes a write now and then (the slack of its last block) is said
// to be full once, not full and written again by turns; written again only once it has taken
// every write for a while.
TEST_F(PublishTest, ADiskThatStaysFullIsSaidOnce) {
    if (test::UnderWine()) {
        GTEST_SKIP() << "the full disk is made by the log file's test seam in this process, "
                        "which cannot reach vexlo.exe";
    }
    StartBrokerAndSubscriber();
    LogFile::TestSeam seam;
    LogFile::SetTestSeam(&seam);
    std::vector<std::string> reports;
    {
        MqttPublisher::Settings settings;
        settings.broker = {false, "127.0.0.1", m_broker.Port()};
        settings.clientId = kSpoolName;
        settings.spoolDir = m_dir + "/spool";
        settings.willTopic = kTopic + "/status";
        std::filesystem::create_directories(settings.spoolDir);
        MqttPublisher publisher(settings,
                                [&](const std::string& text) { reports.push_back(text); });
        ASSERT_FALSE(publisher.Start());
        const auto serviceUntil = [&](const std::function<bool()>& done) {
            for (int i = 0; i < 6000 && !done(); ++i) {
                ASSERT_FALSE(publisher.Service());
                std::this_thread::sleep_for(10ms);
            }
            ASSERT_TRUE(done());
        };
        serviceUntil([&] { return publisher.Connected(); });
        int sample = 0;
        const auto publish = [&] {
            publisher.Publish(kTopic + "/readings",
                              json({{"time", std::to_string(sample++)}}).dump(), false);
            publisher.Service();
        };
        for (int flip = 0; flip < 8; ++flip) {
            seam.diskFull = true;
            publish();
            publisher.PublishState(kTopic + "/last", std::to_string(sample));
            seam.diskFull = false;
            publish();
            EXPECT_FALSE(publisher.SpoolTrouble().empty()) << flip;
        }
        serviceUntil([&] { return publisher.Pending() == 0; });
        EXPECT_TRUE(WaitForReadings(16));
        serviceUntil([&] { return publisher.SpoolTrouble().empty(); });
        publisher.Stop(1s);
    }
    LogFile::SetTestSeam(nullptr);
    const auto told = [&](const std::string& text) {
        return std::count_if(reports.begin(), reports.end(), [&](const std::string& report) {
            return report.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(told("cannot write to the spool"), 1) << ::testing::PrintToString(reports);
    EXPECT_EQ(told("the spool is written again"), 1) << ::testing::PrintToString(reports);
}

TEST_F(PublishTest, AFullSpoolLetsTheOldestGoAndSaysHowMany) {
    constexpr std::size_t kLimit = 5;
    StartBrokerAndSubscriber();
    m_broker.Stop();
    VexloProcess publisher(Args({"--spool-limit", std::to_string(kLimit)}));
    ASSERT_TRUE(publisher.WaitForError([](const std::string& err) {
        return err.find("cannot reach the broker") != std::string::npos;
    }));
    std::this_thread::sleep_for(2s);  // about 20 samples
    StartBrokerAndSubscriber();
    ASSERT_TRUE(WaitForPayload("event", [](const std::string& p) {
        return json::parse(p).at("event") == "samples dropped";
    }));
    publisher.Signal(SIGINT);
    EXPECT_EQ(publisher.Finish().exitStatus, kExitOk);

    json dropped;
    for (const std::string& payload : Payloads("event")) {
        dropped = json::parse(payload);
    }
    EXPECT_GE(dropped.at("count").get<long>(), 10);
    // What the spool kept were the newest: at most the limit came before the event (and one
    // sample taken between the connection and the event).
    const std::vector<std::string> times = ReadingTimes(Payloads("readings"));
    EXPECT_LE(std::count_if(times.begin(), times.end(),
                            [&](const std::string& t) { return t < dropped.at("time"); }),
              static_cast<long>(kLimit) + 1);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
}

TEST_F(PublishTest, AControllerThatHangsUpAndReturnsIsReported) {
    StartBrokerAndSubscriber();
    VexloProcess publisher(Args());
    ASSERT_TRUE(WaitForReadings(3));
    m_sim.Stop();
    const auto event = [](const char* name) {
        return [name](const std::string& p) { return json::parse(p).at("event") == name; };
    };
    ASSERT_TRUE(WaitForPayload("event", event("controller lost")));
    ASSERT_TRUE(WaitForPayload("controller", [](const std::string& p) { return p == "offline"; }));
    ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
    ASSERT_TRUE(WaitForPayload("event", event("controller back")));
    const std::size_t before = ReadingTimes(Payloads("readings")).size();
    ASSERT_TRUE(WaitForReadings(before + 3));

    const std::vector<std::string> events = Payloads("event");
    EXPECT_EQ(json::parse(events.front()).at("reason"), "Device not responding (timeout)!");
    // The last good sample was kept retained at once when the controller was lost.
    ASSERT_GE(Payloads("last").size(), 2u);
    EXPECT_LT(json::parse(Payloads("last")[1]).at("time").get<std::string>(),
              json::parse(events.front()).at("time").get<std::string>());
    EXPECT_EQ(Payloads("controller"), (std::vector<std::string>{"online", "offline", "online"}));
    // The publisher itself stayed online throughout.
    EXPECT_EQ(Payloads("status"), std::vector<std::string>{"online"});
    publisher.Signal(SIGINT);
    EXPECT_EQ(publisher.Finish().exitStatus, kExitOk);
}

// The vehicle's state is retained again within seconds of a connection to a broker that lost
// it: after a restart without persistence, with a spool limit far below what an outage holds.
TEST_F(PublishTest, TheStateIsRetainedAgainOnABrokerThatLostIt) {
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::chrono::milliseconds outage;  // with the broker away, samples every 0.1 s
    } cases[] = {
        {"a broker restart without persistence", {}, 0ms},
        {"a spool limit of 5 over an outage of some 30 samples", {"--spool-limit", "5"}, 3000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dir + "/spool");
        StartBrokerAndSubscriber();
        VexloProcess publisher(Args(c.options));
        ASSERT_TRUE(StateOnTheBroker()) << m_broker.Log();
        m_broker.Stop();
        std::this_thread::sleep_for(c.outage);
        RestartBrokerWithoutPersistence();
        const std::optional<std::map<std::string, std::string>> state = StateOnTheBroker();
        publisher.Signal(SIGINT);
        const ProcessResult r = publisher.Finish();
        EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);
        ASSERT_TRUE(state) << Describe(r);
        EXPECT_EQ(state->at("controller"), "online");
        EXPECT_EQ(json::parse(state->at("identification")).at("identification"), "VexloSim v1.0.0");
        EXPECT_EQ(json::parse(state->at("settings")).size(), 30u);
        EXPECT_EQ(json::parse(state->at("last")).at("vin"), 14.05);
        m_broker.Stop();
        m_subscriber.Disconnect();
    }
}

// A run of --count that cannot reach the broker says that its messages wait in the spool and
// ends with a status of its own; the next run with the broker sends them, and the state.
TEST_F(PublishTest, ACountRunWithoutTheBrokerEndsWithMessagesWaiting) {
    const ProcessResult r = VexloProcess(Args({"--count", "3"})).Finish();
    EXPECT_EQ(r.exitStatus, kExitSpoolWaiting) << Describe(r);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("vexlo: [0-9]+ messages wait in the spool .*" +
                                                    kSpoolName + R"(\.spool for the broker)")))
        << r.err;
    EXPECT_EQ(SpooledReadings(), 3u);
    // controller, identification, settings, last and the fleet's index entry
    EXPECT_EQ(RetainedState::Read(StatePath()).size(), 5u);

    StartBrokerAndSubscriber();
    const ProcessResult next = VexloProcess(Args({"--count", "1"})).Finish();
    EXPECT_EQ(next.exitStatus, kExitOk) << Describe(next);
    EXPECT_TRUE(WaitForReadings(4));
    EXPECT_TRUE(StateOnTheBroker());
}

// Two prefixes that differ in a character that no file name of earlier versions told apart run
// side by side, each with a spool of its own.
TEST_F(PublishTest, PrefixesThatDifferInADotAndADashHaveASpoolEach) {
    StartBrokerAndSubscriber();
    std::vector<std::string> dot = Args({"--count", "3"});
    std::vector<std::string> dash = Args({"--count", "3"});
    *std::next(std::find(dot.begin(), dot.end(), "--topic")) = "fleet/bus.7";
    *std::next(std::find(dash.begin(), dash.end(), "--topic")) = "fleet/bus-7";
    VexloProcess first(dot);
    VexloProcess second(dash);
    const ProcessResult a = first.Finish();
    const ProcessResult b = second.Finish();
    EXPECT_EQ(a.exitStatus, kExitOk) << Describe(a);
    EXPECT_EQ(b.exitStatus, kExitOk) << Describe(b);
    for (const char* prefix : {"fleet/bus.7", "fleet/bus-7"}) {
        SCOPED_TRACE(prefix);
        EXPECT_TRUE(m_subscriber.WaitFor([&](const std::vector<MqttMessage>&) {
            return m_subscriber.Payloads(std::string(prefix) + "/readings").size() >= 3;
        }));
        EXPECT_EQ(m_subscriber.Payloads(std::string(prefix) + "/status"),
                  (std::vector<std::string>{"online", "offline"}));
    }
}

// A disk full from the start, with the broker away: the samples are dropped, the state is
// not. When the broker comes it gets the state; when space returns the state's file is
// written. The publisher runs in this process, where the log file's seam makes the disk full.
TEST_F(PublishTest, AFullDiskAtStartKeepsTheState) {
    if (test::UnderWine()) {
        GTEST_SKIP() << "the full disk is made by the log file's test seam in this process, "
                        "which cannot reach vexlo.exe";
    }
    LogFile::TestSeam seam;
    seam.diskFull = true;
    LogFile::SetTestSeam(&seam);
    std::vector<std::string> reports;
    {
        MqttPublisher::Settings settings;
        settings.broker = {false, "127.0.0.1", m_broker.Port()};
        settings.clientId = kSpoolName;
        settings.spoolDir = m_dir + "/spool";
        settings.willTopic = kTopic + "/status";
        std::filesystem::create_directories(settings.spoolDir);
        MqttPublisher publisher(settings,
                                [&](const std::string& text) { reports.push_back(text); });
        ASSERT_FALSE(publisher.Start());
        for (const std::string& leaf : kStateLeaves) {
            EXPECT_TRUE(publisher.PublishState(
                kTopic + "/" + leaf, leaf == "controller" ? "online" : "{\"vin\": 14.05}"));
        }
        EXPECT_FALSE(publisher.Publish(kTopic + "/readings", "{}", false));  // neither can take it
        EXPECT_FALSE(publisher.SpoolTrouble().empty());
        const auto serviceUntil = [&](const std::function<bool()>& done) {
            for (int i = 0; i < 6000 && !done(); ++i) {
                ASSERT_FALSE(publisher.Service());
                std::this_thread::sleep_for(10ms);
            }
            ASSERT_TRUE(done());
        };
        for (int i = 0; i < 10; ++i) {
            publisher.Service();
        }
        StartBrokerAndSubscriber();
        serviceUntil([&] { return publisher.Connected() && publisher.Pending() == 0; });
        EXPECT_TRUE(StateOnTheBroker());
        EXPECT_TRUE(RetainedState::Read(StatePath()).empty());
        seam.diskFull = false;
        EXPECT_TRUE(publisher.Publish(kTopic + "/readings", "{}", false));  // the next sample
        serviceUntil([&] { return publisher.SpoolTrouble().empty(); });
        EXPECT_EQ(RetainedState::Read(StatePath()).size(), kStateLeaves.size());
        publisher.Stop(1s);
    }
    LogFile::SetTestSeam(nullptr);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), "the spool is written again"), 1)
        << ::testing::PrintToString(reports);
}

// Logins against a broker that requires them: the right one, refusals (status 7), and the
// options' own faults, told before the broker is asked.
struct LoginCase {
    const char* name;
    const char* user;          // --user, or null
    const char* passwordFile;  // --password-file: a file of the test's folder or a path; or null
    const char* environment;   // $VEXLO_MQTT_PASSWORD, or null
    int status;
    const char* message;
};

const LoginCase kLoginCases[] = {
    {"RightPasswordFromAFile", "car1", "right", nullptr, kExitOk, ""},
    {"RightPasswordFromTheEnvironment", "car1", nullptr, "s3cret", kExitOk, ""},
    {"WrongPasswordFromAFile", "car1", "wrong", nullptr, kExitBrokerLogin,
     "the broker refused the login"},
    {"WrongPasswordFromTheEnvironment", "car1", nullptr, "guess", kExitBrokerLogin,
     "the broker refused the login"},
    {"NoLogin", nullptr, nullptr, nullptr, kExitBrokerLogin, "the broker refused the login"},
    {"AUserWithoutAPasswordIsToldAtOnce", "car1", nullptr, nullptr, kExitUsage,
     "--user car1 needs a password: give --password-file FILE (its first line) or set "
     "$VEXLO_MQTT_PASSWORD"},
    {"APasswordFileThatIsNotThereIsNamedWithItsOption", "car1", "/nonexistent", nullptr,
     kExitFailure, "--password-file /nonexistent: No such file or directory"},
    {"APasswordFileWithoutLinesIsRefusedAtOnce", "car1", "/dev/zero", nullptr, kExitFailure,
     "--password-file /dev/zero: the line is longer than 4096 bytes"},
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class PublishLoginTest : public PublishTest, public testing::WithParamInterface<LoginCase> {};

TEST_P(PublishLoginTest, LoginsAreCheckedAndARefusalEndsTheStart) {
    const LoginCase& c = GetParam();
    if (c.passwordFile != nullptr && test::UnderWine()) {
        GTEST_SKIP() << "Wine lets everyone read every file, so vexlo.exe refuses any password "
                        "file before it reads it (vexlo_exe_tests checks that refusal)";
    }
    const std::string passwords = m_dir + "/passwords";
    ASSERT_TRUE(Shell("mosquitto_passwd -b -c " + passwords + " car1 s3cret"));
    std::ofstream(m_dir + "/right") << "s3cret\n";
    std::ofstream(m_dir + "/wrong") << "guess\n";
    TestBroker::Options options;
    options.passwordFile = passwords;
    ASSERT_TRUE(m_broker.Start(options)) << m_broker.Log();

    std::vector<std::string> extra = {"--count", "2"};
    if (c.user != nullptr) {
        extra.insert(extra.end(), {"--user", c.user});
    }
    if (c.passwordFile != nullptr) {
        const std::string file = c.passwordFile;
        extra.insert(extra.end(),
                     {"--password-file", VexloPath(file[0] == '/' ? file : m_dir + "/" + file)});
    }
    if (c.environment != nullptr) {
        setenv("VEXLO_MQTT_PASSWORD", c.environment, 1);
    }
    const ProcessResult r = VexloProcess(Args(extra)).Finish();
    EXPECT_EQ(r.exitStatus, c.status) << Describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
    EXPECT_EQ(r.err.find("guess"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, PublishLoginTest, testing::ValuesIn(kLoginCases),
                         [](const testing::TestParamInfo<LoginCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PublishTest, TlsChecksTheBrokersCertificateAndHostName) {
    // Two CAs; the broker's certificate (for localhost) and the client's come from the first.
    const std::string d = m_dir + "/tls/";
    std::filesystem::create_directories(d);
    ASSERT_TRUE(test::MakeTestCertificates(d, "car1"));
    TestBroker::Options options;
    options.caFile = d + "ca.pem";
    options.certFile = d + "localhost.pem";
    options.keyFile = d + "localhost.key";
    ASSERT_TRUE(m_broker.Start(options)) << m_broker.Log();
    const std::string port = std::to_string(m_broker.Port());

    // A plain listener beside it, for the scheme that does not fit the port.
    TestBroker plain(m_dir + "/plain");
    std::filesystem::create_directories(m_dir + "/plain");
    ASSERT_TRUE(plain.Start()) << plain.Log();

    const struct {
        const char* name;
        std::string broker;
        std::string caFile;
        std::string keyFile;
        int status;
        std::string message;
    } cases[] = {
        {"a CA file that is not there is named with its option", "mqtts://localhost:" + port,
         "/nonexistent.crt", "car1.key", kExitFailure,
         // The system's own words for the failed open.
         "--cafile " + VexloPath("/nonexistent.crt") +
             (test::UnderWine() ? ": File not found" : ": No such file or directory")},
        {"the right CA and the certificate's host name", "mqtts://localhost:" + port, d + "ca.pem",
         "car1.key", kExitOk, ""},
        {"another CA", "mqtts://localhost:" + port, d + "other-ca.pem", "car1.key", kExitBrokerTls,
         "the TLS check of the broker failed (certificate verify failed"},
        {"an address the certificate does not name", "mqtts://127.0.0.1:" + port, d + "ca.pem",
         "car1.key", kExitBrokerTls,
         "the TLS check of the broker failed (the broker's certificate does not name the host "
         "127.0.0.1)"},
        {"a key that is not the certificate's is the user's own file", "mqtts://localhost:" + port,
         d + "ca.pem", "localhost.key", kExitFailure,
         "the key " + VexloPath(d + "localhost.key") + " does not belong to the certificate"},
        {"mqtts:// to a plain port", "mqtts://localhost:" + std::to_string(plain.Port()),
         d + "ca.pem", "car1.key", kExitBrokerTls,
         "the broker did not answer in TLS: if this port takes plain MQTT, give mqtt://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RetainedStateOnDisk before = StateOnDisk();
        const ProcessResult r =
            VexloProcess(Args({"--cafile", VexloPath(c.caFile), "--cert", VexloPath(d + "car1.pem"),
                               "--key", VexloPath(d + c.keyFile), "--count", "2"},
                              c.broker))
                .Finish();
        EXPECT_EQ(r.exitStatus, c.status) << Describe(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.status != kExitOk) {
            // A start that fails leaves no state of its own to be sent later.
            EXPECT_EQ(StateOnDisk(), before);
        }
    }
    // mqtt:// to the TLS port: the broker closes the connection unanswered; the run goes on
    // trying, as for any broker that cannot be reached, and says the likely cause.
    VexloProcess publisher(Args({}, "mqtt://127.0.0.1:" + port));
    EXPECT_TRUE(publisher.WaitForError([](const std::string& err) {
        return err.find(
                   "the broker closed the connection before it answered: if this port "
                   "takes TLS, give mqtts://") != std::string::npos;
    }));
}

// The host name's check: a broker whose certificate names its address but not the name it is
// reached by is refused, and the same broker by its address is taken.
TEST_F(PublishTest, TlsRefusesANameTheCertificateDoesNotName) {
    const std::string d = m_dir + "/tls/";
    std::filesystem::create_directories(d);
    ASSERT_TRUE(test::MakeTestCertificates(d, "car1"));
    std::ofstream(d + "address.ext") << "subjectAltName=IP:127.0.0.1,DNS:broker.invalid\n";
    ASSERT_TRUE(Shell("openssl req -new -nodes -newkey rsa:2048 -subj /CN=localhost -keyout " + d +
                      "address.key -out " + d + "address.csr"));
    ASSERT_TRUE(Shell("openssl x509 -req -days 2 -in " + d + "address.csr -CA " + d +
                      "ca.pem -CAkey " + d + "ca.key -CAcreateserial -extfile " + d +
                      "address.ext -out " + d + "address.pem"));
    TestBroker::Options options;
    options.caFile = d + "ca.pem";
    options.certFile = d + "address.pem";
    options.keyFile = d + "address.key";
    ASSERT_TRUE(m_broker.Start(options)) << m_broker.Log();
    const std::string port = std::to_string(m_broker.Port());
    const struct {
        const char* name;
        std::string broker;
        int status;
        std::string message;
    } cases[] = {
        {"a name it does not name (its common name aside)", "mqtts://localhost:" + port,
         kExitBrokerTls,
         "the TLS check of the broker failed (the broker's certificate does not name the host "
         "localhost)"},
        {"the address it names", "mqtts://127.0.0.1:" + port, kExitOk, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = VexloProcess(Args({"--cafile", VexloPath(d + "ca.pem"), "--cert",
                                                   VexloPath(d + "car1.pem"), "--key",
                                                   VexloPath(d + "car1.key"), "--count", "2"},
                                                  c.broker))
                                    .Finish();
        EXPECT_EQ(r.exitStatus, c.status) << Describe(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A password in the broker's address is refused at once and never shown.
TEST_F(PublishTest, APasswordInTheBrokerAddressIsNeverShown) {
    const ProcessResult r =
        VexloProcess(Args({"--count", "1"},
                          "mqtt://ops:opspass@127.0.0.1:" + std::to_string(m_broker.Port())))
            .Finish();
    EXPECT_EQ(r.exitStatus, kExitUsage) << Describe(r);
    EXPECT_NE(r.err.find("a password does not belong in the broker address"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("opspass"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("opspass"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vexlo
