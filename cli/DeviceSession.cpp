/*
 * Turns the request queue of m_comm into blocking calls that return nothing on success and a
 * CliError otherwise. Connect has to succeed first: it settles the port, opens it and waits for
 * the identification. The read and write calls then queue their requests and collect the answers
 * through AwaitReply, the one place that handles interruption, timeouts and failed replies.
 * Replies are matched to requests purely by order, so whatever is queued must be awaited in the
 * same order.
 */
#include "DeviceSession.h"

#include <charconv>
#include <future>
#include <thread>

#include "ParamLookup.h"
#include "ParamTables.h"
#include "TextEncoding.h"

namespace vexlo {

namespace {

// Sets how often the progress line can move during a scan. It does not delay the result, since the
// wait ends as soon as the scan is done.
constexpr std::chrono::milliseconds kScanTickInterval{100};

// A null flag means the caller offers no way to interrupt, and counts as not interrupted.
bool IsInterrupted(const std::atomic<bool>* flag) {
    return flag != nullptr && flag->load();
}

// The whole text must be the number: "12" gives 12, while "12a", an empty text, "0", "-3" and a
// number too large for int give nothing.
std::optional<int> ParsePositiveNumber(std::string_view text) {
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number <= 0) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

// Accepts "auto", a path, or a port number with or without its prefix: "12", "com12" and the
// device name of COM12 all give number 12. For "auto" the untouched PortChoice is returned, so its
// defaults must stand for the automatic choice.
std::optional<PortChoice> ParsePortChoice(std::string_view text) {
    PortChoice choice;
    if (EqualsIgnoringCase(text, "auto")) {
        return choice;
    }
    // A '/' anywhere makes it a path, relative ones included (./ttyV0, dev/ttyV0).
    if (text.find('/') != std::string_view::npos) {
        choice.kind = PortChoice::Kind::Path;
        choice.path = std::string(text);
        return choice;
    }
    // The Win32 device name of a port, as Windows programs show it: \\.\COM12.
    constexpr std::string_view kDeviceNamespace = "\\\\.\\";
    // The prefix is dropped only when "com" and at least one more character follow. Otherwise it
    // stays on and the text fails as a number below.
    if (text.size() > kDeviceNamespace.size() + 3 &&
        text.substr(0, kDeviceNamespace.size()) == kDeviceNamespace &&
        EqualsIgnoringCase(text.substr(kDeviceNamespace.size(), 3), "com")) {
        text.remove_prefix(kDeviceNamespace.size());
    }
    if (text.size() > 3 && EqualsIgnoringCase(text.substr(0, 3), "com")) {
        text.remove_prefix(3);
    }
    const std::optional<int> number = ParsePositiveNumber(text);
    if (!number) {
        return std::nullopt;
    }
    choice.kind = PortChoice::Kind::Number;
    choice.number = *number;
    return choice;
}

DeviceSession::DeviceSession(Settings settings) : m_settings(std::move(settings)) {}

// With the automatic choice the number is known only once the scan in Connect has finished.
std::string DeviceSession::PortName() const {
    if (m_settings.port.kind == PortChoice::Kind::Path) {
        return m_settings.port.path;
    }
    return "COM" + std::to_string(m_portNumber);
}

// Returns at the first step that fails, and m_identification is set only when all have succeeded.
// scanTick may be empty; it is called on the caller's thread, and only while a scan runs.
CliOutcome DeviceSession::Connect(const std::function<void()>& scanTick) {
    if (m_settings.port.kind == PortChoice::Kind::Auto) {
        // The scan blocks for up to a second per silent port; it runs beside this thread only
        // so that a progress line can be drawn meanwhile. Nothing else touches m_comm then.
        auto scan = std::async(std::launch::async,
                               [this] { return m_comm.FindDevice(m_settings.highestPort); });
        while (scan.wait_for(kScanTickInterval) != std::future_status::ready) {
            if (scanTick) {
                scanTick();
            }
        }
        // Once get returns, the scan is over and this thread may use m_comm again. A negative
        // number means no port answered.
        m_portNumber = scan.get();
        if (m_portNumber < 0) {
            return CliError{kExitNoDevice, "Device not found!"};
        }
    } else {
        // For a path this number goes unused, as PortName and OpenChosenPort both look at the kind
        // first.
        m_portNumber = m_settings.port.number;
    }
    if (CliOutcome failure = OpenChosenPort()) {
        return failure;
    }
    // Opening the port sends the identify request.
    ReplyMeaning reply;
    // The request is passed only to judge the reply against. Queueing it here as well would bring
    // a second reply and put every later one out of step.
    if (CliOutcome failure = AwaitReply(IdentifyRequest(), reply)) {
        return failure;
    }
    m_identification = reply.text;
    return std::nullopt;
}

CliOutcome DeviceSession::OpenChosenPort() {
    const bool opened = m_settings.port.kind == PortChoice::Kind::Path
                            ? m_comm.OpenPath(m_settings.port.path)
                            : m_comm.OpenPort(m_portNumber);
    if (opened) {
        return std::nullopt;
    }
    std::string text = PortName() + " open failed!";
    const std::string detail = m_comm.OpenFailureDetail();
    // The detail's lines go under the message, indented, as the reason for it.
    std::size_t start = 0;
    // Empty lines are skipped, so a detail of "a", a blank line and "b" adds two indented lines.
    // An empty detail adds nothing.
    while (start < detail.size()) {
        std::size_t end = detail.find('\n', start);
        if (end == std::string::npos) {
            end = detail.size();
        }
        if (end > start) {
            text += "\n  " + detail.substr(start, end - start);
        }
        start = end + 1;
    }
    return CliError{kExitNoDevice, text};
}

CliOutcome DeviceSession::ReadParam(int rowIndex, ParamReading& reading) {
    return ExchangeParam(rowIndex, ParamReadRequest(ParamRow(rowIndex)), reading);
}

// Queues every request before waiting for the first reply, then pairs reply i with rows[i]. The
// timeout starts anew for each reply, so it limits the single wait and not the whole batch. After
// a failure, readings holds the rows answered before it.
CliOutcome DeviceSession::ReadParams(const std::vector<int>& rows,
                                     std::vector<ParamReading>& readings,
                                     const std::function<void(int done)>& step) {
    std::vector<Request> requests;
    for (int rowIndex : rows) {
        requests.push_back(ParamReadRequest(ParamRow(rowIndex)));
        m_comm.QueueRequest(requests.back());
    }
    readings.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ReplyMeaning reply;
        if (CliOutcome failure = AwaitReply(requests[i], reply)) {
            return failure;
        }
        readings.push_back(ParamReading{rows[i], reply.byte2, reply.byte3});
        if (step) {
            step(static_cast<int>(readings.size()));
        }
    }
    return std::nullopt;
}

// Success means the controller's reply was accepted, not that it took the value. The caller has to
// compare the answer with what it sent, as RunSet does.
CliOutcome DeviceSession::WriteParam(int rowIndex, RawValue value, ParamReading& answer) {
    return ExchangeParam(rowIndex, ParamWriteRequest(ParamRow(rowIndex), value), answer);
}

CliOutcome DeviceSession::ExchangeParam(int rowIndex, const Request& request,
                                        ParamReading& answer) {
    m_comm.QueueRequest(request);
    ReplyMeaning reply;
    if (CliOutcome failure = AwaitReply(request, reply)) {
        return failure;
    }
    // Assigned only on success, so after a failure the caller's reading is unchanged.
    answer = ParamReading{rowIndex, reply.byte2, reply.byte3};
    return std::nullopt;
}

// Works like ReadParams, but keeps the reply's text instead of its two bytes. After a failure,
// texts holds the answers that came before it.
CliOutcome DeviceSession::ReadRams(const std::vector<int>& addresses,
                                   std::vector<std::string>& texts) {
    std::vector<Request> requests;
    for (int address : addresses) {
        requests.push_back(RamReadRequest(address));
        m_comm.QueueRequest(requests.back());
    }
    texts.clear();
    // The worker answers the requests one at a time in the order queued.
    for (const Request& request : requests) {
        ReplyMeaning reply;
        if (CliOutcome failure = AwaitReply(request, reply)) {
            return failure;
        }
        texts.push_back(reply.text);
    }
    return std::nullopt;
}

CliOutcome DeviceSession::AwaitReply(const Request& request, ReplyMeaning& reply) {
    // Set once per reply, so ignored messages do not extend the wait. The steady clock keeps a
    // change of the system time from shortening or stretching it.
    const auto deadline = std::chrono::steady_clock::now() + m_settings.requestTimeout;
    while (true) {
        // Checked on every round, so an interruption is noticed after about one poll interval at
        // most. It is returned as an outcome with kExitOk and no text, which still makes the
        // callers stop.
        if (IsInterrupted(m_settings.interrupted)) {
            return CliError{kExitOk, {}, true};
        }
        std::unique_ptr<VexloMessage> message = m_comm.NextReply();
        if (!message) {
            // The deadline counts only when no message is waiting, so a reply that has already
            // arrived is taken even if the time is up.
            if (std::chrono::steady_clock::now() >= deadline) {
                return TimeoutError();
            }
            std::this_thread::sleep_for(kReplyPollInterval);
            continue;
        }
        // The worker answers each request with exactly one reply, so a reply that answers
        // something else is Unexpected, not one to wait past.
        reply = JudgeMessage(*message, request);
        if (reply.kind == ReplyKind::Ignored) {
            continue;
        }
        // Tested ahead of the general failure check so that a lost connection gives kExitNoDevice
        // and names the port, rather than kExitDeviceError.
        if (reply.kind == ReplyKind::NotConnected) {
            return NotConnectedError();
        }
        if (reply.IsFailure()) {
            return CliError{kExitDeviceError, reply.text};
        }
        return std::nullopt;
    }
}

CliError DeviceSession::TimeoutError() const {
    // A controller that has identified itself and then falls silent is a device error; one that
    // never did is reported as no device.
    if (m_comm.IsIdentified()) {
        return CliError{kExitDeviceError, LinkStatusText(NotResponding)};
    }
    return NotConnectedError();
}

CliError DeviceSession::NotConnectedError() const {
    // The worker says only that six attempts brought no reply it took: silence, noise, replies
    // with wrong checksums and error replies all end here.
    return CliError{kExitNoDevice, LinkStatusText(NotConnected) +
                                       " (no valid answer to the identification on " + PortName() +
                                       ")"};
}

}  // namespace vexlo
