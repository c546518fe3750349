#include "MqttPublisher.h"

#include <MQTTAsync.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

namespace vexlo {

namespace {

constexpr std::chrono::seconds kMaxBackOff{30};
// Messages handed to the library and not yet acknowledged, at most: enough to keep a replay
// going between two calls of Service, few enough that the library's lists stay short.
constexpr std::size_t kWindow = 2000;
// The library may put all of them on the wire at once: it sends a message held back by its own
// in-flight limit only when its sending thread wakes for another reason (a tenth of a second
// later), which would pace a replay to a few hundred messages a second.
constexpr int kMaxInflight = static_cast<int>(kWindow);
// What SendNow returns for a message it did not give.
constexpr int kNotSent = -1;
constexpr int kRefused = -2;
constexpr std::chrono::seconds kSyncPeriod{1};
constexpr int kKeepAliveSeconds = 30;
constexpr int kQos = 1;
// MQTT 3.1.1 CONNACK return codes.
constexpr int kConnackBadLogin = 4;
constexpr int kConnackNotAuthorized = 5;

// The client library reports how a TLS handshake went only in its trace; the one publisher of
// the process reads it while it connects.
std::atomic<MqttPublisher*> g_traced{nullptr};

MQTTAsync Handle(void* client) {
    return static_cast<MQTTAsync>(client);
}

}  // namespace

struct MqttPublisher::Callbacks {
    static void ConnectSuccess(void* context, MQTTAsync_successData*) {
        auto* self = static_cast<MqttPublisher*>(context);
        std::lock_guard lock(self->m_mutex);
        self->m_connected = true;
        self->m_justConnected = true;
        self->m_connectDone = true;
        self->m_failure = Failure::None;
    }

    static void ConnectFailure(void* context, MQTTAsync_failureData* data) {
        auto* self = static_cast<MqttPublisher*>(context);
        std::lock_guard lock(self->m_mutex);
        self->m_connectDone = true;
        self->m_connected = false;
        const int code = data != nullptr ? data->code : MQTTASYNC_FAILURE;
        if (code == kConnackBadLogin) {
            self->m_failure = Failure::Login;
            self->m_failureText = "the broker refused the login (bad user name or password)";
        } else if (code == kConnackNotAuthorized) {
            self->m_failure = Failure::Login;
            self->m_failureText = "the broker refused the login (not authorized)";
        } else if (!self->m_tlsText.empty()) {
            self->m_failure = Failure::Tls;
            self->m_failureText = "the TLS check of the broker failed (" + self->m_tlsText + ")";
        } else {
            self->m_failure = Failure::Unreachable;
            const std::string detail =
                data != nullptr && data->message != nullptr ? data->message : "no answer";
            self->m_failureText = "cannot reach the broker (" + detail + ")";
        }
    }

    static void ConnectionLost(void* context, char* cause) {
        auto* self = static_cast<MqttPublisher*>(context);
        std::lock_guard lock(self->m_mutex);
        self->m_connected = false;
        self->m_connectionLost = true;
        self->m_failure = Failure::Unreachable;
        self->m_failureText = std::string("lost the broker") +
                              (cause != nullptr ? std::string(" (") + cause + ")" : "");
    }

    // Nothing is subscribed; a message that arrives anyway is dropped unread.
    static int MessageArrived(void*, char* topic, int, MQTTAsync_message* message) {
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        return 1;
    }

    static void Delivered(void* context, MQTTAsync_token token) {
        auto* self = static_cast<MqttPublisher*>(context);
        std::lock_guard lock(self->m_mutex);
        self->m_delivered.push_back(token);
    }

    // "SSL alert write:fatal:unknown CA": this side refused the broker's certificate;
    // "SSL alert read:fatal:...": the broker refused this side (its certificate, say);
    // "SSL certificate verification: X509_V_OK" followed by a failed connection: the
    // certificate is good but does not name the host (the library checks that afterwards).
    static void Trace(MQTTASYNC_TRACE_LEVELS, char* text) {
        MqttPublisher* self = g_traced.load();
        if (self == nullptr || text == nullptr) {
            return;
        }
        // The text begins with the date and time.
        std::string_view line(text);
        if (const std::size_t ssl = line.find("SSL "); ssl != std::string_view::npos) {
            line.remove_prefix(ssl);
        } else {
            return;
        }
        constexpr std::string_view kRefused = "SSL alert write:fatal:";
        constexpr std::string_view kRefusedUs = "SSL alert read:fatal:";
        constexpr std::string_view kVerified = "SSL certificate verification: X509_V_OK";
        std::lock_guard lock(self->m_mutex);
        if (line.substr(0, kRefused.size()) == kRefused) {
            self->m_tlsText = std::string(line.substr(kRefused.size()));
            if (self->m_tlsText == "unknown CA") {
                self->m_tlsText =
                    "certificate verify failed: the broker's certificate is not "
                    "from a known CA";
            }
        } else if (line.substr(0, kRefusedUs.size()) == kRefusedUs) {
            self->m_tlsText =
                "the broker refused this side: " + std::string(line.substr(kRefusedUs.size()));
        } else if (line == kVerified && self->m_tlsText.empty()) {
            self->m_tlsText =
                "the broker's certificate does not name the host " + self->m_settings.broker.host;
        }
    }

    // The TLS library's reasons, one line each: "THREAD:error:CODE:LIBRARY:FUNCTION:REASON:
    // FILE:LINE:". The trace names the cause first; this is for what it does not name.
    static int TlsError(const char* text, size_t length, void* context) {
        auto* self = static_cast<MqttPublisher*>(context);
        std::vector<std::string> fields(1);
        for (std::size_t i = 0; i < length; ++i) {
            if (text[i] == ':') {
                fields.emplace_back();
            } else if (text[i] != '\n' && text[i] != '\r') {
                fields.back() += text[i];
            }
        }
        constexpr std::size_t kReasonField = 5;
        std::lock_guard lock(self->m_mutex);
        if (self->m_tlsText.empty() && fields.size() > kReasonField &&
            !fields[kReasonField].empty()) {
            self->m_tlsText = fields[kReasonField];
        }
        return 0;
    }
};

MqttPublisher::MqttPublisher(Settings settings, Reporter report)
    : m_settings(std::move(settings)), m_report(std::move(report)) {}

MqttPublisher::~MqttPublisher() {
    MqttPublisher* self = this;
    g_traced.compare_exchange_strong(self, nullptr);
    DestroyClient();
}

CliOutcome MqttPublisher::Start() {
    std::string error;
    if (!m_spool.Open(m_settings.spoolDir, m_settings.clientId, m_settings.spoolLimit, &error)) {
        const char* hint =
            m_spool.InUseElsewhere() ? " (each publisher needs a --topic of its own)" : "";
        return CliError{kExitFailure, "cannot use the spool: " + error + hint};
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
    if (!CreateClient(&error)) {
        return CliError{kExitFailure, error};
    }
    m_nextConnect = std::chrono::steady_clock::now();
    return std::nullopt;
}

bool MqttPublisher::CreateClient(std::string* error) {
    // The library keeps nothing of its own on disk: what it holds is in the spool too.
    MQTTAsync client = nullptr;
    const int rc =
        MQTTAsync_create(&client, m_settings.broker.LibraryUri().c_str(),
                         m_settings.clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    if (rc != MQTTASYNC_SUCCESS) {
        *error = std::string("cannot make the MQTT client (") + MQTTAsync_strerror(rc) + ")";
        return false;
    }
    m_client = client;
    MQTTAsync_setCallbacks(client, this, &Callbacks::ConnectionLost, &Callbacks::MessageArrived,
                           &Callbacks::Delivered);
    return true;
}

void MqttPublisher::DestroyClient() {
    if (m_client != nullptr) {
        MQTTAsync client = Handle(m_client);
        MQTTAsync_destroy(&client);
        m_client = nullptr;
    }
    // What was in flight is the spool's to hand out again; tokens of the old client mean
    // nothing to a new one.
    m_inFlight.clear();
    m_spool.Rewind();
    std::lock_guard lock(m_mutex);
    m_delivered.clear();
    m_connectionLost = false;
}

void MqttPublisher::Connect() {
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.keepAliveInterval = kKeepAliveSeconds;
    // Each connection starts afresh: what was in flight when the last one ended is sent again
    // from the spool.
    options.cleansession = 1;
    options.maxInflight = kMaxInflight;
    options.onSuccess = &Callbacks::ConnectSuccess;
    options.onFailure = &Callbacks::ConnectFailure;
    options.context = this;
    options.connectTimeout = 10;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = m_settings.willTopic.c_str();
    will.message = m_settings.offlineText.c_str();
    will.retained = 1;
    will.qos = kQos;
    options.will = &will;
    if (!m_settings.user.empty()) {
        options.username = m_settings.user.c_str();
        options.password = m_settings.password.c_str();
    }
    MQTTAsync_SSLOptions tls = MQTTAsync_SSLOptions_initializer;
    if (m_settings.broker.tls) {
        tls.enableServerCertAuth = 1;
        tls.verify = 1;  // the host name must be the certificate's
        tls.trustStore = m_settings.caFile.empty() ? nullptr : m_settings.caFile.c_str();
        tls.keyStore = m_settings.certFile.empty() ? nullptr : m_settings.certFile.c_str();
        tls.privateKey = m_settings.keyFile.empty() ? nullptr : m_settings.keyFile.c_str();
        tls.ssl_error_cb = &Callbacks::TlsError;
        tls.ssl_error_context = this;
        options.ssl = &tls;
    }
    {
        std::lock_guard lock(m_mutex);
        m_tlsText.clear();
        m_connectDone = false;
    }
    if (m_settings.broker.tls) {
        g_traced = this;
        MQTTAsync_setTraceCallback(&Callbacks::Trace);
        MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_PROTOCOL);
    }
    const int rc = MQTTAsync_connect(Handle(m_client), &options);
    if (rc != MQTTASYNC_SUCCESS) {
        std::lock_guard lock(m_mutex);
        m_connectDone = true;
        m_failure = Failure::Unreachable;
        m_failureText = std::string("cannot reach the broker (") + MQTTAsync_strerror(rc) + ")";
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
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = kQos;
    message.retained = retained ? 1 : 0;
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    const int rc = MQTTAsync_sendMessage(Handle(m_client), topic.c_str(), &message, &response);
    if (rc == MQTTASYNC_SUCCESS) {
        return response.token;
    }
    // A message itself at fault would be refused each time; anything else may pass later.
    const bool forEver = rc == MQTTASYNC_BAD_UTF8_STRING || rc == MQTTASYNC_NULL_PARAMETER ||
                         rc == MQTTASYNC_BAD_QOS || rc == MQTTASYNC_TOPICNAME_TRUNCATED;
    if (forEver) {
        ReportState(std::string("the MQTT library refused a message on ") + topic + " (" +
                    MQTTAsync_strerror(rc) + "); it is dropped");
        return kRefused;
    }
    // Not connected (any more), or not now: the message waits in the spool (or, for the
    // status, the broker's last will says it).
    if (rc != MQTTASYNC_DISCONNECTED) {
        ReportState(std::string("the MQTT library cannot take a message now (") +
                    MQTTAsync_strerror(rc) + "); trying again");
    }
    return kNotSent;
}

void MqttPublisher::Feed() {
    while (m_inFlight.size() < kWindow) {
        std::string error;
        const std::optional<PublishSpool::Message> message = m_spool.Peek(&error);
        if (!message) {
            if (!error.empty()) {
                ReportState("cannot read the spool: " + error);
            }
            return;
        }
        const int token = SendNow(message->topic, message->payload, message->retained);
        if (token == kNotSent) {
            return;
        }
        m_spool.Advance();
        if (token == kRefused) {
            // It would be refused again each time and hold up all behind it.
            m_spool.Acknowledge(message->number);
            continue;
        }
        m_inFlight[token] = message->number;
    }
}

void MqttPublisher::TakeAcknowledgements() {
    std::vector<int> delivered;
    {
        std::lock_guard lock(m_mutex);
        delivered.swap(m_delivered);
    }
    for (const int token : delivered) {
        if (const auto sent = m_inFlight.find(token); sent != m_inFlight.end()) {
            m_spool.Acknowledge(sent->second);
            m_inFlight.erase(sent);
        }
    }
}

CliOutcome MqttPublisher::Service() {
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
    if (connectionLost) {
        // The library would send what it holds again on the next connection, and so would
        // the spool: a client made anew leaves that to the spool alone.
        DestroyClient();
    }
    if (m_client == nullptr) {
        if (std::string error; !CreateClient(&error)) {
            ReportState(error + "; trying again");
            return std::nullopt;
        }
    }
    if (justConnected || (connectDone && m_settings.broker.tls)) {
        MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_FATAL);  // the trace is read only to connect
    }
    if (justConnected) {
        m_everConnected = true;
        m_backOff = std::chrono::seconds(1);
        ReportState("connected to the broker " + m_settings.broker.Text());
        // Straight to the broker, ahead of what the spool holds: the status is now.
        SendNow(m_settings.willTopic, m_settings.onlineText, true);
    } else if (!connected && connectDone) {
        if (failure != Failure::None && !failureText.empty()) {
            // Before the first connection a refused login or a failed TLS check is a mistake in
            // the settings, which waiting will not mend.
            if (!m_everConnected && failure == Failure::Login) {
                return CliError{kExitBrokerLogin, failureText};
            }
            if (!m_everConnected && failure == Failure::Tls) {
                return CliError{kExitBrokerTls, failureText};
            }
            ReportState(failureText + "; trying again");
            std::lock_guard lock(m_mutex);
            m_failureText.clear();
            m_nextConnect = now + m_backOff;
            m_backOff = std::min(m_backOff * 2, kMaxBackOff);
        } else if (now >= m_nextConnect) {
            Connect();
        }
    }
    if (connected) {
        Feed();
    }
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

CliOutcome MqttPublisher::Stop(std::chrono::milliseconds bound) {
    if (m_client == nullptr) {
        return std::nullopt;
    }
    const auto settled = std::chrono::steady_clock::now() + bound;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_connectDone || std::chrono::steady_clock::now() >= settled) {
                break;
            }
        }
        usleep(10000);
    }
    if (CliOutcome failure = Service()) {
        return failure;
    }
    if (Connected()) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (Pending() > 0 && Connected() && std::chrono::steady_clock::now() < deadline) {
            usleep(10000);
            Service();  // a failure to connect again cannot end more than this already does
        }
        if (const int token = SendNow(m_settings.willTopic, m_settings.offlineText, true);
            token >= 0) {
            MQTTAsync_waitForCompletion(Handle(m_client), token, 1000);
        }
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.timeout = 1000;
        MQTTAsync_disconnect(Handle(m_client), &options);
        usleep(50000);
    }
    // Otherwise the broker's last will has said "offline" already.
    TakeAcknowledgements();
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
