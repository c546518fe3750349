/*
 * Plays vehicles on an MQTT broker and checks the orders they are sent. Vehicles are added through
 * a retained-message writer; Start then flushes it, connects the subscriber for the order topics
 * and starts one thread. That thread records each order message in turn and answers a non-empty
 * one as the vehicle's Plays says. The plays and the recorded orders are shared with the test's
 * thread under one mutex; the running flag and the count of bad signatures are atomic.
 */
#include "RolloutTestSupport.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "ParamLookup.h"
#include "ParamReading.h"
#include "SimController.h"

namespace vexlo::test {

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::string OrderTopic(const std::string& name) {
    return "vexlo/" + name + "/rollout/order";
}

// The settings payload of a vehicle whose controller holds the simulated controller's
// defaults, THUMP Timeout aside: values the safety rules take at the sample's readings.
std::string PlayedSettings(int thumpTimeout) {
    const SimController controller;
    json settings = json::array();
    for (int row : ListedRowIndexes()) {
        const ParamDef& def = ParamRow(row);
        // ParamReading takes the raw value as two bytes, high first: 2000 is 0x07D0 and goes in as
        // 0x07 and 0xD0.
        const unsigned raw = controller.EepromValue(def.address, def.size);
        std::string value =
            ParamReading{row, static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw & 0xFF)}
                .Value();
        if (ParamName(row) == "THUMP Timeout") {
            value = std::to_string(thumpTimeout);
        }
        settings.push_back({{"name", ParamName(row)}, {"value", value}, {"unit", ParamUnit(row)}});
    }
    return settings.dump();
}

}  // namespace

// The field of an order's header ("sequence: 5" -> "5").
std::string OrderField(const std::string& order, const std::string& name) {
    std::istringstream lines(order);
    for (std::string line; std::getline(lines, line);) {
        // Searching back from position 0 matches at the line's start alone, and the ": " keeps
        // "key" from matching a longer name such as "keys". The first such line wins; a field not
        // found gives an empty string.
        if (line.rfind(name + ": ", 0) == 0) {
            return line.substr(name.size() + 2);
        }
    }
    return {};
}

// Whether the order's last line is a valid Ed25519 signature, by the public key in PEM, over
// every byte before that line.
bool SignedBy(const std::string& order, const std::string& publicPem) {
    const std::size_t last = order.rfind("\nsignature: ");
    if (last == std::string::npos || order.back() != '\n') {
        return false;
    }
    // The marker is 12 characters with its leading newline. The body keeps that newline, as it is
    // signed too; the 13 taken off the rest are the marker and the order's final newline.
    const std::string body = order.substr(0, last + 1);
    const std::string base64 = order.substr(last + 12, order.size() - last - 13);
    unsigned char signature[96];
    const int decoded =
        EVP_DecodeBlock(signature, reinterpret_cast<const unsigned char*>(base64.data()),
                        static_cast<int>(base64.size()));
    BIO* bio = BIO_new_mem_buf(publicPem.data(), static_cast<int>(publicPem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // Ed25519 takes no separate digest, so the digest type below is null and the whole body goes
    // into one EVP_DigestVerify call.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // EVP_DecodeBlock pads to whole groups of three: 64 bytes come out as 66.
    const bool good =
        key != nullptr && decoded >= 64 &&
        EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(context, signature, 64,
                         reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return good;
}

PlayedFleet::PlayedFleet(int port, std::string fingerprint, std::string publicPem)
    : m_writer(port),
      m_orders(port, "test-vehicles-" + std::to_string(getpid()), "vexlo/+/rollout/order"),
      m_fingerprint(std::move(fingerprint)),
      m_publicPem(std::move(publicPem)) {}

PlayedFleet::~PlayedFleet() {
    // The flag must fall before the join, or Run would not leave its loop. Joining here ends the
    // thread while the members it uses still exist; a fleet that was not started has nothing to
    // join.
    m_running = false;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void PlayedFleet::Add(const std::string& name, Plays plays, const std::string& key, bool online) {
    VehicleSpec spec{name};
    spec.status = online ? "online" : "offline";
    for (const auto& [topic, payload] : test::VehicleMessages("vexlo", spec)) {
        m_writer.Publish(topic, topic.ends_with("/settings") ? PlayedSettings(2000) : payload);
    }
    if (!key.empty()) {
        Accepts(name, key, 0);
    }
    std::lock_guard lock(m_mutex);
    m_plays[name] = plays;
}

void PlayedFleet::SetPlays(const std::string& name, Plays plays) {
    std::lock_guard lock(m_mutex);
    m_plays[name] = plays;
}

bool PlayedFleet::Start() {
    if (!m_writer.Connected() || !m_writer.Flush() || !m_orders.Connect()) {
        return false;
    }
    // Set before the thread exists, since Run returns at once if it reads false.
    m_running = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

std::map<std::string, std::vector<std::string>> PlayedFleet::Orders() const {
    std::lock_guard lock(m_mutex);
    return m_got;
}

bool PlayedFleet::OrderGone(const std::string& name) {
    return m_orders.WaitFor(
        [&](const std::vector<test::MqttMessage>& messages) {
            // Newest first, so the first match is the topic's last message: an order followed by
            // its withdrawal counts as gone, one sent again after that does not. With no message
            // yet the wait goes on.
            for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
                if (it->topic == OrderTopic(name)) {
                    return it->payload.empty();
                }
            }
            return false;
        },
        30s);
}

void PlayedFleet::Accepts(const std::string& name, const std::string& key, int64_t sequence) {
    m_writer.Publish("vexlo/" + name + "/rollout/accepts", json({{"keys", {key}},
                                                                 {"sequence", sequence},
                                                                 {"max_writes_per_day", 10},
                                                                 {"time", "2026-12-18T08:00:00Z"}})
                                                               .dump());
}

void PlayedFleet::Result(const std::string& name, const std::string& order,
                         const std::string& state, const std::string& code,
                         const std::string& reason) {
    // The order needs a numeric sequence line, because std::stoll throws on the empty string
    // OrderField gives for a missing one. The single settings row is fixed and does not follow the
    // order's own text.
    const json result = {
        {"rollout", OrderField(order, "rollout")},
        {"sequence", std::stoll(OrderField(order, "sequence"))},
        {"state", state},
        {"code", code},
        {"reason", reason},
        {"settings", json::array({{{"name", "THUMP Timeout"},
                                   {"before", "2000"},
                                   {"asked", "3000"},
                                   {"stored", state == "applied" ? json("3000") : json(nullptr)},
                                   {"outcome", state}}})},
        {"time", "2026-12-18T08:00:01Z"}};
    m_writer.Publish("vexlo/" + name + "/rollout/result", result.dump());
}

void PlayedFleet::Answer(const std::string& name, const std::string& order, Plays plays) {
    // Returns before the signature check, so a bad order to a hanging vehicle is not counted in
    // m_badSignatures.
    if (plays == Plays::Hang) {
        return;
    }
    if (!SignedBy(order, m_publicPem) || OrderField(order, "key") != m_fingerprint ||
        OrderField(order, "vehicle") != "vexlo/" + name) {
        ++m_badSignatures;
        Result(name, order, "refused", "signature", "no valid signature of an accepted key");
        return;
    }
    // Raising the accepted sequence to the order's own comes first, then the results. The pause
    // below leaves "in progress" standing for a moment before the final result replaces it on the
    // same topic.
    Accepts(name, m_fingerprint, std::stoll(OrderField(order, "sequence")));
    Result(name, order, "in progress", "", "");
    std::this_thread::sleep_for(100ms);
    switch (plays) {
    case Plays::Apply: {
        Result(name, order, "applied", "", "");
        m_writer.Publish("vexlo/" + name + "/settings", PlayedSettings(3000));
        break;
    }
    case Plays::Refuse:
        Result(name, order, "refused", "safety",
               "Min. VIN voltage while all rails ON at or above the VIN measured now");
        break;
    case Plays::Fail:
        Result(name, order, "failed and reverted", "lost", "the controller was lost");
        break;
    case Plays::Hang:
        break;
    }
    m_writer.Flush();
}

void PlayedFleet::Run() {
    std::size_t seen = 0;
    while (m_running) {
        const std::vector<test::MqttMessage> messages = m_orders.Messages();
        for (; seen < messages.size(); ++seen) {
            const test::MqttMessage& message = messages[seen];
            // Cuts "vexlo/" (6) and "/rollout/order" (14) off the topic:
            // "vexlo/car1/rollout/order" has 24 characters, which leaves 4, "car1".
            const std::string name = message.topic.substr(6, message.topic.size() - 6 - 14);
            Plays plays;
            {
                // Held just to record the order and copy the play. Answer sleeps, so calling it
                // under the lock would block Orders and SetPlays.
                std::lock_guard lock(m_mutex);
                m_got[name].push_back(message.payload);
                plays = m_plays.count(name) ? m_plays[name] : Plays::Hang;
            }
            if (!message.payload.empty()) {
                Answer(name, message.payload, plays);
            }
        }
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace vexlo::test
