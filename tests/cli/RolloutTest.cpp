// vexlo rollout against Debian's mosquitto on a loopback port, with vehicles the test plays
// itself on the broker: each has what vexlo publish retains (status, settings, readings) and
// what a vehicle that accepts profiles retains (its accepted keys), and answers its order as
// the test tells it (applies it, refuses it, fails, or never takes it). The orders it gets are
// checked against the operator's public key with OpenSSL alone.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "CliTestSupport.h"
#include "ExitStatus.h"
#include "FleetTestSupport.h"
#include "MqttTestBroker.h"
#include "RolloutTestSupport.h"
#include "SimLine.h"
#include "VexloMessage.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::PlayedFleet;
using test::Plays;
using test::ProcessResult;
using test::RetainedWriter;
using test::TestBroker;
using test::TestSubscriber;
using test::VehicleSpec;
using test::VexloProcess;

// Max. allowed VIN voltage: 14.99 V is raw 128.
constexpr int kMaxVinAddress = 7;

std::string Describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitStatus) + "\n--- stdout\n" + r.out.substr(0, 4000) +
           "--- stderr\n" + r.err;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The report of --format json by vehicle.
std::map<std::string, json> RowsByVehicle(const std::string& out) {
    std::map<std::string, json> rows;
    for (const json& row : json::parse(out)) {
        rows[row.at("vehicle").get<std::string>()] = row;
    }
    return rows;
}

class RolloutTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_dir);
        ASSERT_TRUE(m_broker.Start()) << m_broker.Log();
        const ProcessResult made = test::RunVexlo({"rollout", "keygen", Key()});
        ASSERT_EQ(made.exitStatus, kExitOk) << Describe(made);
        m_fingerprint = made.out.substr(0, made.out.find('\n'));
        const ProcessResult other = test::RunVexlo({"rollout", "keygen", m_dir + "/other.pem"});
        ASSERT_EQ(other.exitStatus, kExitOk) << Describe(other);
        m_otherFingerprint = other.out.substr(0, other.out.find('\n'));
        std::ofstream(Profile()) << "THUMP Timeout = 3000\n";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Key() const { return m_dir + "/operator.pem"; }
    std::string Profile() const { return m_dir + "/profile.txt"; }

    std::vector<std::string> Rollout(const std::string& part,
                                     std::vector<std::string> extra) const {
        std::vector<std::string> args = {"rollout",      part,     "--broker",
                                         m_broker.Url(), "--wait", "0.3"};
        if (part != "status") {
            args.insert(args.end(), {"--profile", Profile(), "--signing-key", Key()});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    const std::string m_dir = testing::TempDir() + "vexlo-rollout-" + std::to_string(getpid());
    TestBroker m_broker{m_dir};
    std::string m_fingerprint;
    std::string m_otherFingerprint;
};

TEST_F(RolloutTest, KeygenMakesAPrivateKeyAndItsPublicHalfAndOverwritesNothing) {
    struct stat info {};
    ASSERT_EQ(stat(Key().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((Key() + ".pub").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0044u & (info.st_mode & 0077));  // others may read, not write
    EXPECT_EQ(info.st_mode & 0022, 0u);
    // The fingerprint is the one openssl alone gives: SHA-256 of the DER public key.
    FILE* pipe = popen(
        ("openssl pkey -pubin -in '" + Key() + ".pub' -outform DER | sha256sum").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char digest[65] = {};
    ASSERT_EQ(fread(digest, 1, 64, pipe), 64u);
    pclose(pipe);
    EXPECT_EQ(m_fingerprint, std::string("SHA256:") + digest);
    EXPECT_NE(m_fingerprint, m_otherFingerprint);
    EXPECT_NE(ReadFile(Key()).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);

    const std::string before = ReadFile(Key());
    symlink((m_dir + "/nowhere").c_str(), (m_dir + "/dangling").c_str());
    std::ofstream(m_dir + "/pubonly.pem.pub") << "kept";
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"the key exists", Key()},
        {"a dangling link is not followed", m_dir + "/dangling"},
        {"the public half exists: no key is left without it", m_dir + "/pubonly.pem"},
        {"a folder that does not exist", m_dir + "/none/key.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = test::RunVexlo({"rollout", "keygen", c.file});
        EXPECT_EQ(r.exitStatus, kExitFailure) << Describe(r);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ReadFile(Key()), before);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/nowhere"));
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/pubonly.pem"));
    EXPECT_EQ(ReadFile(m_dir + "/pubonly.pem.pub"), "kept");
}

TEST_F(RolloutTest, PlanSaysWhatWouldChangeOrWhyEachVehicleIsLeftOut) {
    PlayedFleet fleet(m_broker.Port(), m_fingerprint, ReadFile(Key() + ".pub"));
    fleet.Add("ready1", Plays::Apply, m_fingerprint);
    fleet.Add("ready2", Plays::Apply, m_fingerprint);
    fleet.Add("offline", Plays::Apply, m_fingerprint, false);
    fleet.Add("optless", Plays::Apply, "");
    fleet.Add("otherkey", Plays::Apply, m_otherFingerprint);
    ASSERT_TRUE(fleet.Start());
    const ProcessResult r =
        test::RunVexlo(Rollout("plan", {"--format", "json", "--waves", "1,100%"}));
    ASSERT_EQ(r.exitStatus, kExitOk) << Describe(r);
    const auto rows = RowsByVehicle(r.out);
    ASSERT_EQ(rows.size(), 5u) << r.out;
    EXPECT_EQ(rows.at("ready1").at("plan"), "send");
    EXPECT_EQ(rows.at("ready1").at("wave"), 1);
    EXPECT_EQ(rows.at("ready2").at("wave"), 2);
    EXPECT_EQ(rows.at("ready1").at("changes"),
              json::array({{{"name", "THUMP Timeout"}, {"before", "2000"}, {"asked", "3000"}}}));
    EXPECT_EQ(rows.at("offline").at("reason"), "offline");
    EXPECT_EQ(rows.at("optless").at("reason"), "does not accept profiles");
    EXPECT_EQ(rows.at("otherkey").at("reason"), "does not accept this key");
    // Read-only: no order was written.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(fleet.Orders().empty());
    // Only the named vehicles, and the plan with the public half alone.
    const ProcessResult named = test::RunVexlo(
        {"rollout", "plan", "--broker", m_broker.Url(), "--wait", "0.3", "--profile", Profile(),
         "--signing-key", Key() + ".pub", "--vehicles", "otherkey,ghost", "--format", "tsv"});
    ASSERT_EQ(named.exitStatus, kExitOk) << Describe(named);
    EXPECT_EQ(named.out,
              "ghost\t\tleft out\t\tnot on the broker\n"
              "otherkey\t\tleft out\t\tdoes not accept this key\n");
}

// Waves stop at the first failure: the later wave is never sent, the order not yet taken is
// withdrawn, and no order is left on the broker; a second start goes on where the first ended.
TEST_F(RolloutTest, AFailureStopsTheWavesAndASecondStartGoesOn) {
    PlayedFleet fleet(m_broker.Port(), m_fingerprint, ReadFile(Key() + ".pub"));
    fleet.Add("a", Plays::Apply, m_fingerprint);
    fleet.Add("b", Plays::Refuse, m_fingerprint);
    fleet.Add("c", Plays::Hang, m_fingerprint);
    fleet.Add("d", Plays::Apply, m_fingerprint);
    fleet.Add("e", Plays::Apply, m_fingerprint);
    fleet.Add("optless", Plays::Apply, "");
    ASSERT_TRUE(fleet.Start());
    const ProcessResult r = test::RunVexlo(
        Rollout("start", {"--waves", "1,3,100%", "--wave-timeout", "60s", "--format", "json"}));
    ASSERT_EQ(r.exitStatus, kExitRolloutStopped) << Describe(r);
    auto rows = RowsByVehicle(r.out);
    ASSERT_EQ(rows.size(), 6u) << r.out;
    EXPECT_EQ(rows.at("a").at("state"), "succeeded");
    EXPECT_EQ(rows.at("b").at("state"), "rejected");
    EXPECT_EQ(rows.at("b").at("code"), "safety");
    EXPECT_EQ(rows.at("c").at("state"), "withdrawn");
    EXPECT_EQ(rows.at("d").at("state"), "queued");
    EXPECT_EQ(rows.at("e").at("state"), "queued");
    EXPECT_EQ(rows.at("optless").at("state"), "left out");
    EXPECT_EQ(rows.at("b").at("wave"), 2);
    EXPECT_EQ(rows.at("d").at("wave"), 3);
    EXPECT_NE(r.err.find("stopped: 1 failure"), std::string::npos) << r.err;
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_TRUE(fleet.OrderGone(name)) << name;
    }
    auto orders = fleet.Orders();
    EXPECT_EQ(orders.count("d"), 0u);
    EXPECT_EQ(orders.count("e"), 0u);
    EXPECT_EQ(orders.count("optless"), 0u);
    EXPECT_EQ(fleet.BadSignatures(), 0);
    const std::string rollout = rows.at("a").at("rollout");

    // The status from what the vehicles retained.
    const ProcessResult status =
        test::RunVexlo(Rollout("status", {"--rollout", rollout, "--format", "json"}));
    ASSERT_EQ(status.exitStatus, kExitOk) << Describe(status);
    const auto states = RowsByVehicle(status.out);
    ASSERT_EQ(states.size(), 2u) << status.out;
    EXPECT_EQ(states.at("a").at("state"), "applied");
    EXPECT_EQ(states.at("b").at("state"), "refused");
    EXPECT_EQ(states.at("b").at("code"), "safety");

    // Fixed, the second start skips a (which holds the profile now) and goes on.
    fleet.SetPlays("b", Plays::Apply);
    fleet.SetPlays("c", Plays::Apply);
    const ProcessResult again = test::RunVexlo(
        Rollout("start", {"--waves", "1,3,100%", "--wave-timeout", "60s", "--format", "json"}));
    ASSERT_EQ(again.exitStatus, kExitRolloutLeftOut) << Describe(again);
    rows = RowsByVehicle(again.out);
    EXPECT_EQ(rows.at("a").at("reason"), "already applied this rollout");
    for (const char* name : {"b", "c", "d", "e"}) {
        EXPECT_EQ(rows.at(name).at("state"), "succeeded") << name;
        EXPECT_TRUE(fleet.OrderGone(name)) << name;
    }
    EXPECT_EQ(rows.at("a").at("rollout"), rollout);  // the same profile is the same rollout
    orders = fleet.Orders();
    EXPECT_EQ(orders["a"].size(), 2u);  // the first order and its clearing only
}

TEST_F(RolloutTest, MaxFailuresGoesOnPastOneAndATimeOutCounts) {
    PlayedFleet fleet(m_broker.Port(), m_fingerprint, ReadFile(Key() + ".pub"));
    fleet.Add("a", Plays::Fail, m_fingerprint);
    fleet.Add("b", Plays::Apply, m_fingerprint);
    fleet.Add("c", Plays::Hang, m_fingerprint);
    fleet.Add("d", Plays::Apply, m_fingerprint);
    ASSERT_TRUE(fleet.Start());
    const ProcessResult r =
        test::RunVexlo(Rollout("start", {"--waves", "1,100%", "--max-failures", "1",
                                         "--wave-timeout", "3", "--format", "tsv"}));
    // a failed (within the bound), b and d applied, c timed out: the second failure stops it.
    EXPECT_EQ(r.exitStatus, kExitRolloutStopped) << Describe(r);
    EXPECT_NE(r.out.find("a\t1\tfailed\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("b\t2\tsucceeded\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("c\t2\ttimed out\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("d\t2\tsucceeded\t"), std::string::npos) << r.out;
    EXPECT_TRUE(fleet.OrderGone("c"));
}

TEST_F(RolloutTest, CtrlCStopsAndWithdrawsTheOrders) {
    PlayedFleet fleet(m_broker.Port(), m_fingerprint, ReadFile(Key() + ".pub"));
    fleet.Add("a", Plays::Hang, m_fingerprint);
    fleet.Add("b", Plays::Hang, m_fingerprint);
    ASSERT_TRUE(fleet.Start());
    VexloProcess vexlo(Rollout("start", {"--waves", "100%", "--format", "tsv"}));
    ASSERT_TRUE(vexlo.Started());
    for (int i = 0; i < 300 && fleet.Orders().size() < 2; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(fleet.Orders().size(), 2u);
    vexlo.Signal(SIGINT);
    const ProcessResult r = vexlo.Finish();
    EXPECT_EQ(r.exitStatus, kExitRolloutStopped) << Describe(r);
    EXPECT_EQ(r.out,
              "a\t1\twithdrawn\tTHUMP Timeout: 2000 -> 3000\tits order was withdrawn: "
              "interrupted (Ctrl-C)\n"
              "b\t1\twithdrawn\tTHUMP Timeout: 2000 -> 3000\tits order was withdrawn: "
              "interrupted (Ctrl-C)\n");
    EXPECT_TRUE(fleet.OrderGone("a"));
    EXPECT_TRUE(fleet.OrderGone("b"));
}

// On a terminal: the progress line, then Ctrl-C typed as a user types it.
TEST_F(RolloutTest, OnATerminalTheProgressLineShowsAndCtrlCStopsIt) {
    PlayedFleet fleet(m_broker.Port(), m_fingerprint, ReadFile(Key() + ".pub"));
    fleet.Add("a", Plays::Apply, m_fingerprint);
    fleet.Add("b", Plays::Hang, m_fingerprint);
    ASSERT_TRUE(fleet.Start());
    test::PtyProcess vexlo(Rollout("start", {"--waves", "1,100%"}), 120, 30);
    ASSERT_TRUE(vexlo.Started());
    ASSERT_TRUE(vexlo.WaitForOutput([](const std::string& shown) {
        return shown.find("wave 2/2, 0 failed, 1/2 ...") != std::string::npos;
    })) << vexlo.Output();
    vexlo.Type("\x03");
    EXPECT_EQ(vexlo.Wait(), kExitRolloutStopped) << vexlo.Output();
    EXPECT_NE(vexlo.Output().find("withdrawn"), std::string::npos) << vexlo.Output();
    EXPECT_NE(vexlo.Output().find("stopped: interrupted (Ctrl-C)"), std::string::npos)
        << vexlo.Output();
    EXPECT_TRUE(fleet.OrderGone("b"));
}

// Real publishers with --accept-profiles on simulated controllers. The plan leaves out the one
// without the option, the one with another key and the one whose publisher ended; wave 1 applies;
// the second vehicle's VIN rises past the profile's maximum after the plan, so that it refuses at
// its own readings and the rollout stops before the third wave is sent. Then an order taken from
// the broker, sent again, and the same order tampered with write nothing.
TEST_F(RolloutTest, RealPublishersTakeTheRolloutAndAFailureStopsIt) {
    if (test::UnderWine()) {
        GTEST_SKIP() << "controllers are reached through Linux pseudo-terminals here";
    }
    std::ofstream(Profile(), std::ios::trunc) << "Max. allowed VIN voltage = 14.99\n";
    struct Vehicle {
        std::string name;
        std::string accepts;  // the public key file; empty: no --accept-profiles
        std::unique_ptr<SimLine> sim;
        std::unique_ptr<VexloProcess> publisher;
    };
    std::vector<Vehicle> vehicles;
    for (const auto& [name, accepts] :
         std::vector<std::pair<std::string, std::string>>{{"a", Key() + ".pub"},
                                                          {"b", Key() + ".pub"},
                                                          {"c", Key() + ".pub"},
                                                          {"d", ""},
                                                          {"e", m_dir + "/other.pem.pub"},
                                                          {"f", Key() + ".pub"}}) {
        Vehicle vehicle{name, accepts, nullptr, nullptr};
        const test::ControllerPort port = test::PortForController(m_dir + "/link-" + name);
        vehicle.sim = std::make_unique<SimLine>(SimLine::Options{false, port.linkPath});
        vehicle.sim->SetReadingsFrozen(true);
        vehicle.sim->SetRam(0, 118);  // VIN 13.82
        vehicle.sim->SetRam(1, 117);  // IGN 13.70
        vehicle.sim->SetRam(2, 128);  // 5 V 5.00
        vehicle.sim->SetRam(3, 169);  // 3.3 V 3.30
        ASSERT_TRUE(vehicle.sim->Start()) << vehicle.sim->LastError();
        std::vector<std::string> args = {"--port",
                                         port.portArgument,
                                         "publish",
                                         "--broker",
                                         m_broker.Url(),
                                         "--topic",
                                         "vexlo/" + name,
                                         "--spool",
                                         m_dir + "/spool-" + name,
                                         "--interval",
                                         "0.2"};
        if (!accepts.empty()) {
            args.insert(args.end(), {"--accept-profiles", accepts});
        }
        vehicle.publisher = std::make_unique<VexloProcess>(args);
        vehicles.push_back(std::move(vehicle));
    }
    TestSubscriber spy(m_broker.Port(), "test-spy", "vexlo/#");
    ASSERT_TRUE(spy.Connect());
    const auto has = [&](const std::string& topic) {
        return [&, topic](const std::vector<test::MqttMessage>& messages) {
            return std::any_of(messages.begin(), messages.end(), [&](const test::MqttMessage& m) {
                return m.topic == topic && !m.payload.empty();
            });
        };
    };
    for (const Vehicle& vehicle : vehicles) {
        ASSERT_TRUE(spy.WaitFor(has("vexlo/" + vehicle.name + "/settings"), 120s)) << vehicle.name;
        ASSERT_TRUE(spy.WaitFor(has("vexlo/" + vehicle.name + "/readings"), 60s)) << vehicle.name;
        if (!vehicle.accepts.empty()) {
            ASSERT_TRUE(spy.WaitFor(has("vexlo/" + vehicle.name + "/rollout/accepts"), 60s));
        }
    }
    // f's publisher ends: it leaves "offline" behind.
    vehicles[5].publisher->Signal(SIGINT);
    EXPECT_EQ(vehicles[5].publisher->Finish().exitStatus, kExitOk);
    ASSERT_TRUE(spy.WaitFor(
        [](const std::vector<test::MqttMessage>& messages) {
            return std::any_of(messages.begin(), messages.end(), [](const test::MqttMessage& m) {
                return m.topic == "vexlo/f/status" && m.payload == "offline";
            });
        },
        60s));
    VexloProcess rollout(
        Rollout("start", {"--waves", "1,2,100%", "--wave-timeout", "2m", "--format", "json"}));
    ASSERT_TRUE(spy.WaitFor(has("vexlo/a/rollout/order"), 60s));
    vehicles[1].sim->SetRam(0, 135);  // b's VIN 15.81, above the profile's maximum
    const ProcessResult r = rollout.Finish(std::chrono::minutes(5));
    ASSERT_EQ(r.exitStatus, kExitRolloutStopped) << Describe(r);
    const auto rows = RowsByVehicle(r.out);
    ASSERT_EQ(rows.size(), 6u) << r.out;
    EXPECT_EQ(rows.at("a").at("state"), "succeeded") << r.out;
    EXPECT_EQ(rows.at("b").at("state"), "rejected") << r.out;
    EXPECT_EQ(rows.at("b").at("code"), "safety") << r.out;
    EXPECT_EQ(rows.at("c").at("state"), "queued") << r.out;
    EXPECT_EQ(rows.at("d").at("reason"), "does not accept profiles");
    EXPECT_EQ(rows.at("e").at("reason"), "does not accept this key");
    EXPECT_EQ(rows.at("f").at("reason"), "offline");
    EXPECT_EQ(vehicles[0].sim->Eeprom(kMaxVinAddress), 128) << "a's Max. allowed VIN voltage, raw";
    EXPECT_NE(vehicles[1].sim->Eeprom(kMaxVinAddress), 128);
    // c's order was never sent; a's and b's are cleared from the broker.
    std::string aOrder;
    for (const test::MqttMessage& m : spy.Messages()) {
        EXPECT_NE(m.topic, "vexlo/c/rollout/order");
        if (m.topic == "vexlo/a/rollout/order" && !m.payload.empty()) {
            aOrder = m.payload;
        }
    }
    ASSERT_FALSE(aOrder.empty());
    for (const char* name : {"a", "b"}) {
        EXPECT_TRUE(spy.WaitFor(
            [&](const std::vector<test::MqttMessage>& messages) {
                for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
                    if (it->topic == std::string("vexlo/") + name + "/rollout/order") {
                        return it->payload.empty();
                    }
                }
                return false;
            },
            30s))
            << name;
    }

    // The order taken from the broker and sent again, then the same order with its value
    // changed: the first is passed over, the second refused, and neither writes anything.
    vehicles[0].sim->ClearRequests();
    RetainedWriter writer(m_broker.Port());
    ASSERT_TRUE(writer.Publish("vexlo/a/rollout/order", aOrder));
    ASSERT_TRUE(writer.Flush());
    std::string tampered = aOrder;
    tampered.replace(tampered.find("= 14.99"), 7, "= 12.99");
    ASSERT_TRUE(writer.Publish("vexlo/a/rollout/order", tampered));
    ASSERT_TRUE(writer.Flush());
    ASSERT_TRUE(spy.WaitFor(
        [&](const std::vector<test::MqttMessage>& messages) {
            return std::any_of(messages.begin(), messages.end(), [](const test::MqttMessage& m) {
                return m.topic == "vexlo/a/rollout/result" &&
                       m.payload.find("\"signature\"") != std::string::npos;
            });
        },
        60s));
    for (const SimRequest& request : vehicles[0].sim->Requests()) {
        const uint8_t command = request.bytes.at(0);
        EXPECT_FALSE(command != kIdentifyCommand && (command & kWriteFlag) && !(command & kRamFlag))
            << "a write reached the controller";
    }
    EXPECT_EQ(vehicles[0].sim->Eeprom(kMaxVinAddress), 128);
    writer.Publish("vexlo/a/rollout/order", "");
    writer.Flush();
    for (Vehicle& vehicle : vehicles) {
        if (vehicle.name != "f") {
            vehicle.publisher->Signal(SIGINT);
            EXPECT_EQ(vehicle.publisher->Finish().exitStatus, kExitOk) << vehicle.name;
        }
    }
}

// A real publisher whose controller hangs up in the middle of its order: it reverts what it
// wrote when the controller is back and reports the failure, which stops the rollout.
TEST_F(RolloutTest, AControllerLostInTheMiddleFailsItsVehicle) {
    if (test::UnderWine()) {
        GTEST_SKIP() << "controllers are reached through Linux pseudo-terminals here";
    }
    std::ofstream(Profile(), std::ios::trunc)
        << "THUMP Timeout = 2000\nDelay before PSU startup = 4\nDelay between ON try-outs = 6\n";
    const test::ControllerPort port = test::PortForController(m_dir + "/link-h");
    SimLine sim(SimLine::Options{false, port.linkPath});
    sim.SetReadingsFrozen(true);
    sim.SetRam(0, 118);  // VIN 13.82
    sim.SetRam(1, 117);  // IGN 13.70
    sim.SetRam(2, 128);  // 5 V 5.00
    sim.SetRam(3, 169);  // 3.3 V 3.30
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    VexloProcess publisher({"--port", port.portArgument, "publish", "--broker", m_broker.Url(),
                            "--topic", "vexlo/h", "--spool", m_dir + "/spool-h", "--interval",
                            "0.2", "--accept-profiles", Key() + ".pub"});
    TestSubscriber spy(m_broker.Port(), "test-spy", "vexlo/#");
    ASSERT_TRUE(spy.Connect());
    for (const char* leaf : {"settings", "readings", "rollout/accepts"}) {
        ASSERT_TRUE(spy.WaitFor(
            [&](const std::vector<test::MqttMessage>& messages) {
                return std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
                    return m.topic == std::string("vexlo/h/") + leaf;
                });
            },
            120s))
            << leaf;
    }
    SimFaults slow;
    slow.replyDelayMs = 60;  // time to pull the cable between two writes
    sim.SetFaults(slow);
    sim.ClearRequests();
    VexloProcess rollout(
        Rollout("start", {"--waves", "100%", "--wave-timeout", "2m", "--format", "tsv"}));
    const auto written = [&] {
        for (const SimRequest& request : sim.Requests()) {
            const uint8_t command = request.bytes.at(0);
            if (command != kIdentifyCommand && (command & kWriteFlag) && !(command & kRamFlag)) {
                return true;
            }
        }
        return false;
    };
    for (int i = 0; i < 600 && !written(); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(written());
    sim.HangUp();
    std::this_thread::sleep_for(1s);
    sim.SetFaults({});
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    const ProcessResult r = rollout.Finish(std::chrono::minutes(3));
    EXPECT_EQ(r.exitStatus, kExitRolloutStopped) << Describe(r);
    EXPECT_NE(r.out.find("h\t1\tfailed\t"), std::string::npos) << Describe(r);
    EXPECT_EQ(sim.Eeprom(14) << 8 | sim.Eeprom(15), 300) << "THUMP Timeout back at 3000 ms";
    publisher.Signal(SIGINT);
    EXPECT_EQ(publisher.Finish().exitStatus, kExitOk);
}

TEST_F(RolloutTest, CommandLineMistakesAreRefusedBeforeAnythingIsSent) {
    std::ofstream(m_dir + "/bad.txt") << "THUMP Timeout = 3000 ms\n";
    std::ofstream(m_dir + "/notakey.pem") << "not a key\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {"no part", {"rollout"}, kExitUsage, "give keygen, plan, start or status"},
        {"an unknown part", {"rollout", "go"}, kExitUsage, "unknown rollout command 'go'"},
        {"keygen without a file", {"rollout", "keygen"}, kExitUsage, "takes one FILE"},
        {"bad waves", Rollout("start", {"--waves", "10,5"}), kExitUsage, "must reach more"},
        {"max-failures past its bound", Rollout("start", {"--max-failures", "1000001"}), kExitUsage,
         "from 0 to 1000000"},
        {"wave-timeout below its bound", Rollout("start", {"--wave-timeout", "0.5s"}), kExitUsage,
         "from 1s to 1d"},
        {"expires below its bound", Rollout("start", {"--expires", "59s"}), kExitUsage,
         "from 1m to 30d"},
        {"expires shorter than the wave",
         Rollout("start", {"--expires", "2m", "--wave-timeout", "3m"}), kExitUsage,
         "must not be shorter"},
        // Taken: the broker holds no vehicle, so the start ends there, with that status.
        {"the bounds themselves (a broker with no vehicle: nothing to send)",
         Rollout("start", {"--max-failures", "1000000", "--wave-timeout", "1s", "--expires", "1m"}),
         kExitNoVehicles, "no vehicle found under vexlo/"},
        {"expires as long as the wave",
         Rollout("start", {"--expires", "2m", "--wave-timeout", "2m"}), kExitNoVehicles,
         "no vehicle found under vexlo/"},
        {"a bad vehicle name", Rollout("plan", {"--vehicles", "a/b"}), kExitUsage, "topic levels"},
        {"a bad rollout id", Rollout("status", {"--rollout", "a b"}), kExitUsage, "1 to 64"},
        {"start without a key",
         {"rollout", "start", "--broker", m_broker.Url(), "--profile", Profile()},
         kExitUsage,
         "give --signing-key"},
        {"a key file that is no key", Rollout("start", {"--signing-key", m_dir + "/notakey.pem"}),
         kExitFailure, "no unencrypted PEM private key"},
        {"start with the public half", Rollout("start", {"--signing-key", Key() + ".pub"}),
         kExitFailure, "no unencrypted PEM private key"},
        {"a profile load refuses", Rollout("plan", {"--profile", m_dir + "/bad.txt"}), kExitRefused,
         "Invalid or too big value!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = test::RunVexlo(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << Describe(r);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace vexlo
