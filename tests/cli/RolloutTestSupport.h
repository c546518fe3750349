// Vehicles the rollout suites play themselves on the broker: each has what vexlo publish
// retains (status, settings, readings) and what a vehicle that accepts profiles retains (its
// accepted keys), and answers its order as the test tells it: applies it, refuses it, fails,
// or never takes it. The orders it gets are checked against the operator's public key with
// OpenSSL alone.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FleetTestSupport.h"
#include "MqttTestBroker.h"

namespace vexlo::test {

// The field of an order's header ("sequence: 5" -> "5").
std::string OrderField(const std::string& order, const std::string& name);

// Whether the order's last line is a valid Ed25519 signature, by the public key in PEM, over
// every byte before that line.
bool SignedBy(const std::string& order, const std::string& publicPem);

// How a played vehicle answers its order.
enum class Plays {
    Apply,   // in progress, then applied; its settings then hold the profile
    Refuse,  // refused at its readings: nothing written
    Fail,    // failed and reverted
    Hang,    // never takes it (gone quiet)
};

// Vehicles played on the broker: a thread that watches ROOT/+/rollout/order and answers.
class PlayedFleet {
public:
    PlayedFleet(int port, std::string fingerprint, std::string publicPem);
    ~PlayedFleet();
    PlayedFleet(const PlayedFleet&) = delete;
    PlayedFleet& operator=(const PlayedFleet&) = delete;

    // A vehicle with THUMP Timeout 2000 (the profile asks 3000) that accepts key (empty: it
    // does not accept profiles).
    void Add(const std::string& name, Plays plays, const std::string& key, bool online = true);
    void SetPlays(const std::string& name, Plays plays);
    // Sends the vehicles and starts answering; false when the broker does not take them.
    bool Start();
    // The orders each vehicle got, empty ones (withdrawals) included, in the order they came.
    std::map<std::string, std::vector<std::string>> Orders() const;
    int BadSignatures() const { return m_badSignatures.load(); }
    // Waits until the vehicle's order topic ends empty (withdrawn or cleared).
    bool OrderGone(const std::string& name);

private:
    void Accepts(const std::string& name, const std::string& key, int64_t sequence);
    void Result(const std::string& name, const std::string& order, const std::string& state,
                const std::string& code, const std::string& reason);
    void Answer(const std::string& name, const std::string& order, Plays plays);
    void Run();

    RetainedWriter m_writer;
    TestSubscriber m_orders;
    std::string m_fingerprint;
    std::string m_publicPem;
    mutable std::mutex m_mutex;
    std::map<std::string, Plays> m_plays;
    std::map<std::string, std::vector<std::string>> m_got;
    std::atomic<int> m_badSignatures{0};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

}  // namespace vexlo::test
