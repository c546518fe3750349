// MqttPublisher: the connection to the broker through the Eclipse Paho C client (MQTTAsync),
// whose file persistence is the spool: every message is on disk from the moment it is given
// until the broker acknowledges it (QoS 1), is buffered there while the broker cannot be
// reached, survives a restart, and goes in the order given. SpoolSync makes it durable.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "BrokerAddress.h"
#include "CliError.h"
#include "SpoolSync.h"

namespace vexlo {

class MqttPublisher {
public:
    struct Settings {
        BrokerAddress broker;
        std::string clientId;  // also names the spool's subfolder: keep it stable
        std::string user;      // empty: no login
        std::string password;
        std::string caFile;  // empty: the system's CAs
        std::string certFile;
        std::string keyFile;
        std::string spoolDir;    // must exist
        long spoolLimit = 1000;  // messages waiting for the broker; past it the oldest go
        std::string willTopic;   // gets "offline" (retained) from the broker when we vanish
        std::string onlineText = "online";
        std::string offlineText = "offline";
    };

    // Reports on stderr: called from the thread that calls Service (never from the library's).
    using Reporter = std::function<void(const std::string&)>;

    MqttPublisher(Settings settings, Reporter report);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Creates the client (taking up what the spool holds from an earlier run) and starts
    // connecting; a failure to use the spool is returned.
    CliOutcome Start();
    // Gives a message to the spool (QoS 1). Returns false when the library refused it (the
    // reason is reported). A message that pushed the oldest one out of a full spool is counted
    // in TakeDropped.
    bool Publish(const std::string& topic, const std::string& payload, bool retained);
    // Runs what the library's callbacks asked for: reporting changes of the connection,
    // "online" on every connection, connecting again with back-off, and syncing the spool to
    // disk once a second. Call it often (every 50 ms). A failure that ends the command (a
    // refused login or a failed TLS check before the first connection) is returned.
    CliOutcome Service();
    // Messages pushed out of the full spool since the last call.
    long TakeDropped();
    bool Connected() const;
    // Messages given and not yet acknowledged, as the library counts them.
    long Pending() const;
    // Ends the run: lets a connection attempt that is under way end (a refused login or a
    // failed TLS check is then returned, as Service would), publishes "offline" and waits up to
    // the bound for what is in flight to be acknowledged; what is not stays in the spool for
    // the next run.
    CliOutcome Stop(std::chrono::milliseconds bound);

private:
    enum class Failure { None, Unreachable, Login, Tls };
    // The library's callbacks (MQTTAsync.h is kept out of this header).
    struct Callbacks;
    friend struct Callbacks;

    void Connect();
    void ReportState(const std::string& text);
    void SyncSpool();

    Settings m_settings;
    Reporter m_report;
    void* m_client = nullptr;  // MQTTAsync
    SpoolSync m_spoolSync;

    mutable std::mutex m_mutex;  // guards what the library's thread sets
    bool m_connected = false;
    bool m_justConnected = false;
    bool m_connectDone = true;  // no connect attempt is running
    Failure m_failure = Failure::None;
    std::string m_failureText;
    std::string m_tlsText;  // the TLS library's reason for the attempt running
    long m_pending = 0;
    long m_dropped = 0;

    bool m_everConnected = false;
    std::string m_lastReported;
    std::chrono::steady_clock::time_point m_nextConnect{};
    std::chrono::seconds m_backOff{1};
    bool m_unsynced = false;
    std::chrono::steady_clock::time_point m_lastSync{};
};

}  // namespace vexlo
