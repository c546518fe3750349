// VexloComm: the connection to one controller, its worker thread and its two queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "PortIo.h"
#include "Requests.h"
#include "STList.h"
#include "STThread.h"
#include "SerialPort.h"
#include "VexloMessage.h"

namespace vexlo {

class VexloComm : public STThread {
public:
    VexloComm();
    ~VexloComm() override;

    // Opens COM n (through the program's COM numbering) and starts the worker.
    bool OpenPort(int number);
    // The same steps for a port text that names a device node directly.
    bool OpenPath(const std::string& devicePath);
    void ClosePort();
    bool IsOpen() const;

    void QueueRequest(uint8_t command, bool write, bool ram, uint8_t p1, uint8_t p2, uint8_t p3);
    // The same for a request made by what it asks (Requests.h), e.g.
    // QueueRequest(ParamReadRequest(row)).
    void QueueRequest(const Request& request);
    // The same with a tag that its reply will carry (VexloMessage::Tag).
    void QueueRequest(const Request& request, uint32_t tag);
    // The oldest reply or status report, or null. The caller owns it.
    std::unique_ptr<VexloMessage> NextReply();

    bool IsIdentified() const;
    bool IsScanning() const;
    int32_t PendingRequests() const;
    // Attempts that failed since this connection was made, each one followed by the same request
    // written again until the worker gives up: tests tell the link's own retries from a request
    // sent twice by them.
    uint64_t FailedAttempts() const;

    // Tries COM1 up to highestPort; returns the port that answered identify, or -1.
    int FindDevice(int highestPort);

    // Why the last OpenPort/OpenPath failed, for the user: the device path, the system's
    // reason and, for a permission error, the usual remedy. Empty after a successful open.
    std::string OpenFailureDetail() const;

    // The same steps as OpenPort with a device of the caller's own making: tests and fuzzers
    // drive the worker's receive path through it.
    bool OpenIo(std::unique_ptr<PortIo> io);

    // Worker side.
    void Run() override;

    // The longest reply is 19 bytes.
    static constexpr uint32_t kRxBufferSize = 20;
    // Counts 1 and 2 can never be a complete reply and are not tested.
    static constexpr uint32_t kFirstTestedCount = 3;
    // The worker gives up at the failure after this many failed attempts in a row.
    static constexpr uint32_t kMaxFailures = 5;
    // The pause that ends every pass of the worker loop and every step of the scan's wait.
    static constexpr int kPassPauseMs = 10;
    // How long ClosePort waits for the worker before it waits without limit.
    static constexpr uint32_t kCloseTimeoutMs = 10000;
    // The longest an attempt may read: the slowest answer the 100 ms silence rule lets through
    // (19 bytes, each up to 100 ms after the one before, the first up to 100 ms after the
    // write). A line that never falls silent fails its attempt after this, so the worker
    // gives up and the user is told, instead of waiting on the line for ever.
    static constexpr int kAttemptLimitMs =
        static_cast<int>(kIdentifyReplyLength + 1) * kReadSilenceMs;

private:
    enum class Verdict { GiveUp, Found, Undecided };

    // The line settings the controller needs, for the port numbered number (0: a path or a
    // device of the caller's making).
    void PreparePort(int number);
    bool OpenDone(bool opened);
    // Starts the worker on the open port with identify as its first request.
    void StartWorker();
    void WritePass(std::unique_ptr<VexloMessage>& current);
    void ReadPass(std::unique_ptr<VexloMessage>& current);
    // Reads the answer to request; true when it was accepted.
    bool ReadReply(const VexloMessage& request);
    // Queues the bytes of the attempt as the reply, with the request's tag.
    void PushReply(uint32_t tag);
    void GiveUp(std::unique_ptr<VexloMessage>& current);
    void ClearFlags();
    bool TryPort(int number, const std::string& devicePath);
    bool WaitForIdentify();
    bool WorkerIdle() const;
    static Verdict Judge(const VexloMessage& message);

    SerialPort m_port;
    STList<VexloMessage> m_requests;
    // A request is written and its answer is being read. Worker sets and clears it; the user
    // interface clears it at open, close and scan.
    std::atomic<bool> m_awaitingReply{false};
    STList<VexloMessage> m_replies;
    // Bytes of the current attempt; worker only.
    uint8_t m_rxBuffer[kRxBufferSize] = {};
    uint32_t m_rxCount = 0;
    // Failed attempts in a row. Worker counts; the user interface resets it at open, close, scan.
    std::atomic<uint32_t> m_failures{0};
    // Every failed attempt, never reset. Worker counts.
    std::atomic<uint64_t> m_failedAttempts{0};
    // An accepted reply has come since the port was opened. Worker sets it; the user interface
    // clears it.
    std::atomic<bool> m_identified{false};
    // A port scan is running. User interface only, but the destructor may clear it.
    std::atomic<bool> m_scanning{false};
    // The worker has taken a request out of the queue and not yet finished with it. Worker only;
    // the scan reads it to learn that nothing more can come.
    std::atomic<bool> m_holdingRequest{false};
    // User interface only.
    std::string m_openFailureDetail;
};

}  // namespace vexlo
