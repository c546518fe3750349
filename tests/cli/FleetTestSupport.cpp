/*
 * Gives the fleet tests their surroundings: vehicle messages for a broker, the command-line
 * program on a pseudo-terminal, and a proxy that holds back the broker's bytes. VehicleMessages
 * makes topic and payload pairs for RetainedWriter::Publish, and Flush then waits until the count
 * kept by the library's thread reaches the count sent. PtyProcess has no thread: output is
 * collected only while WaitForOutput or Wait runs. StallingProxy serves one connection at a time
 * on its own thread until its destructor sets the stop flag.
 */
#include "FleetTestSupport.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "FleetIndex.h"
#include "ParamLookup.h"

namespace vexlo::test {

namespace {

using namespace std::chrono_literals;

// The library must be initialised before any client is made, and its init call is not thread-safe;
// the once flag lets several writers share one call.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

RetainedWriter::RetainedWriter(int port, const std::string& user, const std::string& password) {
    InitLibrary();
    m_client = mosquitto_new(nullptr, true, this);
    // Runs on the library's network thread. At QoS 1 it is called when the broker's
    // acknowledgement arrives, not when the message is written to the socket, and that is what
    // Flush relies on.
    mosquitto_publish_callback_set(m_client, [](mosquitto*, void* self, int) {
        static_cast<RetainedWriter*>(self)->m_acknowledged.fetch_add(1);
    });
    // Many messages in flight at once: filling a broker with ten thousand vehicles takes
    // seconds, not minutes.
    mosquitto_max_inflight_messages_set(m_client, 1000);
    if (!user.empty()) {
        mosquitto_username_pw_set(m_client, user.c_str(), password.c_str());
    }
    // True means that the connection was opened and the network thread runs. The broker's answer
    // to the login is handled later, on that thread.
    m_connected = mosquitto_connect(m_client, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS &&
                  mosquitto_loop_start(m_client) == MOSQ_ERR_SUCCESS;
}

RetainedWriter::~RetainedWriter() {
    if (m_connected) {
        // The order matters: without force, loop_stop waits for the network thread, which ends
        // only after the disconnect. The client may be destroyed only then, because the callback
        // uses both it and this object.
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false);
    }
    mosquitto_destroy(m_client);
}

bool RetainedWriter::Publish(const std::string& topic, const std::string& payload, bool retained) {
    const int rc = mosquitto_publish(m_client, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), 1, retained);
    // A refused message is not counted, or Flush would wait for an acknowledgement that cannot
    // come.
    if (rc != MOSQ_ERR_SUCCESS) {
        return false;
    }
    // The acknowledgement can arrive before this line runs, so m_acknowledged may briefly be the
    // larger count. Flush therefore compares with less-than, not for inequality.
    m_sent.fetch_add(1);
    return true;
}

bool RetainedWriter::Flush(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (m_acknowledged.load() < m_sent.load()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> VehicleMessages(const std::string& root,
                                                                 const VehicleSpec& vehicle) {
    using Json = nlohmann::json;
    const std::string prefix = root + "/" + vehicle.name + "/";
    // The limits of the readings as a controller holds them; the rest need not be real.
    const std::map<std::string, std::string> limits = {
        {"Max. allowed VIN voltage", "29.86"}, {"Min. VIN voltage while all rails ON", "7.02"},
        {"Max. limit for 5V", "5.50"},         {"Min. limit for 5V", "4.50"},
        {"Max. limit for 3.3V", "3.60"},       {"Min. limit for 3.3V", "3.00"}};
    Json settings = Json::array();
    for (int row : ListedRowIndexes()) {
        const std::string name = ParamName(row);
        std::string value = limits.count(name) ? limits.at(name) : "1";
        // The timeout comes from the spec, so two vehicles with different values differ in exactly
        // this setting.
        if (name == "THUMP Timeout") {
            value = std::to_string(vehicle.thumpTimeout);
        }
        settings.push_back({{"name", name}, {"value", value}, {"unit", "-"}});
    }
    char vin[16];
    std::snprintf(vin, sizeof vin, "%.2f", vehicle.vin);
    std::vector<std::pair<std::string, std::string>> messages = {
        {prefix + "status", vehicle.status},
        {prefix + "controller", vehicle.controller},
        {prefix + "identification",
         R"({"identification": "VexloSim v1.0.0", "port": "/dev/ttyUSB0", "time": )"
         R"("2024-05-01T12:00:00.000+02:00"})"},
        {prefix + "settings", settings.dump()},
        {prefix + "last", std::string(R"({"time": "2024-05-01T12:00:00.000+02:00", "vin": )") +
                              vin + R"(, "ign": 13.69, "rail_5v": 5.0, "rail_3v3": 3.3})"},
    };
    // The index topic is made from the prefix without its closing slash. The result is
    // dereferenced unchecked, so root and name must not be empty: FleetIndexTopic gives no topic
    // for such a prefix.
    if (vehicle.indexed) {
        messages.emplace_back(*FleetIndexTopic(root + "/" + vehicle.name),
                              std::string(kFleetIndexPayload));
    }
    return messages;
}

PtyProcess::PtyProcess(const std::vector<std::string>& args, int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    std::vector<std::string> argv = {VEXLO_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // The child gets the new terminal as its standard streams, already at the wanted size. The
    // parent gets the child's pid and the master end; on failure m_pid is -1 and Started() is
    // false.
    m_pid = forkpty(&m_master, nullptr, nullptr, &size);
    if (m_pid == 0) {
        std::vector<char*> pointers;
        for (std::string& arg : argv) {
            pointers.push_back(arg.data());
        }
        pointers.push_back(nullptr);
        execv(pointers[0], pointers.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process; Wait then reports 127.
        _exit(127);
    }
}

PtyProcess::~PtyProcess() {
    // The guard is vital: kill with pid -1 would signal every process the user may signal. Wait
    // leaves -1 here once it has collected the child.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0) {
        close(m_master);
    }
}

// Does at most one read. poll also wakes for a hang-up, where read may fail; nothing is appended
// then.
void PtyProcess::Pump(std::chrono::milliseconds wait) {
    pollfd input{m_master, POLLIN, 0};
    if (poll(&input, 1, static_cast<int>(wait.count())) <= 0) {
        return;
    }
    char buffer[65536];
    const ssize_t count = read(m_master, buffer, sizeof buffer);
    if (count > 0) {
        m_output.append(buffer, static_cast<std::size_t>(count));
    }
}

// The test sees everything since the start, so text from an earlier screen can satisfy it at once.
bool PtyProcess::WaitForOutput(const std::function<bool(const std::string&)>& test,
                               std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!test(m_output)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        Pump(50ms);
    }
    return true;
}

void PtyProcess::Type(const std::string& keys) {
    (void)!write(m_master, keys.data(), keys.size());
}

int PtyProcess::Wait(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        // Reading goes on while waiting, since a child blocked on a full terminal buffer would not
        // end.
        Pump(20ms);
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // Fetches output written between the last read and the exit.
            Pump(50ms);
            // A signal is reported as a shell does it: SIGINT, number 2, gives 130.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return -1;
}

unsigned PtyProcess::LocalModes() const {
    termios modes{};
    tcgetattr(m_master, &modes);
    return modes.c_lflag;
}

StallingProxy::StallingProxy(int brokerPort, std::size_t passBytes, std::chrono::milliseconds stall)
    : m_brokerPort(brokerPort), m_passBytes(passBytes), m_stall(stall) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so the kernel picks a free one and getsockname tells which. If a
    // step fails, Port() stays 0 and no thread starts.
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(m_listener, 4) == 0 &&
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
}

StallingProxy::~StallingProxy() {
    // Both loops poll for at most 50 ms before looking at the flag again. The listener is closed
    // after the join because Run still uses it.
    m_stop.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    close(m_listener);
}

void StallingProxy::Run() {
    while (!m_stop.load()) {
        pollfd listener{m_listener, POLLIN, 0};
        if (poll(&listener, 1, 50) == 1) {
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                Relay(client);
                close(client);
            }
        }
    }
}

void StallingProxy::Relay(int client) {
    const int broker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small window towards the broker, so that a stall fills its buffers soon.
    const int window = 4096;
    setsockopt(broker, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_brokerPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(broker, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(broker);
        return;
    }
    std::size_t passed = 0;
    std::optional<std::chrono::steady_clock::time_point> stallEnd;
    char buffer[4096];
    while (!m_stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        // Set once per connection and not cleared, so a second stall cannot begin.
        if (!stallEnd && passed >= m_passBytes) {
            stallEnd = now + m_stall;
        }
        const bool stalled = stallEnd && now < *stallEnd;
        pollfd fds[2] = {{client, POLLIN, 0},
                         {broker, static_cast<short>(stalled ? 0 : POLLIN), 0}};
        if (poll(fds, 2, 50) <= 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0 || write(broker, buffer, static_cast<std::size_t>(n)) != n) {
                break;
            }
        }
        if (fds[1].revents != 0) {
            // Never more than what is left before the stall, so that it starts where it should.
            const std::size_t want =
                !stallEnd ? std::min(sizeof buffer, m_passBytes - passed) : sizeof buffer;
            // With m_passBytes at 10000, full reads take 4096, 4096 and then 1808 bytes. The
            // subtraction cannot wrap: while stallEnd is empty, passed is below m_passBytes.
            const ssize_t n = read(broker, buffer, std::max<std::size_t>(want, 1));
            if (n <= 0 || write(client, buffer, static_cast<std::size_t>(n)) != n) {
                break;
            }
            passed += static_cast<std::size_t>(n);
        }
    }
    close(broker);
}

}  // namespace vexlo::test
