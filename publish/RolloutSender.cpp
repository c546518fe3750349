/*
 * Puts retained messages on the broker and blocks until they are acknowledged. Two threads take
 * part: the caller's, in Start, PublishRetained and Stop, and libmosquitto's network thread, which
 * runs the callbacks. The callbacks only record what happened, in two atomics and a mutex-guarded
 * set of message ids, and the caller polls these until its bound runs out. Start has to succeed
 * before anything is published.
 */
#include "RolloutSender.h"

#include <mosquitto.h>

#include <cstring>
#include <thread>

namespace vexlo {

namespace {

constexpr int kKeepAliveSeconds = 30;
// Also the grain of both waits: a call can overrun its bound by about this much.
constexpr std::chrono::milliseconds kPoll{10};
constexpr int kQos = 1;
// These two return codes are MQTT 3.1.1's, which is why the constructor fixes the protocol
// version. Start reports both as a login failure.
constexpr int kConnackBadCredentials = 4;
constexpr int kConnackNotAuthorised = 5;

}  // namespace

RolloutSender::RolloutSender(MqttSubscriber::Settings settings) : m_settings(std::move(settings)) {
    mosquitto_lib_init();  // counted by the library: as often as cleanup, which we never call
    // A clean session with a random client id, as the fleet's reader: nothing is kept for it.
    m_client = mosquitto_new(nullptr, true, this);
    // A null client is not reported here; Start turns it into an error, and Stop and the
    // destructor pass over it.
    if (m_client != nullptr) {
        mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(m_client, &RolloutSender::OnConnect);
        mosquitto_disconnect_callback_set(m_client, &RolloutSender::OnDisconnect);
        mosquitto_publish_callback_set(m_client, &RolloutSender::OnPublish);
        // After a lost connection the network thread retries by itself, with a delay growing from
        // 1 to at most 30 seconds.
        mosquitto_reconnect_delay_set(m_client, 1, 30, true);
    }
}

RolloutSender::~RolloutSender() {
    // The network thread must have ended before the client is destroyed, as its callbacks use this
    // object. The TLS member is destroyed after this body, so it outlives the client that uses it.
    Stop();
    if (m_client != nullptr) {
        mosquitto_destroy(m_client);
    }
}

MqttSubscriber::StartResult RolloutSender::Start(std::chrono::milliseconds bound) {
    using Failure = MqttSubscriber::Failure;
    if (m_client == nullptr) {
        return {Failure::Other, "cannot make an MQTT client (out of memory)"};
    }
    const std::string address = m_settings.host + ":" + std::to_string(m_settings.port);
    if (!m_settings.user.empty()) {
        mosquitto_username_pw_set(m_client, m_settings.user.c_str(), m_settings.password.c_str());
    }
    // Login and TLS have to be set before the connect call, which already opens the connection.
    if (m_settings.tls) {
        std::string error;
        if (!m_tls.Make(
                {m_settings.host, m_settings.caFile, m_settings.certFile, m_settings.keyFile},
                [](const std::string&) {}, &error) ||
            m_tls.UseFor(m_client) != MOSQ_ERR_SUCCESS) {
            return {Failure::Tls, error.empty() ? "cannot use the TLS settings" : error};
        }
    }
    const int rc =
        mosquitto_connect(m_client, m_settings.host.c_str(), m_settings.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        // With MOSQ_ERR_ERRNO the cause is in errno, so the system's text is shown instead of the
        // library's.
        return {rc == MOSQ_ERR_EAI ? Failure::HostUnknown : Failure::Unreachable,
                "cannot reach the broker " + address + " to send orders: " +
                    (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc))};
    }
    if (mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS) {
        return {Failure::Other, "cannot start the MQTT client's thread"};
    }
    // Set before the wait, so that after a refusal or a time-out below Stop still ends the thread.
    m_loopRunning = true;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!m_connected.load()) {
        // -1 means no answer yet and 0 means accepted, so only values above 0 are refusals.
        const int connack = m_connackCode.load();
        if (connack == kConnackBadCredentials || connack == kConnackNotAuthorised) {
            return {Failure::Login, "the broker refused the login (" +
                                        std::string(mosquitto_connack_string(connack)) + ")"};
        }
        if (connack > 0) {
            return {Failure::Other, "the broker refused the connection (" +
                                        std::string(mosquitto_connack_string(connack)) + ")"};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return {Failure::Timeout, "the broker " + address + " did not answer the connection"};
        }
        std::this_thread::sleep_for(kPoll);
    }
    return {};
}

bool RolloutSender::PublishRetained(
    const std::vector<std::pair<std::string, std::string>>& messages,
    std::chrono::milliseconds bound, std::string* error) {
    std::vector<int> ids;
    for (const auto& [topic, payload] : messages) {
        int id = 0;
        const int rc =
            mosquitto_publish(m_client, &id, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), kQos, true);
        // Messages earlier in the list are already with the library and may still reach the
        // broker, so false does not mean that nothing was sent.
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = "cannot send to " + topic + " (" + mosquitto_strerror(rc) + ")";
            return false;
        }
        ids.push_back(id);
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            // An acknowledgement can arrive before its id is even added to the list; the set keeps
            // it until this line matches and removes it. With ids 7, 8 and 9 waiting and 7 and 9
            // acknowledged, 8 remains.
            std::erase_if(ids, [this](int id) { return m_acknowledged.erase(id) > 0; });
        }
        if (ids.empty()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            *error = std::to_string(ids.size()) + " of " + std::to_string(messages.size()) +
                     " messages not acknowledged by the broker" +
                     (m_connected.load() ? "" : " (the connection is lost)");
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

void RolloutSender::Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (m_client == nullptr || !m_loopRunning) {
        return;
    }
    // Has to come first: loop_stop without force waits for the thread, which ends only once a
    // disconnect was asked for.
    mosquitto_disconnect(m_client);
    mosquitto_loop_stop(m_client, false);
    m_loopRunning = false;
    m_connected.store(false);
}

void RolloutSender::OnConnect(mosquitto* client, void* context, int rc) {
    auto* self = static_cast<RolloutSender*>(context);
    // Stored for refusals too, since this is how Start, on the other thread, learns why it is not
    // connected.
    self->m_connackCode.store(rc);
    if (rc != 0) {
        mosquitto_disconnect(client);  // a refusal is final; trying again would not change it
        return;
    }
    self->m_connected.store(true);
}

void RolloutSender::OnDisconnect(mosquitto*, void* context, int) {
    // Runs for a lost connection as well as a wanted one; a later successful reconnect sets the
    // flag again in OnConnect.
    static_cast<RolloutSender*>(context)->m_connected.store(false);
}

// For QoS 1 the library calls this when the broker's acknowledgement arrives, not when the message
// leaves.
void RolloutSender::OnPublish(mosquitto*, void* context, int mid) {
    auto* self = static_cast<RolloutSender*>(context);
    std::lock_guard lock(self->m_mutex);
    self->m_acknowledged.insert(mid);
}

}  // namespace vexlo
