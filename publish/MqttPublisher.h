// MqttPublisher: the connection to the broker through libmosquitto, on both systems. Every
// message goes to the spool first (PublishSpool): it is on disk from the moment it is given
// until the broker acknowledges it (QoS 1), waits there while the broker cannot be reached,
// survives a restart, and goes in the order given. While the broker is there the spool's
// messages are handed to the library a window at a time.
//
// The library's network work runs in the thread that calls Service, which reads what the
// broker sent and writes what waits, without waiting. The library's own thread would wake for
// every message handed to it (a select() and a read of its wake-up byte each): under Wine,
// where each socket call is a round trip to the wineserver, that was a quarter of a replayed
// message's CPU. The library holds no message of its own across connections: when one ends,
// the client is made anew and the spool sends again what was not acknowledged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "BrokerAddress.h"
#include "PublishFailure.h"
#include "PublishSpool.h"
#include "TlsContext.h"

struct mosquitto;

namespace vexlo {

class MqttPublisher {
public:
    struct Settings {
        BrokerAddress broker;
        std::string clientId;  // also names the spool's file: keep it stable
        std::string user;      // empty: no login
        std::string password;
        std::string caFile;  // empty: the system's CAs (on Windows its ROOT store)
        std::string certFile;
        std::string keyFile;
        std::string spoolDir;    // must exist
        long spoolLimit = 1000;  // messages waiting for the broker; past it the oldest go
        std::string willTopic;   // gets "offline" (retained) from the broker when we vanish
        std::string onlineText = "online";
        std::string offlineText = "offline";
    };

    // Reports on stderr: called from the thread that calls Service.
    using Reporter = std::function<void(const std::string&)>;

    // One message of the subscription. A payload longer than the subscription's bound is cut
    // to one byte past it (size says how long it was), so that a flood costs no memory.
    struct Received {
        std::string topic;
        std::string payload;
        std::size_t size = 0;
    };
    using Receiver = std::function<void(const Received&)>;

    MqttPublisher(Settings settings, Reporter report);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Opens the spool (taking up what an earlier run left there), reads the TLS files and
    // starts connecting; a failure to use the spool or the TLS files is returned.
    PublishOutcome Start();
    // Gives a message to the spool (QoS 1). When the spool's file cannot be written (a full
    // disk) the message is held in memory while the broker is there, and goes all the same;
    // without the broker too it is dropped. Returns false for a dropped message. Dropped ones,
    // and those that pushed the oldest out of a full spool, are counted in TakeDropped; each
    // change of these states is reported once.
    bool Publish(const std::string& topic, const std::string& payload, bool retained);
    // Does the library's network work (reading what the broker sent, writing what waits, the
    // keep-alive) and what its callbacks asked for: reporting changes of the connection,
    // "online" on every connection, connecting again with back-off, handing the spool's
    // messages to the library, taking the acknowledged ones out, and syncing the spool to disk
    // once a second. It never waits. Call it often (every 50 ms; the broker drops a client
    // that says nothing for one and a half keep-alives, 45 s). A failure that ends the command
    // (a refused login or a failed TLS check before the first connection) is returned.
    PublishOutcome Service();
    // Messages pushed out of the full spool and not yet taken (the count lasts across
    // restarts until it is taken).
    long TakeDropped();
    // True while one more message would push the oldest out of the spool.
    bool SpoolFull() const;
    // Empty while the spool's file is written; else why it cannot be ("PATH: No space left
    // on device").
    std::string SpoolTrouble() const { return m_spool.DiskError(); }
    bool Connected() const;
    // Messages given and not yet acknowledged by the broker.
    long Pending() const;
    // Subscribes to one topic (QoS 1) on every connection from now on; what comes is handed to
    // the receiver from Service, in the order it came. Call before Start. Payloads are bounded
    // by maxPayload (see Received); at most kMaxReceivedWaiting wait between two calls of
    // Service, the oldest going first (the topic is retained: the latest is what counts).
    void Subscribe(const std::string& topic, std::size_t maxPayload, Receiver receiver);
    static constexpr std::size_t kMaxReceivedWaiting = 8;
    // Ends the run: lets a connection attempt that is under way end, for up to the bound, if
    // awaitAttempt (a refused login or a failed TLS check is then returned, as Service would),
    // waits up to the bound for the broker to take what the spool holds and publishes
    // "offline"; what the broker did not acknowledge stays in the spool for the next run.
    PublishOutcome Stop(std::chrono::milliseconds bound, bool awaitAttempt = true);

private:
    enum class Failure { None, Unreachable, Login, Tls };
    // The library's callbacks (mosquitto.h is kept out of this header).
    struct Callbacks;
    friend struct Callbacks;

    bool MakeTlsContext(std::string* error);
    // Keeps the TLS library's reason for the attempt running, when none is kept yet (called
    // from the library's callbacks). An empty reason is none.
    void NoteTlsReason(const std::string& reason);
    bool CreateClient(std::string* error);
    // Ends the client; what was in flight goes back to the spool.
    void DestroyClient();
    // The library's network work, in this thread and without waiting: every packet the
    // socket holds is read (the callbacks run here), every one queued is written.
    void Pump();
    void Connect();
    // Ends an attempt that took too long: a failure like any other.
    void GiveUpConnecting();
    // Hands the spool's next messages to the library while fewer than a window are in flight.
    void Feed();
    // Gives a message to the library directly, outside the spool: its message id, or a
    // negative value when it could not be given now, or never (the message itself is at fault).
    int SendNow(const std::string& topic, const std::string& payload, bool retained);
    void TakeAcknowledgements();
    void ReportState(const std::string& text);
    void SyncSpool();
    // Reports the spool's file failing or being written again, once each change.
    void NoteSpoolState();

    Settings m_settings;
    Reporter m_report;
    mosquitto* m_client = nullptr;
    bool m_attempted = false;  // m_client had its connect attempt: the next takes a new one
    TlsContext m_tls;          // the CA, the certificate and the key, read once
    PublishSpool m_spool;
    std::unordered_map<int, std::uint64_t> m_inFlight;  // library message id -> spool number

    // Guards what the library's callbacks set. They run inside Pump, in the thread that calls
    // Service, so the lock is never contended; it keeps the callbacks' state apart all the same.
    mutable std::mutex m_mutex;
    bool m_connected = false;
    bool m_justConnected = false;
    bool m_connectDone = true;  // no connect attempt is running
    Failure m_failure = Failure::None;
    std::string m_failureText;
    std::string m_tlsText;          // the TLS library's reason for the attempt running
    bool m_connectionLost = false;  // the client is to be made anew before it connects again
    std::vector<int> m_delivered;   // message ids the broker acknowledged, not yet taken

    bool m_everConnected = false;
    std::string m_lastReported;
    std::chrono::steady_clock::time_point m_nextConnect{};
    std::chrono::steady_clock::time_point m_connectStarted{};
    std::chrono::seconds m_backOff{1};
    std::chrono::steady_clock::time_point m_lastSync{};
    bool m_spoolFailing = false;
    long m_droppingCount = 0;  // messages dropped in a row, not yet reported as such

    // The subscription (none while the topic is empty).
    std::string m_subscribeTopic;
    std::size_t m_maxReceived = 0;
    Receiver m_receiver;
    std::vector<Received> m_received;  // guarded by m_mutex
    void DeliverReceived();
};

}  // namespace vexlo
