// Helpers of the fleet suites: vehicles made directly on the broker as retained messages
// (libmosquitto, QoS 1, each acknowledged), and vexlo run on a pseudo-terminal for --watch.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

namespace vexlo::test {

// A publisher of retained messages that waits for the broker to acknowledge them.
class RetainedWriter {
public:
    explicit RetainedWriter(int port, const std::string& user = {},
                            const std::string& password = {});
    ~RetainedWriter();
    RetainedWriter(const RetainedWriter&) = delete;
    RetainedWriter& operator=(const RetainedWriter&) = delete;

    bool Connected() const { return m_connected; }
    // Sends one message (retained unless said otherwise); false when the library refuses it.
    bool Publish(const std::string& topic, const std::string& payload, bool retained = true);
    // Waits until the broker has acknowledged everything sent; false at the bound.
    bool Flush(std::chrono::milliseconds bound = std::chrono::seconds(60));

private:
    mosquitto* m_client = nullptr;
    bool m_connected = false;
    std::atomic<long> m_sent{0};
    std::atomic<long> m_acknowledged{0};  // written by the library's thread
};

// The retained messages of one vehicle as vexlo publish leaves them: online, the controller
// online, an identification, thirty settings, a last sample and its entry in the fleet's index.
struct VehicleSpec {
    std::string name;
    std::string status = "online";
    std::string controller = "online";
    int thumpTimeout = 3000;  // the one setting the tests make differ
    double vin = 13.81;
    // The entry in the fleet's index that publish writes; false for an older publisher's.
    bool indexed = true;
};
std::vector<std::pair<std::string, std::string>> VehicleMessages(const std::string& root,
                                                                 const VehicleSpec& vehicle);

// A TCP proxy on loopback between a client and the broker, for a link that stalls: what the
// broker sends passes until `passBytes` have gone, then nothing for `stall` (the broker's
// buffers fill, and it drops what its queue cannot hold), then everything again. Each
// connection stalls once. The client's side always passes.
class StallingProxy {
public:
    StallingProxy(int brokerPort, std::size_t passBytes, std::chrono::milliseconds stall);
    ~StallingProxy();  // closes every connection and joins its thread
    StallingProxy(const StallingProxy&) = delete;
    StallingProxy& operator=(const StallingProxy&) = delete;
    int Port() const { return m_port; }

private:
    void Run();
    void Relay(int client);

    int m_brokerPort;
    std::size_t m_passBytes;
    std::chrono::milliseconds m_stall;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// vexlo on a pseudo-terminal of the size given, as a user runs it in a terminal window.
class PtyProcess {
public:
    PtyProcess(const std::vector<std::string>& args, int columns, int rows);
    ~PtyProcess();  // kills a child that still runs
    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Reads what the terminal shows until the test holds for what came so far; false at the
    // bound.
    bool WaitForOutput(const std::function<bool(const std::string&)>& test,
                       std::chrono::milliseconds bound = std::chrono::seconds(30));
    void Type(const std::string& keys);
    // Waits for the end; the exit status, or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds bound = std::chrono::seconds(30));
    const std::string& Output() const { return m_output; }
    // The terminal's local modes now (ICANON, ECHO, ...).
    unsigned LocalModes() const;

private:
    void Pump(std::chrono::milliseconds wait);

    pid_t m_pid = -1;
    int m_master = -1;
    std::string m_output;
};

}  // namespace vexlo::test
