#include "MqttPublisher.h"

#include <MQTTAsync.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

namespace vexlo {

namespace {

constexpr std::chrono::seconds kMaxBackOff{30};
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

long CountPending(MQTTAsync client) {
    MQTTAsync_token* tokens = nullptr;
    if (MQTTAsync_getPendingTokens(client, &tokens) != MQTTASYNC_SUCCESS || tokens == nullptr) {
        return 0;
    }
    long count = 0;
    while (tokens[count] != -1) {
        ++count;
    }
    MQTTAsync_free(tokens);
    return count;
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

    static void Delivered(void* context, MQTTAsync_token) {
        auto* self = static_cast<MqttPublisher*>(context);
        std::lock_guard lock(self->m_mutex);
        if (self->m_pending > 0) {
            --self->m_pending;
        }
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
    : m_settings(std::move(settings)),
      m_report(std::move(report)),
      m_spoolSync(m_settings.spoolDir) {}

MqttPublisher::~MqttPublisher() {
    MqttPublisher* self = this;
    g_traced.compare_exchange_strong(self, nullptr);
    if (m_client != nullptr) {
        MQTTAsync client = Handle(m_client);
        MQTTAsync_destroy(&client);
    }
}

CliOutcome MqttPublisher::Start() {
    if (std::string error; !m_spoolSync.Open(&error)) {
        return CliError{kExitFailure, "cannot use the spool folder: " + error};
    }
    MQTTAsync_createOptions options = MQTTAsync_createOptions_initializer;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    // The library buffers what is given while the broker is away, on disk, and takes up what
    // an earlier run left there; past the limit the oldest go.
    options.sendWhileDisconnected = 1;
    options.allowDisconnectedSendAtAnyTime = 1;
    options.maxBufferedMessages = static_cast<int>(m_settings.spoolLimit);
    options.deleteOldestMessages = 1;
    options.restoreMessages = 1;
    options.persistQoS0 = 0;
    MQTTAsync client = nullptr;
    const int rc = MQTTAsync_createWithOptions(
        &client, m_settings.broker.LibraryUri().c_str(), m_settings.clientId.c_str(),
        MQTTCLIENT_PERSISTENCE_DEFAULT, const_cast<char*>(m_settings.spoolDir.c_str()), &options);
    if (rc != MQTTASYNC_SUCCESS) {
        return CliError{kExitFailure, m_settings.spoolDir + ": cannot use the spool folder (" +
                                          MQTTAsync_strerror(rc) + ")"};
    }
    m_client = client;
    MQTTAsync_setCallbacks(client, this, &Callbacks::ConnectionLost, &Callbacks::MessageArrived,
                           &Callbacks::Delivered);
    m_pending = CountPending(client);
    m_nextConnect = std::chrono::steady_clock::now();
    return std::nullopt;
}

void MqttPublisher::Connect() {
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.keepAliveInterval = kKeepAliveSeconds;
    // A lasting session: what was sent and not yet acknowledged before a lost connection or a
    // restart is sent again rather than cleared.
    options.cleansession = 0;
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
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = kQos;
    message.retained = retained ? 1 : 0;
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    const int rc = MQTTAsync_sendMessage(Handle(m_client), topic.c_str(), &message, &response);
    if (rc != MQTTASYNC_SUCCESS) {
        ReportState(std::string("the MQTT library refused a message (") + MQTTAsync_strerror(rc) +
                    ")");
        return false;
    }
    {
        // While the broker is away a full buffer lets its oldest message go for this one.
        // (The messages in flight when the connection was lost count here too, so the count
        // may be a few too high, never too low.)
        std::lock_guard lock(m_mutex);
        if (!m_connected && m_pending >= m_settings.spoolLimit) {
            ++m_dropped;
        } else {
            ++m_pending;
        }
    }
    m_unsynced = true;
    return true;
}

CliOutcome MqttPublisher::Service() {
    const auto now = std::chrono::steady_clock::now();
    bool justConnected = false;
    bool connectDone = false;
    bool connected = false;
    Failure failure = Failure::None;
    std::string failureText;
    {
        std::lock_guard lock(m_mutex);
        justConnected = m_justConnected;
        m_justConnected = false;
        connectDone = m_connectDone;
        connected = m_connected;
        failure = m_failure;
        failureText = m_failureText;
    }
    if (justConnected || (connectDone && m_settings.broker.tls)) {
        MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_FATAL);  // the trace is read only to connect
    }
    if (justConnected) {
        m_everConnected = true;
        m_backOff = std::chrono::seconds(1);
        ReportState("connected to the broker " + m_settings.broker.Text());
        Publish(m_settings.willTopic, m_settings.onlineText, true);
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
    m_spoolSync.Collect();
    if (m_unsynced && now - m_lastSync >= kSyncPeriod) {
        SyncSpool();
        m_lastSync = now;
    }
    return std::nullopt;
}

void MqttPublisher::SyncSpool() {
    // Once a second at most: what a power cut can take is bounded by the last second.
    m_unsynced = false;
    m_spoolSync.Sync();
}

void MqttPublisher::ReportState(const std::string& text) {
    if (text != m_lastReported) {
        m_lastReported = text;
        m_report(text);
    }
}

long MqttPublisher::TakeDropped() {
    std::lock_guard lock(m_mutex);
    const long dropped = m_dropped;
    m_dropped = 0;
    return dropped;
}

bool MqttPublisher::Connected() const {
    std::lock_guard lock(m_mutex);
    return m_connected;
}

long MqttPublisher::Pending() const {
    return CountPending(Handle(m_client));
}

CliOutcome MqttPublisher::Stop(std::chrono::milliseconds bound) {
    if (m_client == nullptr) {
        return std::nullopt;
    }
    MQTTAsync client = Handle(m_client);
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
    Publish(m_settings.willTopic, m_settings.offlineText, true);
    SyncSpool();
    if (Connected()) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (Pending() > 0 && Connected() && std::chrono::steady_clock::now() < deadline) {
            usleep(10000);
        }
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.timeout = 1000;
        MQTTAsync_disconnect(client, &options);
        usleep(50000);
    }
    return std::nullopt;
}

}  // namespace vexlo
