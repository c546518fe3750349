// A read-only MQTT client (libmosquitto, MQTT 3.1.1 or 5): it connects, subscribes to one
// standing filter (or none) and hands every message to a handler on the library's network
// thread; further filters may be subscribed and unsubscribed while it runs, each answer
// noted by its message id. It publishes nothing and leaves no will, so an account that may
// only read is enough. After the start, a lost connection is made again by the library, and
// the standing filter subscribed again.
// With TLS the broker is checked as publish checks it (TlsContext), with the same reasons.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TlsContext.h"

struct mosquitto;
struct mosquitto_message;

namespace vexlo {

class MqttSubscriber {
public:
    struct Settings {
        std::string host;
        int port = 1883;
        bool tls = false;
        std::string user;  // empty: no login
        std::string password;
        std::string caFile;  // empty: the system's CAs (on Windows its ROOT store)
        std::string certFile;
        std::string keyFile;
        std::string filter;  // e.g. vexlo/#; empty: none (Start waits for the connection)
        // MQTT 5, and the standing filter subscribed with "send no retained messages": only
        // what is published from now on comes (a live view that reads the retained ones
        // otherwise). MQTT 3.1.1 when false.
        bool liveOnly = false;
    };

    // How a start failed, so that the caller can tell a mistake in the settings from an
    // outage.
    enum class Failure {
        None,
        HostUnknown,   // the name does not resolve
        Unreachable,   // nothing answers at the address, or the connection broke
        Tls,           // the handshake or the certificate check failed
        Login,         // the broker refused the user name or password, or the client
        Subscription,  // the broker refused the filter (no right to read it)
        Timeout,       // no answer within the bound
        Other,
    };
    struct StartResult {
        Failure failure = Failure::None;
        std::string text;  // what happened, for a message
    };

    // Called on the network thread; topic and payload are valid during the call only. retained:
    // the broker sent it because of the subscription (what it held), not as it arrived.
    using Handler =
        std::function<void(std::string_view topic, std::string_view payload, bool retained)>;

    MqttSubscriber(Settings settings, Handler handler);
    ~MqttSubscriber();  // disconnects and joins the network thread
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    // Connects, subscribes and waits for the broker to acknowledge the subscription.
    StartResult Start(std::chrono::milliseconds bound);
    // Whether the connection is up now (after Start).
    bool Connected() const { return m_connected.load(); }
    // The count of subscriptions acknowledged: rises at each reconnection too.
    int Subscriptions() const { return m_subscriptions.load(); }
    // The count of connections the broker accepted so far (rises with each reconnection).
    int Connections() const { return m_connections.load(); }
    // Subscribes to the filters (one packet, QoS 0) or unsubscribes them; the message id of
    // the request, whose answer Answered tells, or -1 when the library refused it (no
    // connection, for one).
    int Subscribe(const std::vector<std::string>& filters);
    int Unsubscribe(const std::vector<std::string>& filters);
    // Whether the broker has answered the request of that id (on this connection or before).
    bool Answered(int mid) const;
    // Waits until the request of that id is answered, the connection ends or the wait
    // passes; whether it is answered.
    bool WaitAnswered(int mid, std::chrono::milliseconds wait) const;
    // Forgets the answers noted so far, so that the ids, which wrap at 65,535, mean the
    // requests made after it (each new connection forgets them too).
    void ForgetAnswers();
    // When anything last came from the broker (a message or an answer), on the steady clock.
    std::chrono::steady_clock::time_point LastActivity() const;
    void Stop();

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnSubscribe(mosquitto* client, void* self, int mid, int count, const int* granted);
    static void OnUnsubscribe(mosquitto*, void* self, int mid);
    void NoteAnswer(int mid);
    // Asks the system to acknowledge what came at once rather than after its usual delay
    // (Linux's TCP_QUICKACK; nothing elsewhere).
    void AckPromptly();
    void NoteActivity();
    // Whether the broker's answer to the connection refused the login.
    bool LoginRefused(int connack) const;
    std::string ConnackText(int connack) const;
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnLog(mosquitto*, void* self, int level, const char* text);
    std::string LastLibraryError() const;
    // Keeps the first reason the TLS library gave for refusing the broker (any thread).
    void NoteTlsReason(const std::string& reason);
    std::string TlsRefusal() const;
    // "the TLS check of the broker ADDRESS failed (reason)", with the TLS library's reason, or
    // else the library's last error, when there is one.
    std::string TlsFailureText(const std::string& address) const;

    Settings m_settings;
    Handler m_handler;
    TlsContext m_tls;  // made by Start when the broker is mqtts://; outlives the client
    mosquitto* m_client = nullptr;
    bool m_loopRunning = false;
    std::atomic<bool> m_connected{false};            // written by the network thread
    std::atomic<int> m_subscriptions{0};             // written by the network thread
    std::atomic<int> m_connackCode{-1};              // the broker's answer to the last connect
    std::atomic<bool> m_subscriptionRefused{false};  // written by the network thread
    // The connection ended before the broker answered it (a failed TLS handshake, for one);
    // written by the network thread.
    std::atomic<bool> m_closedUnanswered{false};
    // The message id of the standing filter's subscription; written by the network thread.
    std::atomic<int> m_mainMid{-1};
    std::atomic<int> m_connections{0};  // written by the network thread
    // Whether quick acknowledgement was asked for since the last request went out; cleared
    // by Subscribe and Unsubscribe, set by the network thread.
    std::atomic<bool> m_ackingPromptly{false};
    // Ticks of the steady clock when anything last came; written by the network thread.
    std::atomic<int64_t> m_lastActivity{0};
    // The ids of requests made through Subscribe/Unsubscribe that the broker answered.
    mutable std::mutex m_answerMutex;
    mutable std::condition_variable m_answerChanged;  // an answer came, or the connection ended
    std::set<int> m_answered;                         // under m_answerMutex
    mutable std::mutex m_logMutex;
    std::string m_lastLibraryError;  // the library's last error message, under m_logMutex
    std::string m_tlsRefusal;        // the TLS library's first reason, under m_logMutex
};

}  // namespace vexlo
