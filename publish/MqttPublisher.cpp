#include "MqttPublisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace vexlo {

namespace {

constexpr std::chrono::seconds kMaxBackOff{30};
// Messages handed to the library and not yet acknowledged, at most: enough to keep a replay
// going between two calls of Service (50 ms apart), few enough that the library's lists stay
// short.
constexpr int kWindow = 2000;
// What SendNow returns for a message it did not give.
constexpr int kNotSent = -1;
constexpr int kRefused = -2;
constexpr std::chrono::seconds kSyncPeriod{1};
constexpr int kKeepAliveSeconds = 30;
// An attempt that has neither connected nor failed by then has failed: a host that drops the
// packets, or (on Windows) a refused connection, which the library's select() does not see.
constexpr std::chrono::seconds kConnectTimeout{10};
constexpr int kQos = 1;
// The library would connect again by itself after this long; the client is always ended
// before, since a new connection must start from the spool, not from the library's queue.
constexpr unsigned kLibraryReconnectSeconds = 3600;
// MQTT 3.1.1 CONNACK return codes.
constexpr int kConnackBadLogin = 4;
constexpr int kConnackNotAuthorized = 5;

std::once_flag g_libraryReady;

}  // namespace

struct MqttPublisher::Callbacks {
    static MqttPublisher* Self(void* context) { return static_cast<MqttPublisher*>(context); }

    static void Connected(mosquitto*, void* context, int code) {
        MqttPublisher* self = Self(context);
        std::lock_guard lock(self->m_mutex);
        self->m_connectDone = true;
        if (code == 0) {
            self->m_connected = true;
            self->m_justConnected = true;
            self->m_failure = Failure::None;
            return;
        }
        self->m_connected = false;
        self->m_failure = code == kConnackBadLogin || code == kConnackNotAuthorized
                              ? Failure::Login
                              : Failure::Unreachable;
        self->m_failureText =
            code == kConnackBadLogin ? "the broker refused the login (bad user name or password)"
            : code == kConnackNotAuthorized ? "the broker refused the login (not authorized)"
                                            : std::string("the broker refused the connection (") +
                                                  mosquitto_connack_string(code) + ")";
    }

    static void Disconnected(mosquitto*, void* context, int code) {
        MqttPublisher* self = Self(context);
        const std::string reason =
            code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code);
        std::lock_guard lock(self->m_mutex);
        const bool wasConnected = self->m_connected;
        self->m_connected = false;
        self->m_connectDone = true;
        if (code == MOSQ_ERR_SUCCESS) {
            return;  // our own disconnect
        }
        if (wasConnected) {
            self->m_connectionLost = true;
            self->m_failure = Failure::Unreachable;
            self->m_failureText = "lost the broker (" + reason + ")";
        } else if (self->m_failure == Failure::Login) {
            // The refused CONNACK said it already; the closed connection adds nothing.
        } else if (!self->m_tlsText.empty() || code == MOSQ_ERR_TLS) {
            self->m_failure = Failure::Tls;
            self->m_failureText =
                "the TLS check of the broker failed (" +
                (self->m_tlsText.empty() ? std::string("no reason given") : self->m_tlsText) + ")";
        } else {
            self->m_failure = Failure::Unreachable;
            self->m_failureText = "cannot reach the broker (" + reason + ")";
        }
        self->m_connectionLost = true;  // either way this client is done
    }

    static void Published(mosquitto*, void* context, int id) {
        MqttPublisher* self = Self(context);
        std::lock_guard lock(self->m_mutex);
        self->m_delivered.push_back(id);
    }

    static void Message(mosquitto*, void* context, const mosquitto_message* message) {
        MqttPublisher* self = Self(context);
        if (message == nullptr || message->topic == nullptr || message->payloadlen < 0) {
            return;
        }
        Received received;
        received.topic = message->topic;
        received.size = static_cast<std::size_t>(message->payloadlen);
        const std::size_t kept = std::min(received.size, self->m_maxReceived + 1);
        received.payload.assign(static_cast<const char*>(message->payload), kept);
        std::lock_guard lock(self->m_mutex);
        if (self->m_received.size() == kMaxReceivedWaiting) {
            self->m_received.erase(self->m_received.begin());
        }
        self->m_received.push_back(std::move(received));
    }

    // The library names a failed handshake only in its log: "OpenSSL Error[0]: error:...".
    static void Log(mosquitto*, void* context, int, const char* text) {
        if (text != nullptr) {
            Self(context)->NoteTlsReason(TlsReasonInLog(text));
        }
    }
};

MqttPublisher::MqttPublisher(Settings settings, Reporter report)
    : m_settings(std::move(settings)), m_report(std::move(report)) {}

MqttPublisher::~MqttPublisher() {
    DestroyClient();
}

PublishOutcome MqttPublisher::Start() {
    std::call_once(g_libraryReady, [] { mosquitto_lib_init(); });
    std::string error;
    if (!m_spool.Open(m_settings.spoolDir, m_settings.clientId, m_settings.spoolLimit, &error)) {
        const char* hint =
            m_spool.InUseElsewhere() ? " (each publisher needs a --topic of its own)" : "";
        return PublishFailure{PublishFailure::Kind::Local, "cannot use the spool: " + error + hint};
    }
    if (m_spool.BytesPassedOver() > 0) {
        const long lost = m_spool.LostToDamage();
        m_report(PublishSpool::FileName(m_settings.spoolDir, m_settings.clientId) +
                 " was damaged: " + std::to_string(m_spool.BytesPassedOver()) +
                 " bytes passed over, " + std::to_string(lost) +
                 (lost == 1 ? " message" : " messages") +
                 " lost (counted in the next \"samples dropped\" event)");
    }
    NoteSpoolState();
    if (m_settings.broker.tls && !MakeTlsContext(&error)) {
        return PublishFailure{PublishFailure::Kind::Tls, error};
    }
    if (!CreateClient(&error)) {
        return PublishFailure{PublishFailure::Kind::Local, error};
    }
    m_nextConnect = std::chrono::steady_clock::now();
    return std::nullopt;
}

// The files are read once, here, so that a missing or unreadable one is said at the start and
// every connection after uses the same.
bool MqttPublisher::MakeTlsContext(std::string* error) {
    return m_tls.Make(
        {m_settings.broker.host, m_settings.caFile, m_settings.certFile, m_settings.keyFile},
        [this](const std::string& reason) { NoteTlsReason(reason); }, error);
}

void MqttPublisher::NoteTlsReason(const std::string& reason) {
    if (reason.empty()) {
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_tlsText.empty()) {
        m_tlsText = reason;  // the first of the attempt: what came after followed from it
    }
}

bool MqttPublisher::CreateClient(std::string* error) {
    // A clean session: what was in flight when a connection ended is sent again from the spool.
    mosquitto* client = mosquitto_new(m_settings.clientId.c_str(), true, this);
    if (client == nullptr) {
        *error = std::string("cannot make the MQTT client (") + std::strerror(errno) + ")";
        return false;
    }
    m_client = client;
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The library may put a whole window on the wire at once.
    mosquitto_int_option(client, MOSQ_OPT_SEND_MAXIMUM, kWindow);
    mosquitto_reconnect_delay_set(client, kLibraryReconnectSeconds, kLibraryReconnectSeconds,
                                  false);
    mosquitto_connect_callback_set(client, &Callbacks::Connected);
    mosquitto_disconnect_callback_set(client, &Callbacks::Disconnected);
    mosquitto_publish_callback_set(client, &Callbacks::Published);
    mosquitto_log_callback_set(client, &Callbacks::Log);
    mosquitto_message_callback_set(client, &Callbacks::Message);
    int rc = mosquitto_will_set(client, m_settings.willTopic.c_str(),
                                static_cast<int>(m_settings.offlineText.size()),
                                m_settings.offlineText.data(), kQos, true);
    if (rc == MOSQ_ERR_SUCCESS && !m_settings.user.empty()) {
        rc =
            mosquitto_username_pw_set(client, m_settings.user.c_str(), m_settings.password.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && m_tls.Made()) {
        rc = m_tls.UseFor(client);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = std::string("cannot set up the MQTT client (") + mosquitto_strerror(rc) + ")";
        DestroyClient();
        return false;
    }
    return true;
}

void MqttPublisher::DestroyClient() {
    if (m_client != nullptr) {
        // Sends DISCONNECT at once when the socket takes it (the library writes in the caller's
        // thread); the broker then keeps the last will to itself.
        mosquitto_disconnect(m_client);
        mosquitto_destroy(m_client);
        m_client = nullptr;
        m_attempted = false;
    }
    // What was in flight is the spool's to hand out again; ids of the old client mean nothing
    // to a new one.
    m_inFlight.clear();
    m_spool.Rewind();
    std::lock_guard lock(m_mutex);
    m_delivered.clear();
    m_connectionLost = false;
    m_connected = false;
}

void MqttPublisher::GiveUpConnecting() {
    std::lock_guard lock(m_mutex);
    m_connectDone = true;
    m_connectionLost = true;
    if (!m_tlsText.empty()) {
        m_failure = Failure::Tls;
        m_failureText = "the TLS check of the broker failed (" + m_tlsText + ")";
    } else {
        m_failure = Failure::Unreachable;
        m_failureText = "cannot reach the broker (no answer within " +
                        std::to_string(kConnectTimeout.count()) + " s)";
    }
}

void MqttPublisher::Connect() {
    {
        std::lock_guard lock(m_mutex);
        m_tlsText.clear();
        m_connectDone = false;
        m_failure = Failure::None;
    }
    m_connectStarted = std::chrono::steady_clock::now();
    // The connection is made without waiting; Pump takes it on from there.
    m_attempted = true;
    const int rc = mosquitto_connect_async(m_client, m_settings.broker.host.c_str(),
                                           m_settings.broker.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        const std::string reason =
            rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
        std::lock_guard lock(m_mutex);
        m_connectDone = true;
        m_connectionLost = true;
        if (rc == MOSQ_ERR_TLS) {
            m_failure = Failure::Tls;
            m_failureText = "the TLS check of the broker failed (" +
                            (m_tlsText.empty() ? NextTlsError() : m_tlsText) + ")";
        } else {
            m_failure = Failure::Unreachable;
            m_failureText = "cannot reach the broker (" + reason + ")";
        }
    }
}

bool MqttPublisher::Publish(const std::string& topic, const std::string& payload, bool retained) {
    std::string error;
    const PublishSpool::Kept kept = m_spool.Append(topic, payload, retained, Connected(), &error);
    NoteSpoolState();
    if (kept == PublishSpool::Kept::Dropped) {
        if (m_droppingCount++ == 0) {
            ReportState(
                "messages are dropped (and counted) while neither the spool nor the "
                "broker can take them: " +
                error);
        }
        return false;
    }
    if (m_droppingCount > 0) {
        ReportState(std::to_string(m_droppingCount) +
                    (m_droppingCount == 1 ? " message was" : " messages were") +
                    " dropped: neither the spool nor the broker could take them");
        m_droppingCount = 0;
    }
    return true;
}

void MqttPublisher::NoteSpoolState() {
    const bool failing = m_spool.DiskFailing();
    if (failing == m_spoolFailing) {
        return;
    }
    m_spoolFailing = failing;
    if (failing) {
        ReportState("cannot write to the spool: " + m_spool.DiskError() +
                    "; messages go to the broker from memory while it is there");
    } else {
        ReportState("the spool is written again");
    }
}

int MqttPublisher::SendNow(const std::string& topic, const std::string& payload, bool retained) {
    int id = 0;
    const int rc = mosquitto_publish(m_client, &id, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), kQos, retained);
    if (rc == MOSQ_ERR_SUCCESS) {
        return id;
    }
    // A message itself at fault would be refused each time; anything else may pass later.
    const bool forEver = rc == MOSQ_ERR_MALFORMED_UTF8 || rc == MOSQ_ERR_INVAL ||
                         rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_OVERSIZE_PACKET;
    if (forEver) {
        ReportState("the MQTT library refused a message on " + topic + " (" +
                    mosquitto_strerror(rc) + "); it is dropped");
        return kRefused;
    }
    // Not connected (any more), or not now: the message waits in the spool (or, for the
    // status, the broker's last will says it).
    if (rc != MOSQ_ERR_NO_CONN && rc != MOSQ_ERR_CONN_LOST) {
        ReportState(std::string("the MQTT library cannot take a message now (") +
                    mosquitto_strerror(rc) + "); trying again");
    }
    return kNotSent;
}

void MqttPublisher::Feed() {
    while (m_inFlight.size() < static_cast<std::size_t>(kWindow)) {
        std::string error;
        const std::optional<PublishSpool::Message> message = m_spool.Peek(&error);
        if (!message) {
            if (!error.empty()) {
                ReportState("cannot read the spool: " + error);
            }
            return;
        }
        const int id = SendNow(message->topic, message->payload, message->retained);
        if (id == kNotSent) {
            return;
        }
        m_spool.Advance();
        if (id == kRefused) {
            // It would be refused again each time and hold up all behind it.
            m_spool.Acknowledge(message->number);
            continue;
        }
        m_inFlight[id] = message->number;
    }
}

void MqttPublisher::TakeAcknowledgements() {
    std::vector<int> delivered;
    {
        std::lock_guard lock(m_mutex);
        delivered.swap(m_delivered);
    }
    for (const int id : delivered) {
        if (const auto sent = m_inFlight.find(id); sent != m_inFlight.end()) {
            m_spool.Acknowledge(sent->second);
            m_inFlight.erase(sent);
        }
    }
}

void MqttPublisher::Pump() {
    if (m_client == nullptr || !m_attempted) {
        return;
    }
    // No wait: select() with a zero timeout, then every packet there is read and every one
    // queued written. A lost connection reaches us through the disconnect callback; a failed
    // TLS handshake through the log callback and the attempt's time-out, as before.
    (void)mosquitto_loop(m_client, 0, 1);
}

PublishOutcome MqttPublisher::Service() {
    Pump();
    const auto now = std::chrono::steady_clock::now();
    bool justConnected = false;
    bool connectDone = false;
    bool connected = false;
    bool connectionLost = false;
    Failure failure = Failure::None;
    std::string failureText;
    {
        std::lock_guard lock(m_mutex);
        justConnected = m_justConnected;
        m_justConnected = false;
        connectDone = m_connectDone;
        connected = m_connected;
        connectionLost = m_connectionLost;
        failure = m_failure;
        failureText = m_failureText;
    }
    TakeAcknowledgements();
    if (!connectDone && now - m_connectStarted >= kConnectTimeout) {
        GiveUpConnecting();
        return Service();
    }
    if (connectionLost) {
        // The library would send what it holds again on the next connection, and so would
        // the spool: a client made anew leaves that to the spool alone.
        DestroyClient();
        connected = false;
    }
    if (m_client == nullptr) {
        if (std::string error; !CreateClient(&error)) {
            ReportState(error + "; trying again");
            return std::nullopt;
        }
    }
    if (justConnected && connected) {
        m_everConnected = true;
        m_backOff = std::chrono::seconds(1);
        ReportState("connected to the broker " + m_settings.broker.Text());
        // Straight to the broker, ahead of what the spool holds: the status is now.
        SendNow(m_settings.willTopic, m_settings.onlineText, true);
        // A clean session forgets the subscription: it is made again on every connection.
        if (!m_subscribeTopic.empty()) {
            const int rc = mosquitto_subscribe(m_client, nullptr, m_subscribeTopic.c_str(), kQos);
            if (rc != MOSQ_ERR_SUCCESS) {
                ReportState("cannot subscribe to " + m_subscribeTopic + " (" +
                            mosquitto_strerror(rc) + ")");
            }
        }
    } else if (!connected && connectDone) {
        if (failure != Failure::None && !failureText.empty()) {
            // Before the first connection a refused login or a failed TLS check is a mistake in
            // the settings, which waiting will not mend.
            if (!m_everConnected && failure == Failure::Login) {
                return PublishFailure{PublishFailure::Kind::Login, failureText};
            }
            if (!m_everConnected && failure == Failure::Tls) {
                return PublishFailure{PublishFailure::Kind::Tls, failureText};
            }
            ReportState(failureText + "; trying again");
            std::lock_guard lock(m_mutex);
            m_failureText.clear();
            m_nextConnect = now + m_backOff;
            m_backOff = std::min(m_backOff * 2, kMaxBackOff);
        } else if (now >= m_nextConnect) {
            if (m_attempted) {
                DestroyClient();  // a client connects once; a new attempt is a new client
                std::string error;
                if (!CreateClient(&error)) {
                    ReportState(error + "; trying again");
                    return std::nullopt;
                }
            }
            Connect();
        }
    }
    if (connected) {
        Feed();
    }
    DeliverReceived();
    if (std::string ignored; !m_spool.Commit(&ignored)) {
        // Reported by NoteSpoolState, once; tried again on the next call.
    }
    if (now - m_lastSync >= kSyncPeriod) {
        SyncSpool();
        m_lastSync = now;
    }
    NoteSpoolState();
    return std::nullopt;
}

void MqttPublisher::Subscribe(const std::string& topic, std::size_t maxPayload, Receiver receiver) {
    m_subscribeTopic = topic;
    m_maxReceived = maxPayload;
    m_receiver = std::move(receiver);
}

void MqttPublisher::DeliverReceived() {
    std::vector<Received> received;
    {
        std::lock_guard lock(m_mutex);
        received.swap(m_received);
    }
    if (m_receiver) {
        for (const Received& message : received) {
            m_receiver(message);
        }
    }
}

void MqttPublisher::SyncSpool() {
    // Once a second at most: what a power cut can take is bounded by the last second. A
    // failure is the spool's state, reported by NoteSpoolState.
    std::string ignored;
    m_spool.Sync(&ignored);
}

void MqttPublisher::ReportState(const std::string& text) {
    if (text != m_lastReported) {
        m_lastReported = text;
        m_report(text);
    }
}

long MqttPublisher::TakeDropped() {
    return m_spool.TakeDropped();
}

bool MqttPublisher::SpoolFull() const {
    return m_spool.Waiting() >= m_settings.spoolLimit;
}

bool MqttPublisher::Connected() const {
    std::lock_guard lock(m_mutex);
    return m_connected;
}

long MqttPublisher::Pending() const {
    return m_spool.Waiting();
}

PublishOutcome MqttPublisher::Stop(std::chrono::milliseconds bound, bool awaitAttempt) {
    if (m_client == nullptr) {
        return std::nullopt;
    }
    constexpr std::chrono::milliseconds kPoll{10};
    const auto settled =
        std::chrono::steady_clock::now() + (awaitAttempt ? bound : std::chrono::milliseconds(0));
    for (;;) {
        Pump();
        {
            std::lock_guard lock(m_mutex);
            if (m_connectDone || std::chrono::steady_clock::now() >= settled) {
                break;
            }
        }
        std::this_thread::sleep_for(kPoll);
    }
    {
        // A check of the broker's certificate that failed decides the attempt, even when the
        // library has not yet said that it ended.
        std::lock_guard lock(m_mutex);
        if (!m_connectDone && !m_tlsText.empty()) {
            m_connectStarted = std::chrono::steady_clock::time_point{};
        }
    }
    if (PublishOutcome failure = Service()) {
        return failure;
    }
    if (Connected()) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (Pending() > 0 && Connected() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kPoll);
            Service();  // a failure to connect again cannot end more than this already does
        }
        if (const int id = SendNow(m_settings.willTopic, m_settings.offlineText, true); id >= 0) {
            const auto acknowledged = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            for (bool done = false; !done && std::chrono::steady_clock::now() < acknowledged;) {
                Pump();
                {
                    std::lock_guard lock(m_mutex);
                    for (const int delivered : m_delivered) {
                        done = done || delivered == id;
                    }
                }
                if (!done) {
                    std::this_thread::sleep_for(kPoll);
                }
            }
        }
    }
    // Otherwise the broker's last will has said "offline" already.
    TakeAcknowledgements();
    if (m_client != nullptr) {
        mosquitto_disconnect(m_client);
    }
    // With everything acknowledged the file keeps its head alone.
    std::string ignored;
    m_spool.Commit(&ignored, true);
    SyncSpool();
    NoteSpoolState();
    if (const long held = m_spool.Held(); held > 0) {
        ReportState(std::to_string(held) + (held == 1 ? " message" : " messages") +
                    " could be neither written to the spool nor sent: " + m_spool.DiskError());
    }
    return std::nullopt;
}

}  // namespace vexlo
