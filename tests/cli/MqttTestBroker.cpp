#include "MqttTestBroker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace vexlo::test {

namespace {

using namespace std::chrono_literals;

bool Listens(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

TestBroker::TestBroker(std::string dir) : m_dir(std::move(dir)), m_port(FreeLoopbackPort()) {}

TestBroker::~TestBroker() {
    Stop();
}

std::string TestBroker::Url(const std::string& host) const {
    return "mqtt://" + host + ":" + std::to_string(m_port);
}

std::string TestBroker::Log() const {
    std::ifstream file(m_dir + "/broker.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool TestBroker::Start() {
    return Start(Options{});
}

bool TestBroker::Start(const Options& options) {
    Stop();
    const std::string conf = m_dir + "/broker.conf";
    {
        std::ofstream out(conf);
        // Started as root, the broker would switch to the user mosquitto, who cannot read
        // what the test made.
        if (geteuid() == 0) {
            out << "user root\n";
        }
        out << "listener " << m_port << " 127.0.0.1\n"
            << "persistence true\npersistence_location " << m_dir << "/\n"
            << "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n";
        if (options.maxQueuedMessages != Options::kBrokerDefault) {
            out << "max_queued_messages " << options.maxQueuedMessages << "\n";
        }
        if (options.passwordFile.empty()) {
            out << "allow_anonymous true\n";
        } else {
            out << "allow_anonymous false\npassword_file " << options.passwordFile << "\n";
        }
        if (!options.aclFile.empty()) {
            out << "acl_file " << options.aclFile << "\n";
        }
        if (!options.certFile.empty()) {
            out << "certfile " << options.certFile << "\nkeyfile " << options.keyFile << "\n"
                << "cafile " << options.caFile << "\nrequire_certificate true\n";
        }
    }
    const std::string log = m_dir + "/broker.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> args = {"mosquitto", "-c", conf};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&m_pid, "mosquitto", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!Listens(m_port)) {
        if (std::chrono::steady_clock::now() >= deadline ||
            waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void TestBroker::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

TestSubscriber::TestSubscriber(int port, std::string clientId, std::string filter)
    : m_port(port), m_filter(std::move(filter)) {
    mosquitto_lib_init();
    // A lasting session (clean session off), as a fleet view has.
    m_client = mosquitto_new(clientId.c_str(), false, this);
    mosquitto_threaded_set(m_client, true);  // its loop runs on a thread of the test's own
    mosquitto_connect_callback_set(m_client, [](mosquitto*, void* self, int rc) {
        static_cast<TestSubscriber*>(self)->Settle(&TestSubscriber::m_connected, rc == 0 ? 1 : -1);
    });
    mosquitto_subscribe_callback_set(m_client, [](mosquitto*, void* self, int, int count,
                                                  const int* qos) {
        const bool granted = count > 0 && qos[0] <= 1;
        static_cast<TestSubscriber*>(self)->Settle(&TestSubscriber::m_subscribed, granted ? 1 : -1);
    });
    mosquitto_message_callback_set(m_client,
                                   [](mosquitto*, void* self, const mosquitto_message* message) {
                                       static_cast<TestSubscriber*>(self)->Keep(*message);
                                   });
}

TestSubscriber::~TestSubscriber() {
    Disconnect();
    mosquitto_destroy(m_client);
}

void TestSubscriber::Settle(int TestSubscriber::*outcome, int state) {
    std::lock_guard lock(m_mutex);
    this->*outcome = state;
}

void TestSubscriber::Keep(const mosquitto_message& message) {
    MqttMessage kept;
    kept.topic = message.topic;
    if (message.payloadlen > 0) {
        kept.payload.assign(static_cast<const char*>(message.payload), message.payloadlen);
    }
    kept.retained = message.retain;
    std::lock_guard lock(m_mutex);
    m_messages.push_back(std::move(kept));
}

bool TestSubscriber::Connect(std::chrono::milliseconds bound) {
    Disconnect();
    {
        std::lock_guard lock(m_mutex);
        m_connected = 0;
        m_subscribed = 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto wait = [&](int TestSubscriber::*outcome) {
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(m_mutex);
                if (this->*outcome != 0) {
                    return this->*outcome == 1;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    if (mosquitto_connect(m_client, "127.0.0.1", m_port, 60) != MOSQ_ERR_SUCCESS) {
        return false;
    }
    // The client's network loop on a thread of its own; a lost connection ends it (no
    // reconnection behind the test's back: Connect again).
    m_running = true;
    m_loop = std::thread([this] {
        while (m_running && mosquitto_loop(m_client, 50, 1) == MOSQ_ERR_SUCCESS) {
        }
        m_running = false;
    });
    return wait(&TestSubscriber::m_connected) &&
           mosquitto_subscribe(m_client, nullptr, m_filter.c_str(), 1) == MOSQ_ERR_SUCCESS &&
           wait(&TestSubscriber::m_subscribed);
}

void TestSubscriber::Disconnect() {
    if (!m_loop.joinable()) {
        return;
    }
    // A clean end when the loop still runs: it sends DISCONNECT and then ends by itself; one
    // that lost its connection has ended already.
    mosquitto_disconnect(m_client);
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (m_running && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    m_running = false;
    m_loop.join();
}

bool TestSubscriber::WaitFor(const std::function<bool(const std::vector<MqttMessage>&)>& test,
                             std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const std::vector<MqttMessage> messages = Messages();
        if (test(messages)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<MqttMessage> TestSubscriber::Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<std::string> TestSubscriber::Payloads(const std::string& topic) const {
    std::vector<std::string> payloads;
    for (const MqttMessage& message : Messages()) {
        if (message.topic == topic) {
            payloads.push_back(message.payload);
        }
    }
    return payloads;
}

bool MakeTestCertificates(const std::string& folder, const std::string& client) {
    const auto shell = [](const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    };
    const std::string& d = folder;
    for (const char* ca : {"ca", "other-ca"}) {
        if (!shell("openssl req -x509 -nodes -newkey rsa:2048 -days 2 -subj /CN=" +
                   std::string(ca) + " -keyout " + d + ca + ".key -out " + d + ca + ".pem")) {
            return false;
        }
    }
    const auto issue = [&](const std::string& name, const std::string& extensions) {
        std::ofstream(d + name + ".ext") << extensions;
        return shell("openssl req -new -nodes -newkey rsa:2048 -days 2 -subj /CN=" + name +
                     " -keyout " + d + name + ".key -out " + d + name + ".csr") &&
               shell("openssl x509 -req -days 2 -in " + d + name + ".csr -CA " + d +
                     "ca.pem -CAkey " + d + "ca.key -CAcreateserial -extfile " + d + name +
                     ".ext -out " + d + name + ".pem");
    };
    return issue("localhost", "subjectAltName=DNS:localhost\n") &&
           issue(client, "extendedKeyUsage=clientAuth\n");
}

}  // namespace vexlo::test
