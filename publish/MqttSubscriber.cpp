#include "MqttSubscriber.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstring>
#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
#include <mutex>
#include <thread>

namespace vexlo {

namespace {

// Keep-alive: a dead connection is noticed within about one and a half of these.
constexpr int kKeepAliveSeconds = 30;
// How often Start looks whether the broker has answered.
constexpr std::chrono::milliseconds kStartPoll{10};
// CONNACK's refusal codes that a user fixes with other credentials: MQTT 3.1.1's, and MQTT 5's
// (bad user name or password, not authorised).
constexpr int kConnackBadCredentials = 4;
constexpr int kConnackNotAuthorised = 5;
constexpr int kReasonBadCredentials = 0x86;
constexpr int kReasonNotAuthorised = 0x87;

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttSubscriber::Failure FailureOfConnect(int rc) {
    switch (rc) {
    case MOSQ_ERR_EAI:
        return MqttSubscriber::Failure::HostUnknown;
    case MOSQ_ERR_ERRNO:
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
        return MqttSubscriber::Failure::Unreachable;
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return MqttSubscriber::Failure::Tls;
    default:
        return MqttSubscriber::Failure::Other;
    }
}

}  // namespace

MqttSubscriber::MqttSubscriber(Settings settings, Handler handler)
    : m_settings(std::move(settings)), m_handler(std::move(handler)) {
    InitLibrary();
    // A clean session with the library's random client id: nothing is kept for this client
    // between runs, and two fleet views never push each other off the broker.
    m_client = mosquitto_new(nullptr, true, this);
    if (m_client != nullptr) {
        mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION,
                             m_settings.liveOnly ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
        // Requests go out at once, not held back to fill a segment: each step of a fleet read
        // waits for the answer to the last one.
        mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(m_client, &MqttSubscriber::OnConnect);
        mosquitto_disconnect_callback_set(m_client, &MqttSubscriber::OnDisconnect);
        mosquitto_subscribe_callback_set(m_client, &MqttSubscriber::OnSubscribe);
        mosquitto_unsubscribe_callback_set(m_client, &MqttSubscriber::OnUnsubscribe);
        mosquitto_message_callback_set(m_client, &MqttSubscriber::OnMessage);
        mosquitto_log_callback_set(m_client, &MqttSubscriber::OnLog);
        mosquitto_reconnect_delay_set(m_client, 1, 30, true);
    }
}

MqttSubscriber::~MqttSubscriber() {
    Stop();
    if (m_client != nullptr) {
        mosquitto_destroy(m_client);
    }
}

MqttSubscriber::StartResult MqttSubscriber::Start(std::chrono::milliseconds bound) {
    if (m_client == nullptr) {
        return {Failure::Other, "cannot make an MQTT client (out of memory)"};
    }
    const std::string address = m_settings.host + ":" + std::to_string(m_settings.port);
    if (!m_settings.user.empty()) {
        mosquitto_username_pw_set(m_client, m_settings.user.c_str(), m_settings.password.c_str());
    }
    if (m_settings.tls) {
        std::string error;
        if (!m_tls.Make(
                {m_settings.host, m_settings.caFile, m_settings.certFile, m_settings.keyFile},
                [this](const std::string& reason) { NoteTlsReason(reason); }, &error)) {
            return {Failure::Tls, error};
        }
        if (const int rc = m_tls.UseFor(m_client); rc != MOSQ_ERR_SUCCESS) {
            return {Failure::Tls, std::string("cannot give the TLS settings to the MQTT client (") +
                                      mosquitto_strerror(rc) + ")"};
        }
    }
    // The connection itself (name lookup, TCP, TLS handshake) is made here, so that its
    // failure says which step failed; the broker's answer comes on the network thread.
    const int rc =
        mosquitto_connect(m_client, m_settings.host.c_str(), m_settings.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        const int error = errno;
        std::string text = rc == MOSQ_ERR_ERRNO ? std::strerror(error) : mosquitto_strerror(rc);
        const Failure failure = FailureOfConnect(rc);
        if (failure == Failure::HostUnknown) {
            return {failure, "unknown broker host '" + m_settings.host + "'"};
        }
        if (failure == Failure::Tls) {
            return {failure, TlsFailureText(address)};
        }
        return {failure, "cannot reach the broker " + address + ": " + text};
    }
    if (mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS) {
        return {Failure::Other, "cannot start the MQTT client's thread"};
    }
    m_loopRunning = true;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Without a standing filter the accepted connection is the start.
    const auto ready = [this] {
        return m_settings.filter.empty() ? m_connections.load() > 0 : m_subscriptions.load() > 0;
    };
    while (!ready()) {
        const int connack = m_connackCode.load();
        if (LoginRefused(connack)) {
            return {Failure::Login, "the broker refused the login (" + ConnackText(connack) + ")"};
        }
        if (connack > 0) {
            return {Failure::Other,
                    "the broker refused the connection (" + ConnackText(connack) + ")"};
        }
        // (Or the library only logs the failure and tries again.) A refused certificate of the
        // broker's has failed the attempt too.
        if (connack < 0 &&
            (m_closedUnanswered.load() ||
             (m_settings.tls && !(LastLibraryError().empty() && TlsRefusal().empty())))) {
            // The TLS handshake runs on the network thread: its failure shows as a connection
            // closed before any answer, with the reason in the library's log.
            if (m_settings.tls) {
                return {Failure::Tls, TlsFailureText(address)};
            }
            const std::string reason = LastLibraryError();
            return {Failure::Unreachable, "the broker " + address +
                                              " closed the connection before answering" +
                                              (reason.empty() ? "" : " (" + reason + ")")};
        }
        if (m_subscriptionRefused.load()) {
            return {Failure::Subscription, "the broker refused the subscription to " +
                                               m_settings.filter +
                                               " (the account may not read it)"};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // With TLS, a certificate the broker refuses ends the connection after the
            // handshake, before any answer: the likeliest cause of silence then.
            if (connack < 0 && m_settings.tls) {
                return {Failure::Tls, "the broker " + address +
                                          " closed the connection before answering (the TLS "
                                          "check of the client certificate failed?)"};
            }
            return {Failure::Timeout, "the broker " + address + " did not answer " +
                                          (connack < 0 ? "the connection" : "the subscription")};
        }
        std::this_thread::sleep_for(kStartPoll);
    }
    return {};
}

void MqttSubscriber::Stop() {
    if (m_client == nullptr || !m_loopRunning) {
        return;
    }
    mosquitto_disconnect(m_client);
    mosquitto_loop_stop(m_client, false);
    m_loopRunning = false;
    m_connected.store(false);
}

bool MqttSubscriber::LoginRefused(int connack) const {
    return m_settings.liveOnly
               ? connack == kReasonBadCredentials || connack == kReasonNotAuthorised
               : connack == kConnackBadCredentials || connack == kConnackNotAuthorised;
}

std::string MqttSubscriber::ConnackText(int connack) const {
    return m_settings.liveOnly ? mosquitto_reason_string(connack)
                               : mosquitto_connack_string(connack);
}

int MqttSubscriber::Subscribe(const std::vector<std::string>& filters) {
    std::vector<char*> texts;
    for (const std::string& filter : filters) {
        texts.push_back(const_cast<char*>(filter.c_str()));  // the library only reads them
    }
    int mid = 0;
    m_ackingPromptly.store(false);
    if (texts.empty() ||
        mosquitto_subscribe_multiple(m_client, &mid, static_cast<int>(texts.size()), texts.data(),
                                     0, 0, nullptr) != MOSQ_ERR_SUCCESS) {
        return -1;
    }
    return mid;
}

// mosquitto leaves Nagle's rule on by default: a short answer after data waits until the data
// is acknowledged, and Linux delays an acknowledgement up to 40 ms, the whole time of a step
// otherwise (4,000 steps for 100,000 vehicles). Quick acknowledgement lasts only until the
// next request goes out, so it is asked for again after the first thing that comes then.
void MqttSubscriber::AckPromptly() {
#ifdef TCP_QUICKACK
    const int fd = mosquitto_socket(m_client);
    const int on = 1;
    if (fd >= 0) {
        // Ignored when it fails: the answer then only comes later.
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
#endif
}

int MqttSubscriber::Unsubscribe(const std::vector<std::string>& filters) {
    std::vector<char*> texts;
    for (const std::string& filter : filters) {
        texts.push_back(const_cast<char*>(filter.c_str()));
    }
    int mid = 0;
    m_ackingPromptly.store(false);
    if (texts.empty() ||
        mosquitto_unsubscribe_multiple(m_client, &mid, static_cast<int>(texts.size()), texts.data(),
                                       nullptr) != MOSQ_ERR_SUCCESS) {
        return -1;
    }
    return mid;
}

void MqttSubscriber::ForgetAnswers() {
    std::lock_guard lock(m_answerMutex);
    m_answered.clear();
}

bool MqttSubscriber::Answered(int mid) const {
    std::lock_guard lock(m_answerMutex);
    return m_answered.count(mid) > 0;
}

bool MqttSubscriber::WaitAnswered(int mid, std::chrono::milliseconds wait) const {
    std::unique_lock lock(m_answerMutex);
    return m_answerChanged.wait_for(lock, wait, [&] {
        return m_answered.count(mid) > 0 || !m_connected.load();
    }) && m_answered.count(mid) > 0;
}

void MqttSubscriber::NoteAnswer(int mid) {
    {
        std::lock_guard lock(m_answerMutex);
        m_answered.insert(mid);
    }
    m_answerChanged.notify_all();
    NoteActivity();
}

void MqttSubscriber::NoteActivity() {
    m_lastActivity.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::chrono::steady_clock::time_point MqttSubscriber::LastActivity() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(m_lastActivity.load()));
}

void MqttSubscriber::OnUnsubscribe(mosquitto*, void* context, int mid) {
    static_cast<MqttSubscriber*>(context)->AckPromptly();
    static_cast<MqttSubscriber*>(context)->NoteAnswer(mid);
}

void MqttSubscriber::OnConnect(mosquitto* client, void* context, int rc) {
    auto* self = static_cast<MqttSubscriber*>(context);
    self->m_connackCode.store(rc);
    if (rc != 0) {
        // A refusal at the start is final; the library would only try again and again.
        if (self->m_subscriptions.load() == 0) {
            mosquitto_disconnect(client);
        }
        return;
    }
    self->m_connected.store(true);
    self->ForgetAnswers();  // a request of the connection before will never be answered
    self->NoteActivity();
    self->m_connections.fetch_add(1);
    if (self->m_settings.filter.empty()) {
        return;
    }
    // A clean session forgets the subscription, so each connection makes it again; the
    // broker then sends what it holds once more, which replaces what the view had.
    int mid = 0;
    if (self->m_settings.liveOnly) {
        mosquitto_subscribe_v5(client, &mid, self->m_settings.filter.c_str(), 0,
                               MQTT_SUB_OPT_SEND_RETAIN_NEVER, nullptr);
    } else {
        mosquitto_subscribe(client, &mid, self->m_settings.filter.c_str(), 0);
    }
    self->m_mainMid.store(mid);
}

void MqttSubscriber::OnDisconnect(mosquitto*, void* context, int) {
    auto* self = static_cast<MqttSubscriber*>(context);
    {
        // Under the lock, so that a wait for an answer cannot miss the end.
        std::lock_guard lock(self->m_answerMutex);
        self->m_connected.store(false);
    }
    self->m_answerChanged.notify_all();
    if (self->m_connackCode.load() < 0) {
        self->m_closedUnanswered.store(true);
    }
}

void MqttSubscriber::OnLog(mosquitto*, void* context, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) {
        return;
    }
    auto* self = static_cast<MqttSubscriber*>(context);
    self->NoteTlsReason(TlsReasonInLog(text));
    std::lock_guard lock(self->m_logMutex);
    self->m_lastLibraryError = text;
}

std::string MqttSubscriber::LastLibraryError() const {
    std::lock_guard lock(m_logMutex);
    return m_lastLibraryError;
}

void MqttSubscriber::NoteTlsReason(const std::string& reason) {
    if (reason.empty()) {
        return;
    }
    std::lock_guard lock(m_logMutex);
    if (m_tlsRefusal.empty()) {
        m_tlsRefusal = reason;  // the first: what came after followed from it
    }
}

std::string MqttSubscriber::TlsRefusal() const {
    std::lock_guard lock(m_logMutex);
    return m_tlsRefusal;
}

std::string MqttSubscriber::TlsFailureText(const std::string& address) const {
    std::string reason = TlsRefusal();
    if (reason.empty()) {
        reason = LastLibraryError();
    }
    return "the TLS check of the broker " + address + " failed" +
           (reason.empty() ? "" : " (" + reason + ")");
}

void MqttSubscriber::OnSubscribe(mosquitto*, void* context, int mid, int count,
                                 const int* granted) {
    auto* self = static_cast<MqttSubscriber*>(context);
    if (mid != self->m_mainMid.load()) {
        // One of Subscribe's: the steps of a read wait for the answers that follow it, which
        // the broker holds back until this one is acknowledged (Nagle's rule on its side).
        self->AckPromptly();
        self->NoteAnswer(mid);
        return;
    }
    self->NoteActivity();
    // 0x80: the broker refused the filter.
    if (count < 1 || granted[0] > 2) {
        self->m_subscriptionRefused.store(true);
        return;
    }
    self->m_subscriptions.fetch_add(1);
}

void MqttSubscriber::OnMessage(mosquitto*, void* context, const mosquitto_message* message) {
    auto* self = static_cast<MqttSubscriber*>(context);
    self->NoteActivity();
    // Once after each request: quick acknowledgement holds until the next one goes out.
    if (message->retain && !self->m_ackingPromptly.exchange(true)) {
        self->AckPromptly();  // the step's end mark follows the last of these
    }
    const std::string_view payload(
        message->payload != nullptr ? static_cast<const char*>(message->payload) : "",
        message->payload != nullptr ? static_cast<std::size_t>(message->payloadlen) : 0);
    self->m_handler(message->topic, payload, message->retain);
}

}  // namespace vexlo
