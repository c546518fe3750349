// Helpers of the publish suite: Debian's mosquitto broker on a free loopback port with a
// configuration of the test's own, and a subscriber (libmosquitto) that keeps every
// message it gets, across restarts of the broker.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace vexlo::test {

class TestBroker {
public:
    struct Options {
        std::string passwordFile;  // mosquitto_passwd's file: logins required
        std::string aclFile;       // who may read and write which topics
        // TLS: the broker's certificate and key, and the CA of the client certificates it
        // requires.
        std::string caFile;
        std::string certFile;
        std::string keyFile;
        // The per-client queue; kBrokerDefault leaves it out of the configuration, as
        // Debian's package does (1,000 then).
        static constexpr int kBrokerDefault = -1;
        int maxQueuedMessages = 100000;
    };

    // dir holds the configuration, the log and the broker's persistence (sessions and their
    // queued messages outlive a restart).
    explicit TestBroker(std::string dir);
    ~TestBroker();
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    // Starts the broker and waits until it listens; false (see Log) when it does not.
    bool Start(const Options& options);
    bool Start();  // with the Options as they are made
    // Ends it (SIGTERM, so that it saves its sessions) and waits for it.
    void Stop();
    int Port() const { return m_port; }
    std::string Url(const std::string& host = "127.0.0.1") const;
    std::string Log() const;

private:
    std::string m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A subscriber with a lasting session: what the broker queues for it while it is away arrives
// when it connects again.
class TestSubscriber {
public:
    TestSubscriber(int port, std::string clientId, std::string filter);
    ~TestSubscriber();
    TestSubscriber(const TestSubscriber&) = delete;
    TestSubscriber& operator=(const TestSubscriber&) = delete;

    // Connects and subscribes (QoS 1); false when that does not happen within the bound.
    bool Connect(std::chrono::milliseconds bound = std::chrono::seconds(10));
    void Disconnect();
    // Waits until the test holds for the messages so far; false at the bound.
    bool WaitFor(const std::function<bool(const std::vector<MqttMessage>&)>& test,
                 std::chrono::milliseconds bound = std::chrono::seconds(30));
    std::vector<MqttMessage> Messages() const;
    // The payloads on one topic, in the order they came.
    std::vector<std::string> Payloads(const std::string& topic) const;

private:
    void Settle(int TestSubscriber::*outcome, int state);
    void Keep(const mosquitto_message& message);

    mosquitto* m_client = nullptr;
    int m_port = 0;
    std::string m_filter;
    std::thread m_loop;
    std::atomic<bool> m_running{false};
    mutable std::mutex m_mutex;
    int m_connected = 0;   // 0 waiting, 1 done, -1 refused
    int m_subscribed = 0;  // the same for the subscription
    std::vector<MqttMessage> m_messages;
};

// A free TCP port on 127.0.0.1 (free when asked).
int FreeLoopbackPort();

// Certificates for the TLS tests, made with openssl in folder (which must exist and end in
// '/'): two CAs, "ca" and "other-ca", and from "ca" a server certificate for localhost and a
// client certificate named client, each as NAME.pem with its NAME.key. False when openssl
// fails.
bool MakeTestCertificates(const std::string& folder, const std::string& client);

}  // namespace vexlo::test
