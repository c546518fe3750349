// The one writer of rollout orders: a plain MQTT client (libmosquitto, MQTT 3.1.1) that
// publishes retained messages with QoS 1 and waits until the broker has acknowledged each, so
// that an order is known to be on the broker (or known not to be) before the rollout counts on
// it. It subscribes to nothing; the account needs the right to write ROOT/+/rollout/order only.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MqttSubscriber.h"
#include "TlsContext.h"

struct mosquitto;

namespace vexlo {

class RolloutSender {
public:
    // The connection's settings as the subscriber takes them (its filter is not used).
    explicit RolloutSender(MqttSubscriber::Settings settings);
    ~RolloutSender();  // disconnects and joins the network thread
    RolloutSender(const RolloutSender&) = delete;
    RolloutSender& operator=(const RolloutSender&) = delete;

    // Connects and waits for the broker's answer.
    MqttSubscriber::StartResult Start(std::chrono::milliseconds bound);
    // Publishes every (topic, payload) retained with QoS 1 (an empty payload clears the topic)
    // and waits up to the bound for the broker to acknowledge them all. False with *error when
    // any was not acknowledged (the connection lost, the broker silent).
    bool PublishRetained(const std::vector<std::pair<std::string, std::string>>& messages,
                         std::chrono::milliseconds bound, std::string* error);
    bool Connected() const { return m_connected.load(); }
    void Stop();

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);

    MqttSubscriber::Settings m_settings;
    TlsContext m_tls;
    mosquitto* m_client = nullptr;
    bool m_loopRunning = false;
    std::atomic<bool> m_connected{false};  // written by the network thread
    std::atomic<int> m_connackCode{-1};    // written by the network thread
    std::mutex m_mutex;
    std::set<int> m_acknowledged;  // message ids the broker acknowledged, under m_mutex
};

}  // namespace vexlo
