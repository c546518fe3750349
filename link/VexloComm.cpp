#include "VexloComm.h"

#include <chrono>
#include <thread>

#include "ComPorts.h"
#include "OpenFailureText.h"
#include "ReplyJudge.h"

namespace vexlo {
namespace {

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The list's calling conventions, with the message's ownership made explicit.
void AppendLocked(STList<VexloMessage>& list, std::unique_ptr<VexloMessage> message) {
    const bool locked = list.Lock();
    if (list.Append(message.get())) {
        message.release();
    }
    if (locked) {
        list.Unlock();
    }
}

std::unique_ptr<VexloMessage> TakeOldest(STList<VexloMessage>& list) {
    if (!list.Lock()) {
        return nullptr;
    }
    VexloMessage* item = list.GetFirst();
    if (item != nullptr && !list.Remove(item)) {
        item = nullptr;  // still in the list: it stays the list's
    }
    list.Unlock();
    return std::unique_ptr<VexloMessage>(item);
}

void DeleteAll(STList<VexloMessage>& list) {
    if (!list.Lock()) {
        return;
    }
    for (VexloMessage* item = list.GetFirst(); item != nullptr; item = list.GetNext()) {
        delete item;
    }
    list.RemoveAll();
    list.Unlock();
}

}  // namespace

VexloComm::VexloComm() = default;

VexloComm::~VexloComm() {
    m_scanning = false;
    // Stops and joins the worker, so nothing below is freed while it still runs.
    ClosePort();
}

bool VexloComm::OpenPort(int number) {
    PreparePort(number);
    return OpenDone(m_port.Open());
}

bool VexloComm::OpenPath(const std::string& devicePath) {
    PreparePort(0);
    return OpenDone(m_port.OpenPath(devicePath));
}

bool VexloComm::OpenIo(std::unique_ptr<PortIo> io) {
    PreparePort(0);
    return OpenDone(m_port.OpenIo(std::move(io)));
}

void VexloComm::PreparePort(int number) {
    m_port.SetPortNumber(number);
    m_port.SetBaudIndex(kBaudIndex2400);
    m_port.SetFlowControl(FlowControl::None);
}

bool VexloComm::OpenDone(bool opened) {
    if (!opened) {
        m_openFailureDetail = DescribeOpenFailure(m_port.LastFailure(), m_port.PortNumber());
        return false;
    }
    m_openFailureDetail.clear();
    StartWorker();
    return true;
}

void VexloComm::StartWorker() {
    ClearFlags();
    m_holdingRequest = false;
    // Queued before the worker runs, so that its first pass sends it: queued after, it could
    // find the queue empty and pause a pass (10 ms) before the exchange begins.
    QueueRequest(IdentifyRequest());
    // Not tested: without a worker the connection stays open and silent until ClosePort.
    (void)Start();
}

void VexloComm::ClearFlags() {
    m_identified = false;
    m_awaitingReply = false;
    m_failures = 0;
}

void VexloComm::ClosePort() {
    ClearFlags();
    if (!Stop(kCloseTimeoutMs)) {
        // Every read and write has a deadline and the read loop watches m_run, so the worker
        // ends within one attempt; waiting on only makes sure the port is never closed, nor
        // this object freed, under it.
        (void)Stop(STThread::kWaitForever);
    }
    m_port.Close();
    DeleteAll(m_requests);
    DeleteAll(m_replies);
    // A reply accepted in the worker's last read may have set it again.
    ClearFlags();
    m_holdingRequest = false;
}

bool VexloComm::IsOpen() const {
    return m_port.IsOpen();
}

void VexloComm::QueueRequest(uint8_t command, bool write, bool ram, uint8_t p1, uint8_t p2,
                             uint8_t p3) {
    QueueRequest(Request{command, write, ram, p1, p2, p3}, 0);
}

void VexloComm::QueueRequest(const Request& request, uint32_t tag) {
    const uint8_t command = request.command;
    if (!m_port.IsOpen()) {
        return;
    }
    // Until the controller has answered, only identification is worth sending.
    if (!m_identified && command != kIdentifyCommand) {
        return;
    }
    auto message = std::make_unique<VexloMessage>(command, request.write, request.ram, request.p1,
                                                  request.p2, request.p3);
    message->SetTag(tag);
    AppendLocked(m_requests, std::move(message));
}

void VexloComm::QueueRequest(const Request& request) {
    QueueRequest(request, 0);
}

std::unique_ptr<VexloMessage> VexloComm::NextReply() {
    if (m_replies.GetCount() == 0) {
        return nullptr;
    }
    return TakeOldest(m_replies);
}

bool VexloComm::IsIdentified() const {
    return m_identified;
}

bool VexloComm::IsScanning() const {
    return m_scanning;
}

int32_t VexloComm::PendingRequests() const {
    return m_requests.GetCount();
}

uint64_t VexloComm::FailedAttempts() const {
    return m_failedAttempts;
}

std::string VexloComm::OpenFailureDetail() const {
    return m_openFailureDetail;
}

// ---- worker ----

void VexloComm::Run() {
    if (!m_run) {
        return;
    }
    // The request in hand: written, and written again after each failed attempt.
    std::unique_ptr<VexloMessage> current;
    do {
        if (!m_awaitingReply) {
            WritePass(current);
        } else {
            ReadPass(current);
        }
        Pause(kPassPauseMs);
    } while (m_run);
    // A request still in hand when the worker is stopped from outside is dropped.
    current.reset();
    m_holdingRequest = false;
}

void VexloComm::WritePass(std::unique_ptr<VexloMessage>& current) {
    if (!current) {
        if (m_requests.GetCount() == 0) {
            return;
        }
        // Raised before the queue count drops, so that the scan never sees the request
        // neither queued nor in hand.
        m_holdingRequest = true;
        current = TakeOldest(m_requests);
        if (!current) {
            m_holdingRequest = false;
            return;
        }
    }
    if (PortIo* io = m_port.Io()) {
        // Not tested: a write that fails shows up as silence, and the attempt is repeated.
        (void)io->Write(current->GetBuffer(), current->GetLength());
    }
    m_rxCount = 0;
    m_awaitingReply = true;
}

void VexloComm::ReadPass(std::unique_ptr<VexloMessage>& current) {
    if (current && ReadReply(*current)) {
        current.reset();
        m_holdingRequest = false;
        return;
    }
    if (!m_run) {
        return;  // asked to stop in the middle of an answer
    }
    ++m_failures;
    ++m_failedAttempts;
    m_awaitingReply = false;
    if (m_failures > kMaxFailures) {
        GiveUp(current);
    }
}

bool VexloComm::ReadReply(const VexloMessage& request) {
    PortIo* io = m_port.Io();
    if (io == nullptr) {
        return false;
    }
    const auto giveUpAt =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kAttemptLimitMs);
    for (;;) {
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            return false;
        }
        uint8_t byte = 0;
        if (io->ReadByte(byte) != ReadResult::Byte) {
            return false;
        }
        // Past the buffer nothing is stored and the count stays at its size, which no reply
        // has: the attempt fails at the next empty read.
        if (m_rxCount < kRxBufferSize) {
            m_rxBuffer[m_rxCount++] = byte;
        }
        // A line that never falls silent must not keep the worker from stopping.
        if (!m_run) {
            return false;
        }
        if (m_rxCount < kFirstTestedCount) {
            continue;
        }
        // The controller's report of a request with a wrong checksum: the request is sent again
        // once the line falls silent.
        if (IsChecksumErrorReply(m_rxBuffer, m_rxCount)) {
            continue;
        }
        if (!IsWholeReply(m_rxBuffer, m_rxCount)) {
            continue;
        }
        // A whole frame, but the answer to some other request: the tail of a reply split by a
        // silence joined to the head of the next, or an answer that came too late for its own
        // attempt. It is no answer to this request; the bytes after it begin a new frame.
        if (!AnswersRequest(request, m_rxBuffer[0])) {
            m_rxCount = 0;
            continue;
        }
        m_failures = 0;
        m_awaitingReply = false;
        m_identified = true;
        PushReply(request.Tag());
        return true;
    }
}

void VexloComm::GiveUp(std::unique_ptr<VexloMessage>& current) {
    const uint8_t status = m_identified ? NotResponding : NotConnected;
    auto report = std::make_unique<VexloMessage>(status);
    if (current) report->SetTag(current->Tag());
    AppendLocked(m_replies, std::move(report));
    m_run = false;
    current.reset();
    m_holdingRequest = false;
}

void VexloComm::PushReply(uint32_t tag) {
    auto reply = std::make_unique<VexloMessage>(m_rxBuffer, m_rxCount);
    reply->SetTag(tag);
    AppendLocked(m_replies, std::move(reply));
}

// ---- port scan ----

int VexloComm::FindDevice(int highestPort) {
    m_scanning = true;
    int result = -1;
    // Numbers without a device cannot open and cost nothing, so only the ports that may
    // exist are tried, in ascending order.
    for (const ComPortInfo& port : ScanCandidates(highestPort)) {
        if (!m_scanning || result != -1) {
            break;
        }
        if (TryPort(port.number, port.devicePath)) {
            result = port.number;
        }
    }
    m_scanning = false;
    return result;
}

bool VexloComm::TryPort(int number, const std::string& devicePath) {
    PreparePort(number);
    if (!m_port.OpenPath(devicePath)) {
        return false;
    }
    StartWorker();
    const bool found = WaitForIdentify();
    ClosePort();
    return found;
}

bool VexloComm::WaitForIdentify() {
    while (m_run && m_scanning) {
        if (m_replies.GetCount() == 0) {
            // A device that answered with a correct frame of another kind leaves the worker
            // with nothing to send and nothing to read: no answer can come any more.
            if (WorkerIdle()) {
                return false;
            }
            Pause(kPassPauseMs);
            continue;
        }
        std::unique_ptr<VexloMessage> message = TakeOldest(m_replies);
        if (!message) {
            Pause(kPassPauseMs);
            continue;
        }
        switch (Judge(*message)) {
        case Verdict::Found:
            return true;
        case Verdict::GiveUp:
            return false;
        case Verdict::Undecided:
            break;
        }
    }
    return false;
}

bool VexloComm::WorkerIdle() const {
    // In this order: the worker raises m_holdingRequest before the request count drops and
    // queues its reply before it lowers the flag.
    return m_requests.GetCount() == 0 && !m_holdingRequest && m_replies.GetCount() == 0;
}

VexloComm::Verdict VexloComm::Judge(const VexloMessage& message) {
    switch (JudgeMessage(message).kind) {
    case ReplyKind::Identification:
        return Verdict::Found;
    case ReplyKind::RamReading:
    case ReplyKind::ParamValue:
        return Verdict::Undecided;
    default:
        // A report, an error reply, a wrong checksum: nothing more will come from this port.
        return Verdict::GiveUp;
    }
}

}  // namespace vexlo
