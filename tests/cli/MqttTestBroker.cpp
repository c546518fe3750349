#include "MqttTestBroker.h"

#include <MQTTAsync.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
            << "max_queued_messages 100000\n"
            << "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n";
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
    : m_filter(std::move(filter)) {
    MQTTAsync client = nullptr;
    const std::string uri = "tcp://127.0.0.1:" + std::to_string(port);
    MQTTAsync_create(&client, uri.c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    m_client = client;
    MQTTAsync_setCallbacks(
        client, this, nullptr,
        [](void* self, char* topic, int length, MQTTAsync_message* message) {
            return OnMessage(self, topic, length, message);
        },
        nullptr);
}

TestSubscriber::~TestSubscriber() {
    Disconnect();
    MQTTAsync client = static_cast<MQTTAsync>(m_client);
    MQTTAsync_destroy(&client);
}

int TestSubscriber::OnMessage(void* context, char* topic, int topicLength, void* data) {
    auto* self = static_cast<TestSubscriber*>(context);
    auto* message = static_cast<MQTTAsync_message*>(data);
    MqttMessage kept;
    kept.topic = topicLength > 0 ? std::string(topic, topicLength) : std::string(topic);
    kept.payload.assign(static_cast<const char*>(message->payload), message->payloadlen);
    kept.retained = message->retained != 0;
    {
        std::lock_guard lock(self->m_mutex);
        self->m_messages.push_back(std::move(kept));
    }
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    return 1;
}

bool TestSubscriber::Connect(std::chrono::milliseconds bound) {
    MQTTAsync client = static_cast<MQTTAsync>(m_client);
    struct Outcome {
        std::mutex mutex;
        int state = 0;  // 0 waiting, 1 done, -1 failed
    } connected, subscribed;
    const auto wait = [&](Outcome& outcome) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(outcome.mutex);
                if (outcome.state != 0) {
                    return outcome.state == 1;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    static void (*const done)(void*, MQTTAsync_successData*) = [](void* c, MQTTAsync_successData*) {
        std::lock_guard lock(static_cast<Outcome*>(c)->mutex);
        static_cast<Outcome*>(c)->state = 1;
    };
    static void (*const failed)(void*, MQTTAsync_failureData*) = [](void* c,
                                                                    MQTTAsync_failureData*) {
        std::lock_guard lock(static_cast<Outcome*>(c)->mutex);
        static_cast<Outcome*>(c)->state = -1;
    };
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.cleansession = 0;
    options.onSuccess = done;
    options.onFailure = failed;
    options.context = &connected;
    if (MQTTAsync_connect(client, &options) != MQTTASYNC_SUCCESS || !wait(connected)) {
        return false;
    }
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    response.onSuccess = done;
    response.onFailure = failed;
    response.context = &subscribed;
    return MQTTAsync_subscribe(client, m_filter.c_str(), 1, &response) == MQTTASYNC_SUCCESS &&
           wait(subscribed);
}

void TestSubscriber::Disconnect() {
    MQTTAsync client = static_cast<MQTTAsync>(m_client);
    if (MQTTAsync_isConnected(client)) {
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.timeout = 1000;
        MQTTAsync_disconnect(client, &options);
        for (int i = 0; i < 100 && MQTTAsync_isConnected(client); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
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

}  // namespace vexlo::test
