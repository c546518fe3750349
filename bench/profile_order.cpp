// vexlo publish --accept-profiles against Debian's mosquitto on a loopback port and the
// simulated controller with its 2400-baud timing: the time from an order's arrival at the broker
// to its result, for 1, 10 and 30 changed settings, against the line time of those writes, and
// the longest gap in the readings while orders run.
//
//   vexlo-bench-profile VEXLO [ORDERS PER SIZE, default 3]
//
// The orders alternate between the simulated controller's settings and each of them one step
// away (in the direction the safety rules allow), so that every order writes as many settings
// as asked, each sent to a vehicle at rest (4 s after the last result). The arrival is when
// mosquitto_pub has handed the order to the broker; the result is seen by a subscriber that looks
// every 20 ms. The write phase alone is the time between the result "in progress" (sent after the
// checks, just before the first write) and the final result, both stamped by the vehicle.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MqttTestBroker.h"
#include "ParamLookup.h"
#include "ParamReading.h"
#include "ProfileOrder.h"
#include "SimController.h"
#include "SimLine.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kOperatorKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIOdRk2lI7gRycfpuLsboFUE7ZNJ0Z5m52j0D9RsblmVe\n"
    "-----END PRIVATE KEY-----\n";
constexpr const char* kOperatorPublic =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAaiTt8jUDq92it2/4IvLIt+SnpjL5A7XvYHRNz72v+PA=\n"
    "-----END PUBLIC KEY-----\n";
const std::string kVehicle = "vexlo/bench";
// One write on the wire: 5 bytes out, 4 back, 10 bits each at 2400 baud.
constexpr double kWriteLineSeconds = 9.0 / 240.0;

// The step each setting may take from the simulated controller's value without breaking a
// safety rule: the minima down, the maxima of the rails up, everything else up.
int SafeStep(int address) {
    switch (address) {
    case 0:  // ignition high
    case 1:  // ignition low
    case 4:  // VIN minima
    case 5:
    case 6:
    case 7:  // max VIN (255: up is past the top)
    case 9:  // rail minima
    case 11:
        return -1;
    default:
        return 1;
    }
}

// The settings text of the first `count` listed settings, stepped or as the simulator has them.
std::string Profile(int count, bool stepped) {
    vexlo::SimController sim;
    std::string text;
    int done = 0;
    for (int row : vexlo::ListedRowIndexes()) {
        if (done++ == count) {
            break;
        }
        const vexlo::ParamDef& def = vexlo::ParamRow(row);
        unsigned raw = def.size == 2
                           ? (unsigned{sim.Eeprom(def.address)} << 8) | sim.Eeprom(def.address + 1)
                           : sim.Eeprom(def.address);
        if (stepped) {
            raw = static_cast<unsigned>(static_cast<int>(raw) + SafeStep(def.address));
        }
        const vexlo::ParamReading reading{row, static_cast<uint8_t>(raw >> 8),
                                          static_cast<uint8_t>(raw & 0xFF)};
        text += vexlo::ParamName(row) + " = " + reading.Value() + "\n";
    }
    return text;
}

// Milliseconds since the epoch of a time stamp "2026-12-18T09:00:00.123+01:00".
double StampMs(const std::string& stamp) {
    std::tm tm{};
    if (stamp.size() < 29 || !strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) {
        return 0;
    }
    const double ms = std::atoi(stamp.substr(20, 3).c_str());
    const int sign = stamp[23] == '-' ? -1 : 1;
    const int offset = sign * (std::atoi(stamp.substr(24, 2).c_str()) * 60 +
                               std::atoi(stamp.substr(27, 2).c_str()));
    return (static_cast<double>(timegm(&tm)) - offset * 60.0) * 1000.0 + ms;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VEXLO [ORDERS PER SIZE]\n", argv[0]);
        return 2;
    }
    const std::string vexlo = argv[1];
    const int perSize = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string dir = std::filesystem::temp_directory_path() /
                            ("vexlo-bench-profile-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/operators.pub") << kOperatorPublic;
    vexlo::OrderSigningKey key;
    if (!vexlo::ParseOrderSigningKey(kOperatorKey, key).empty()) {
        return 1;
    }
    vexlo::SimLine sim{vexlo::SimLine::Options{true, dir + "/link"}};
    sim.SetReadingsFrozen(true);
    if (!sim.Start()) {
        return 1;
    }
    vexlo::test::TestBroker broker(dir);
    if (!broker.Start()) {
        std::fprintf(stderr, "the broker did not start:\n%s\n", broker.Log().c_str());
        return 1;
    }
    vexlo::test::TestSubscriber subscriber(broker.Port(), "bench", kVehicle + "/#");
    subscriber.Connect();
    const std::string port = std::to_string(broker.Port());
    const std::string command = vexlo + " --port " + dir + "/link publish --broker " +
                                broker.Url() + " --topic " + kVehicle + " --spool " + dir +
                                "/spool --interval 1 --max-writes-per-day 1000" +
                                " --accept-profiles " + dir + "/operators.pub 2>" + dir +
                                "/publish.log & echo $! > " + dir + "/pid";
    if (std::system(command.c_str()) != 0) {
        return 1;
    }
    subscriber.WaitFor(
        [](const std::vector<vexlo::test::MqttMessage>& messages) {
            return std::count_if(messages.begin(), messages.end(), [](const auto& m) {
                       return m.topic == kVehicle + "/readings";
                   }) >= 3;
        },
        std::chrono::seconds(60));

    std::printf(
        "| changed settings | line time of the writes | arrival to result (median) | "
        "ratio | write phase (median) | ratio |\n|---|---|---|---|---|---|\n");
    std::uint64_t sequence = 0;
    bool stepped = false;
    for (int count : {1, 10, 30}) {
        std::vector<double> totals;
        std::vector<double> phases;
        for (int round = 0; round < perSize + 1; ++round) {  // the first one sets the base
            stepped = !stepped;
            vexlo::OrderFields fields;
            fields.rollout = "bench";
            fields.sequence = ++sequence;
            fields.expires = std::time(nullptr) + 3600;
            fields.vehicle = kVehicle;
            fields.key = key.Fingerprint();
            fields.settings = Profile(count, stepped);
            std::string order;
            vexlo::SignOrder(vexlo::MakeOrderText(fields), key, order);
            std::ofstream(dir + "/order") << order;
            // A vehicle at rest: the last order's settings read again and its result settled.
            sleep(4);
            if (std::system(("mosquitto_pub -h 127.0.0.1 -p " + port + " -q 1 -r -t " + kVehicle +
                             "/rollout/order -f " + dir + "/order")
                                .c_str()) != 0) {
                return 1;
            }
            const auto sent = Clock::now();
            const double sentMs = std::chrono::duration<double, std::milli>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
            json final;
            json inProgress;
            subscriber.WaitFor(
                [&](const std::vector<vexlo::test::MqttMessage>& messages) {
                    for (const auto& m : messages) {
                        if (m.topic != kVehicle + "/rollout/result") {
                            continue;
                        }
                        const json result = json::parse(m.payload);
                        if (result.at("sequence") != sequence) {
                            continue;
                        }
                        (result.at("state") == "in progress" ? inProgress : final) = result;
                    }
                    return !final.is_null();
                },
                std::chrono::seconds(120));
            const double total = std::chrono::duration<double>(Clock::now() - sent).count();
            if (final.is_null() || final.at("state") != "applied") {
                std::fprintf(stderr, "order %llu: %s\n", static_cast<unsigned long long>(sequence),
                             final.dump().c_str());
                continue;
            }
            if (round == 0) {
                continue;
            }
            totals.push_back(total);
            if (std::getenv("BENCH_DEBUG") != nullptr && !inProgress.is_null()) {
                std::fprintf(stderr, "to in progress %.3f s\n",
                             (StampMs(inProgress.at("time")) - sentMs) / 1000.0);
            }
            if (!inProgress.is_null()) {
                phases.push_back((StampMs(final.at("time")) - StampMs(inProgress.at("time"))) /
                                 1000.0);
            }
        }
        const double line = count * kWriteLineSeconds;
        std::printf("| %d | %.3f s | %.3f s | %.2f | %.3f s | %.2f |\n", count, line,
                    Median(totals), Median(totals) / line, Median(phases), Median(phases) / line);
    }
    // The longest gap between two readings over the whole run, orders included.
    std::vector<double> stamps;
    for (const std::string& payload : subscriber.Payloads(kVehicle + "/readings")) {
        stamps.push_back(StampMs(json::parse(payload).at("time")));
    }
    std::sort(stamps.begin(), stamps.end());
    double gap = 0;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        gap = std::max(gap, stamps[i] - stamps[i - 1]);
    }
    std::printf("\nreadings: %zu, interval 1 s, longest gap %.3f s\n", stamps.size(), gap / 1000.0);
    std::system(("kill -INT $(cat " + dir + "/pid)").c_str());
    sleep(2);
    broker.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
