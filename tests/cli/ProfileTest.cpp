// vexlo publish --accept-profiles against Debian's mosquitto on a loopback port and the
// simulated controller: orders made here with the program's own signing code and a test key,
// sent retained as an operator would (mosquitto_pub). The refusals with nothing written (the
// simulated controller's requests say so), an order applied and read back, a controller that
// stores another value, one that hangs up in the middle, a kill in the middle and a restart, a
// replay after a restart, the write budget, and the broker's ACL of the manual.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "CliTestSupport.h"
#include "ExitStatus.h"
#include "MqttTestBroker.h"
#include "ProfileOrder.h"
#include "ProfileTestKeys.h"
#include "PublishSpool.h"
#include "SimLine.h"
#include "VexloMessage.h"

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

const std::string kVehicle = "vexlo/car1";
// EEPROM addresses of the settings the orders change, with the simulated controller's values.
constexpr int kThumpAddress = 14;       // THUMP Timeout, 2 bytes, 3000 ms (raw 300)
constexpr int kStartDelayAddress = 3;   // Delay before PSU startup, 3 s
constexpr int kRetryDelayAddress = 19;  // Delay between ON try-outs, 5 s

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitStatus) + " signal " + std::to_string(r.signal) +
           "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// The addresses of the EEPROM writes among the requests.
std::vector<int> WrittenAddresses(const std::vector<SimRequest>& requests) {
    std::vector<int> addresses;
    for (const SimRequest& request : requests) {
        const uint8_t command = request.bytes.at(0);
        if (command != kIdentifyCommand && (command & kWriteFlag) && !(command & kRamFlag)) {
            addresses.push_back(command & kAddressMask);
        }
    }
    return addresses;
}

class ProfileTest : public testing::Test {
protected:
    void SetUp() override {
        if (test::UnderWine()) {
            GTEST_SKIP() << "the orders are sent with mosquitto_pub and the controller killed "
                            "and restarted by pid: Linux only";
        }
        std::filesystem::create_directories(m_dir);
        m_sim.SetReadingsFrozen(true);
        m_sim.SetRam(0, 118);  // VIN 13.82
        m_sim.SetRam(1, 117);  // IGN 13.70
        m_sim.SetRam(2, 128);  // 5 V 5.00
        m_sim.SetRam(3, 169);  // 3.3 V 3.30
        ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
        std::ofstream(m_dir + "/operators.pub") << test::kOperatorPublicA << test::kOperatorPublicB;
        ASSERT_EQ(ParseOrderSigningKey(test::kOperatorKeyA, m_key), "");
    }

    void TearDown() override { std::filesystem::remove_all(m_dir); }

    void StartBrokerAndSubscriber(const TestBroker::Options& options = {}) {
        ASSERT_TRUE(m_broker.Start(options)) << m_broker.Log();
        ASSERT_TRUE(m_subscriber.Connect()) << m_broker.Log();
    }

    std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"--port",
                                         m_port.portArgument,
                                         "publish",
                                         "--broker",
                                         m_broker.Url(),
                                         "--topic",
                                         kVehicle,
                                         "--spool",
                                         VexloPath(m_dir + "/spool"),
                                         "--interval",
                                         "0.1",
                                         "--accept-profiles",
                                         VexloPath(m_dir + "/operators.pub")};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    OrderFields Fields(std::uint64_t sequence, const std::string& settings) const {
        OrderFields fields;
        fields.rollout = "test-" + std::to_string(sequence);
        fields.sequence = sequence;
        fields.expires = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
        fields.vehicle = kVehicle;
        fields.identification = "VexloSim v1.0.0";
        fields.key = m_key.Fingerprint();
        fields.settings = settings;
        return fields;
    }

    std::string Signed(const OrderFields& fields) const {
        std::string text;
        EXPECT_EQ(SignOrder(MakeOrderText(fields), m_key, text), "");
        return text;
    }

    // Sends the order retained with QoS 1, as the operator's tools do.
    void SendOrder(const std::string& payload, const std::string& topic = kVehicle) {
        const std::string file = m_dir + "/order";
        std::ofstream(file, std::ios::binary) << payload;
        ASSERT_TRUE(Shell("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(m_broker.Port()) +
                          " -q 1 -r -t " + topic + "/rollout/order -f " + file));
    }

    // The first result of this sequence in one of the final states.
    json WaitForResult(std::uint64_t sequence, std::chrono::milliseconds bound = 60s) {
        json found;
        m_subscriber.WaitFor(
            [&](const std::vector<MqttMessage>& messages) {
                for (const MqttMessage& m : messages) {
                    if (m.topic != kVehicle + "/rollout/result") {
                        continue;
                    }
                    const json result = json::parse(m.payload);
                    if (result.at("sequence") == sequence && result.at("state") != "in progress") {
                        found = result;
                        return true;
                    }
                }
                return false;
            },
            bound);
        return found;
    }

    std::vector<std::string> Payloads(const std::string& leaf) const {
        return m_subscriber.Payloads(kVehicle + "/" + leaf);
    }

    bool WaitForPayload(const std::string& leaf,
                        const std::function<bool(const std::string&)>& test,
                        std::chrono::milliseconds bound = 30s) {
        const std::string topic = kVehicle + "/" + leaf;
        return m_subscriber.WaitFor(
            [&](const std::vector<MqttMessage>& messages) {
                return std::any_of(messages.begin(), messages.end(), [&](const MqttMessage& m) {
                    return m.topic == topic && test(m.payload);
                });
            },
            bound);
    }

    std::size_t Readings() const { return Payloads("readings").size(); }

    bool WaitForReadings(std::size_t count) {
        return m_subscriber.WaitFor(
            [&](const std::vector<MqttMessage>&) { return Readings() >= count; }, 30s);
    }

    unsigned Thump() const {
        return unsigned{m_sim.Eeprom(kThumpAddress)} << 8 | m_sim.Eeprom(kThumpAddress + 1);
    }

    // Waits until the controller receives its first EEPROM write.
    bool WaitForFirstWrite(std::chrono::milliseconds bound = 30s) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (!WrittenAddresses(m_sim.Requests()).empty()) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    const std::string m_dir = testing::TempDir() + "vexlo-profile-" + std::to_string(getpid());
    const test::ControllerPort m_port = test::PortForController(m_dir + "-link");
    SimLine m_sim{SimLine::Options{false, m_port.linkPath}};
    TestBroker m_broker{m_dir};
    TestSubscriber m_subscriber{m_broker.Port(), "test-subscriber", "#"};
    OrderSigningKey m_key;
};

// The three settings an order changes, from the simulated controller's 3000 ms, 3 s and 5 s.
const std::string kThreeChanges =
    "THUMP Timeout = 2000\nDelay before PSU startup = 4\nDelay between ON try-outs = 6\n";

TEST_F(ProfileTest, AnOrderIsAppliedReadBackAndReported) {
    StartBrokerAndSubscriber();
    VexloProcess publisher(Args());
    ASSERT_TRUE(WaitForPayload("rollout/accepts", [&](const std::string& p) {
        const json accepts = json::parse(p);
        return accepts.at("keys").size() == 2 && accepts.at("sequence") == 0 &&
               accepts.at("max_writes_per_day") == 10 &&
               accepts.at("keys")[0] == test::kFingerprintA;
    }));
    ASSERT_TRUE(WaitForReadings(2));
    m_sim.ClearRequests();
    // One of the four is held already: it is not written.
    SendOrder(Signed(Fields(7, kThreeChanges + "Try to turn ON the PSU for N time = 3\n")));
    const json result = WaitForResult(7);
    ASSERT_FALSE(result.is_null()) << Describe(publisher.Finish(1s));
    EXPECT_EQ(result.at("state"), "applied");
    EXPECT_EQ(result.at("code"), "");
    EXPECT_EQ(result.at("rollout"), "test-7");
    ASSERT_EQ(result.at("settings").size(), 4u);
    EXPECT_EQ(result.at("settings")[0], json({{"name", "THUMP Timeout"},
                                              {"before", "3000"},
                                              {"asked", "2000"},
                                              {"stored", "2000"},
                                              {"outcome", "written"}}));
    EXPECT_EQ(result.at("settings")[3].at("outcome"), "unchanged");
    EXPECT_EQ(result.at("writes")[0], json({{"name", "THUMP Timeout"}, {"today", 1}}));
    EXPECT_EQ(result.at("writes")[3].at("today"), 0);
    EXPECT_EQ(WrittenAddresses(m_sim.Requests()),
              (std::vector<int>{kThumpAddress, kStartDelayAddress, kRetryDelayAddress}));
    EXPECT_EQ(Thump(), 200u);
    EXPECT_EQ(m_sim.Eeprom(kStartDelayAddress), 4);
    EXPECT_EQ(m_sim.Eeprom(kRetryDelayAddress), 6);
    // The settings are sent again, the change is an event, and the sequence is taken.
    EXPECT_TRUE(WaitForPayload("settings", [](const std::string& p) {
        return p.find(R"({"name":"THUMP Timeout","unit":"ms","value":"2000"})") !=
                   std::string::npos ||
               p.find("\"2000\"") != std::string::npos;
    }));
    EXPECT_TRUE(WaitForPayload("event", [](const std::string& p) {
        return json::parse(p).at("event") == "profile applied";
    }));
    EXPECT_TRUE(WaitForPayload("rollout/accepts", [](const std::string& p) {
        return json::parse(p).at("sequence") == 7;
    }));
    // The readings went on around the order.
    const std::size_t readings = Readings();
    EXPECT_TRUE(WaitForReadings(readings + 3));
    publisher.Signal(SIGINT);
    EXPECT_EQ(publisher.Finish().exitStatus, kExitOk);
}

// Each refusal with its code, and nothing written to the controller.
TEST_F(ProfileTest, RefusedOrdersWriteNothing) {
    StartBrokerAndSubscriber();
    VexloProcess publisher(Args());
    ASSERT_TRUE(WaitForReadings(2));
    // A first order to take a sequence, so that a lower one is a replay.
    SendOrder(Signed(Fields(10, "THUMP Timeout = 2500\n")));
    ASSERT_EQ(WaitForResult(10).value("state", ""), "applied");
    const auto withFields = [this](std::uint64_t sequence,
                                   const std::function<void(OrderFields&)>& change) {
        OrderFields fields = Fields(sequence, "THUMP Timeout = 2000\n");
        change(fields);
        return Signed(fields);
    };
    OrderSigningKey other;
    ASSERT_EQ(ParseOrderSigningKey(test::kOperatorKeyC, other), "");
    struct Case {
        const char* name;
        std::uint64_t sequence;  // the sequence the result carries
        std::string payload;
        const char* code;
    };
    const std::string good = withFields(20, [](OrderFields&) {});
    std::string foreignSigned;
    ASSERT_EQ(SignOrder(MakeOrderText(Fields(21, "THUMP Timeout = 2000\n")), other, foreignSigned),
              "");
    const Case cases[] = {
        {"too big", 0, std::string(kMaxOrderBytes + 1, '#'), "size"},
        {"not an order", 0, "hello\n", "format"},
        {"a changed byte", 20, std::string(good).replace(good.find("= 2000"), 6, "= 2010"),
         "signature"},
        {"a key not accepted", 21, foreignSigned, "signature"},
        {"another vehicle", 22, withFields(22, [](OrderFields& f) { f.vehicle = "vexlo/car2"; }),
         "vehicle"},
        {"a replay", 9, withFields(9, [](OrderFields&) {}), "sequence"},
        {"expired", 23, withFields(23, [](OrderFields& f) { f.expires = std::time(nullptr) - 1; }),
         "expired"},
        {"another controller", 24,
         withFields(24, [](OrderFields& f) { f.identification = "Other v9"; }), "identification"},
        {"a bad settings text", 25,
         withFields(25, [](OrderFields& f) { f.settings = "THUMP Timeout = 3,0\n"; }), "settings"},
        {"unsafe", 26,
         withFields(26, [](OrderFields& f) { f.settings = "Max. allowed VIN voltage = 10.0\n"; }),
         "safety"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.ClearRequests();
        const std::size_t before = Payloads("rollout/result").size();
        SendOrder(c.payload);
        ASSERT_TRUE(m_subscriber.WaitFor(
            [&](const std::vector<MqttMessage>&) {
                return Payloads("rollout/result").size() > before;
            },
            30s));
        const json result = json::parse(Payloads("rollout/result").back());
        EXPECT_EQ(result.at("state"), "refused");
        EXPECT_EQ(result.at("code"), c.code) << result.dump();
        EXPECT_EQ(result.at("sequence"), c.sequence);
        EXPECT_FALSE(result.at("reason").get<std::string>().empty());
        EXPECT_TRUE(WrittenAddresses(m_sim.Requests()).empty());
    }
    EXPECT_EQ(Thump(), 250u);
    publisher.Signal(SIGINT);
    EXPECT_EQ(publisher.Finish().exitStatus, kExitOk);
}

// The controller stores another value for the start delay: the order stops there, THUMP is
// written back, and the start delay, which keeps storing otherwise, is a revert that failed.
TEST_F(ProfileTest, AControllerThatStoresAnotherValueStopsTheOrderAndIsReverted) {
    StartBrokerAndSubscriber();
    VexloProcess publisher(Args());
    ASSERT_TRUE(WaitForReadings(2));
    SimFaults faults;
    faults.storeOtherwiseAtEepromAddress = kStartDelayAddress;
    m_sim.SetFaults(faults);
    m_sim.ClearRequests();
    SendOrder(Signed(Fields(3, kThreeChanges)));
    const json result = WaitForResult(3);
    ASSERT_FALSE(result.is_null());
    EXPECT_EQ(result.at("state"), "revert failed");
    EXPECT_EQ(result.at("code"), "stored");
    EXPECT_NE(result.at("reason").get<std::string>().find("Delay before PSU startup"),
              std::string::npos);
    EXPECT_EQ(result.at("settings")[0].at("outcome"), "reverted");
    EXPECT_EQ(result.at("settings")[0].at("stored"), "3000");
    EXPECT_EQ(result.at("settings")[1].at("outcome"), "revert failed");
    EXPECT_EQ(result.at("settings")[1].at("stored"), "2");  // 3 asked back, 2 stored
    EXPECT_EQ(result.at("settings")[2].at("outcome"), "not written");
    // Written: THUMP, the start delay (stored as 5), then both back; the third never.
    EXPECT_EQ(
        WrittenAddresses(m_sim.Requests()),
        (std::vector<int>{kThumpAddress, kStartDelayAddress, kThumpAddress, kStartDelayAddress}));
    EXPECT_EQ(Thump(), 300u);
    EXPECT_EQ(m_sim.Eeprom(kRetryDelayAddress), 5);
    publisher.Signal(SIGINT);
    EXPECT_EQ(publisher.Finish().exitStatus, kExitOk);
}

TEST_F(ProfileTest, AControllerLostInTheMiddleIsRevertedWhenBack) {
    StartBrokerAndSubscriber();
    VexloProcess publisher(Args());
    ASSERT_TRUE(WaitForReadings(2));
    SimFaults slow;
    slow.replyDelayMs = 60;  // time to pull the cable between two writes
    m_sim.SetFaults(slow);
    m_sim.ClearRequests();
    SendOrder(Signed(Fields(4, kThreeChanges)));
    ASSERT_TRUE(WaitForFirstWrite());
    m_sim.HangUp();
    ASSERT_TRUE(WaitForPayload("event", [](const std::string& p) {
        return json::parse(p).at("event") == "controller lost";
    }));
    m_sim.SetFaults({});
    ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
    const json result = WaitForResult(4);
    ASSERT_FALSE(result.is_null());
    EXPECT_EQ(result.at("state"), "failed and reverted");
    EXPECT_EQ(result.at("code"), "lost");
    EXPECT_EQ(Thump(), 300u);
    EXPECT_EQ(m_sim.Eeprom(kStartDelayAddress), 3);
    EXPECT_EQ(m_sim.Eeprom(kRetryDelayAddress), 5);
    publisher.Signal(SIGINT);
    EXPECT_EQ(publisher.Finish().exitStatus, kExitOk);
}

TEST_F(ProfileTest, AKillInTheMiddleIsRevertedAndReportedAtTheNextStart) {
    StartBrokerAndSubscriber();
    {
        VexloProcess publisher(Args());
        ASSERT_TRUE(WaitForReadings(2));
        SimFaults slow;
        slow.replyDelayMs = 60;
        m_sim.SetFaults(slow);
        m_sim.ClearRequests();
        SendOrder(Signed(Fields(5, kThreeChanges)));
        ASSERT_TRUE(WaitForFirstWrite());
        publisher.Signal(SIGKILL);
        EXPECT_EQ(publisher.Finish().signal, SIGKILL);
    }
    m_sim.SetFaults({});
    // The first write may or may not have reached the EEPROM; either way the next start puts
    // the saved values back and says so.
    VexloProcess publisher(Args());
    const json result = WaitForResult(5);
    ASSERT_FALSE(result.is_null()) << Describe(publisher.Finish(1s));
    EXPECT_EQ(result.at("state"), "failed and reverted");
    EXPECT_EQ(result.at("code"), "lost");
    EXPECT_EQ(Thump(), 300u);
    EXPECT_EQ(m_sim.Eeprom(kStartDelayAddress), 3);
    EXPECT_EQ(m_sim.Eeprom(kRetryDelayAddress), 5);
    // The order itself, still retained, is not taken again.
    const std::size_t results = Payloads("rollout/result").size();
    const std::size_t readings = Readings();
    ASSERT_TRUE(WaitForReadings(readings + 10));
    EXPECT_EQ(Payloads("rollout/result").size(), results);
    publisher.Signal(SIGINT);
    EXPECT_EQ(publisher.Finish().exitStatus, kExitOk);
}

TEST_F(ProfileTest, AReplayAfterARestartIsRefused) {
    StartBrokerAndSubscriber();
    {
        VexloProcess publisher(Args());
        SendOrder(Signed(Fields(8, "THUMP Timeout = 2000\n")));
        ASSERT_EQ(WaitForResult(8).value("state", ""), "applied");
        publisher.Signal(SIGINT);
        EXPECT_EQ(publisher.Finish().exitStatus, kExitOk);
    }
    m_sim.ClearRequests();
    const std::size_t results = Payloads("rollout/result").size();
    VexloProcess publisher(Args());
    // The retained order 8 comes again on connecting: passed over, nothing written (its result
    // may be sent once more, when the first run ended before it was surely on disk).
    ASSERT_TRUE(WaitForPayload("rollout/accepts", [&](const std::string& p) {
        return json::parse(p).at("sequence") == 8;
    }));
    const std::size_t readings = Readings();
    ASSERT_TRUE(WaitForReadings(readings + 10));
    const std::vector<std::string> after = Payloads("rollout/result");
    for (std::size_t i = results; i < after.size(); ++i) {
        EXPECT_EQ(json::parse(after[i]).at("sequence"), 8);
        EXPECT_EQ(json::parse(after[i]).at("state"), "applied");
    }
    EXPECT_TRUE(WrittenAddresses(m_sim.Requests()).empty());
    // An older order, validly signed, is a replay.
    SendOrder(Signed(Fields(6, "THUMP Timeout = 1000\n")));
    const json result = WaitForResult(6);
    EXPECT_EQ(result.value("state", ""), "refused");
    EXPECT_EQ(result.value("code", ""), "sequence");
    EXPECT_TRUE(WrittenAddresses(m_sim.Requests()).empty());
    EXPECT_EQ(Thump(), 200u);
    publisher.Signal(SIGINT);
    EXPECT_EQ(publisher.Finish().exitStatus, kExitOk);
}

TEST_F(ProfileTest, TheWriteBudgetRefusesTheWriteOnePastIt) {
    StartBrokerAndSubscriber();
    VexloProcess publisher(Args({"--max-writes-per-day", "2"}));
    const char* values[] = {"2000", "3000", "2000"};
    for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
        SCOPED_TRACE(sequence);
        m_sim.ClearRequests();
        SendOrder(Signed(
            Fields(sequence, std::string("THUMP Timeout = ") + values[sequence - 1] + "\n")));
        const json result = WaitForResult(sequence);
        ASSERT_FALSE(result.is_null());
        if (sequence <= 2) {
            EXPECT_EQ(result.at("state"), "applied");
            EXPECT_EQ(result.at("writes")[0].at("today"), sequence);
        } else {
            EXPECT_EQ(result.at("state"), "refused");
            EXPECT_EQ(result.at("code"), "budget");
            EXPECT_EQ(result.at("writes")[0].at("today"), 2);
            EXPECT_TRUE(WrittenAddresses(m_sim.Requests()).empty());
        }
    }
    EXPECT_EQ(Thump(), 300u);
    publisher.Signal(SIGINT);
    EXPECT_EQ(publisher.Finish().exitStatus, kExitOk);
}

// The start refuses a key file that holds no Ed25519 public key, before anything is sent.
TEST_F(ProfileTest, AKeyFileWithoutAnEd25519KeyEndsTheStart) {
    StartBrokerAndSubscriber();
    std::ofstream(m_dir + "/operators.pub") << test::kEcPublic;
    const ProcessResult r = VexloProcess(Args()).Finish();
    EXPECT_EQ(r.exitStatus, kExitFailure) << Describe(r);
    EXPECT_NE(r.err.find("--accept-profiles " + m_dir +
                         "/operators.pub: the key 1 is not an Ed25519 public key"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(Payloads("status").empty());
}

// A state that cannot be read: the readings go on, and every order is refused, since the last
// sequence taken is not known.
TEST_F(ProfileTest, ADamagedStateRefusesEveryOrder) {
    StartBrokerAndSubscriber();
    const std::string folder =
        m_dir + "/spool/" + PublishSpool::NameForTopic("vexlo/car1") + ".profile";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/state.json") << "{\"version\": 1, \"last";
    VexloProcess publisher(Args());
    ASSERT_TRUE(publisher.WaitForError([](const std::string& err) {
        return err.find("remote profiles: every order is refused") != std::string::npos;
    }));
    ASSERT_TRUE(WaitForReadings(2));
    m_sim.ClearRequests();
    SendOrder(Signed(Fields(50, "THUMP Timeout = 2000\n")));
    const json result = WaitForResult(50);
    EXPECT_EQ(result.value("state", ""), "refused");
    EXPECT_EQ(result.value("code", ""), "sequence");
    EXPECT_NE(result.value("reason", "").find("state.json: damaged"), std::string::npos);
    EXPECT_TRUE(WrittenAddresses(m_sim.Requests()).empty());
    publisher.Signal(SIGINT);
    EXPECT_EQ(publisher.Finish().exitStatus, kExitOk);
}

// The manual's ACL: a vehicle reads its own order only and writes under its own prefix.
TEST_F(ProfileTest, TheManualsAclKeepsEachVehicleToItsOwnTopics) {
    const std::string passwords = m_dir + "/passwords";
    ASSERT_TRUE(Shell("mosquitto_passwd -b -c " + passwords + " car1 pw1"));
    ASSERT_TRUE(Shell("mosquitto_passwd -b " + passwords + " car2 pw2"));
    ASSERT_TRUE(Shell("mosquitto_passwd -b " + passwords + " operator pw0"));
    std::ofstream(m_dir + "/acl") << "user operator\n"
                                     "topic readwrite vexlo/#\n"
                                     "\n"
                                     "pattern read vexlo/%u/rollout/order\n"
                                     "pattern write vexlo/%u/#\n"
                                     "pattern write vexlo/-vexlo-index-/+/%u\n"
                                     "pattern write homeassistant/+/vexlo-%u/+/config\n";
    TestBroker::Options options;
    options.passwordFile = passwords;
    options.aclFile = m_dir + "/acl";
    ASSERT_TRUE(m_broker.Start(options)) << m_broker.Log();
    const std::string port = std::to_string(m_broker.Port());
    const auto as = [&](const char* user, const char* password) {
        return std::string(" -h 127.0.0.1 -p ") + port + " -u " + user + " -P " + password;
    };
    // car1's publisher works under its own prefix.
    setenv("VEXLO_MQTT_PASSWORD", "pw1", 1);
    VexloProcess publisher(Args({"--user", "car1"}));
    unsetenv("VEXLO_MQTT_PASSWORD");
    const std::string order = m_dir + "/order";
    std::ofstream(order, std::ios::binary) << Signed(Fields(2, "THUMP Timeout = 2000\n"));
    ASSERT_TRUE(Shell("mosquitto_pub" + as("operator", "pw0") +
                      " -q 1 -r -t vexlo/car1/rollout/order -f " + order));
    ASSERT_TRUE(Shell("mosquitto_pub" + as("operator", "pw0") +
                      " -q 1 -r -t vexlo/car2/rollout/order -m secret-of-car2"));
    // car1's order reached it and was applied: its result is readable by the operator.
    bool applied = false;
    for (int attempt = 0; attempt < 30 && !applied; ++attempt) {
        applied = Shell("mosquitto_sub" + as("operator", "pw0") +
                        " -C 1 -W 2 -t vexlo/car1/rollout/result -F %p | grep -q applied");
    }
    ASSERT_TRUE(applied) << Describe(publisher.Finish(1s)) << m_broker.Log();
    // Its entry in the fleet's index got through, so that vexlo fleet finds it.
    EXPECT_TRUE(Shell("mosquitto_sub" + as("operator", "pw0") +
                      " -C 1 -W 2 -t 'vexlo/-vexlo-index-/+/car1'"));
    // car1 cannot read car2's order, nor its own results or anybody's readings...
    EXPECT_FALSE(
        Shell("mosquitto_sub" + as("car1", "pw1") + " -C 1 -W 2 -t vexlo/car2/rollout/order"));
    EXPECT_FALSE(Shell("mosquitto_sub" + as("car1", "pw1") + " -C 1 -W 2 -t vexlo/car2/status"));
    // ...and what it writes outside its prefix goes nowhere.
    ASSERT_TRUE(Shell("mosquitto_pub" + as("car1", "pw1") +
                      " -q 1 -r -t vexlo/car2/rollout/order -m forged"));
    EXPECT_TRUE(Shell("timeout 10 mosquitto_sub" + as("operator", "pw0") +
                      " -C 1 -t vexlo/car2/rollout/order -F %p | grep -q secret-of-car2"));
    EXPECT_EQ(Thump(), 200u);
    publisher.Signal(SIGINT);
    EXPECT_EQ(publisher.Finish().exitStatus, kExitOk);
}

}  // namespace
}  // namespace vexlo
