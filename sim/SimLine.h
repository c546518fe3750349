// SimLine: the simulated controller served on a pseudo-terminal, with the line's timing and
// switchable faults.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PseudoTerminal.h"
#include "SimController.h"
#include "SimFaults.h"

namespace vexlo {

struct SimRequest {
    std::vector<uint8_t> bytes;  // the 5 bytes received
    std::chrono::steady_clock::time_point receivedAt;
};

class SimLine {
public:
    struct Options {
        bool lineTiming = true;  // 2400 baud 8N1: 1/240 s a byte in both directions
        std::string linkPath;    // optional symbolic link to the device path
    };

    // The line's timing (SimFaults.h).
    static constexpr std::chrono::microseconds kByteTime = kSimByteTime;
    static constexpr std::chrono::milliseconds kPartialRequestSilence = kSimPartialRequestSilence;
    static constexpr std::chrono::milliseconds kChatterInterval = kSimChatterInterval;
    static constexpr uint8_t kChatterByte = kSimChatterByte;
    // The frame that answers identify under identifyAsFrame.
    static constexpr const uint8_t (&kIdentifyAsFrameReply)[4] = vexlo::kIdentifyAsFrameReply;
    // The crankEverySec fault (SimFaults.h).
    static constexpr std::chrono::seconds kCrankDuration = kSimCrankDuration;
    static bool CrankingAt(int crankEverySec, std::chrono::steady_clock::duration elapsed) {
        return SimCrankingAt(crankEverySec, elapsed);
    }

    SimLine();
    explicit SimLine(Options options);
    ~SimLine();  // stops the line
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    // Opens the pseudo-terminal (raw, before anyone opens it) and starts serving it. Clears the
    // recorded requests and the fault counters. True when the line is (already) running.
    bool Start();
    void Stop();
    bool IsRunning() const;
    // Why the last Start failed.
    std::string LastError() const;

    // The path the tester opens: the link path when one was given, else the pty's path.
    std::string DevicePath() const;
    // The pty's own path (changes at each Start); empty before the first Start.
    std::string PtyPath() const;

    // Thread-safe access to the controller's state and faults. SetFaults restarts the counts of
    // answerEveryNth and hangUpAfter.
    void SetFaults(const SimFaults& faults);
    SimFaults Faults() const;
    void SetIdentification(const std::string& text);
    std::string Identification() const;
    void SetEeprom(int address, uint8_t value);
    uint8_t Eeprom(int address) const;
    void SetIgnition(bool on);
    bool Ignition() const;
    void SetReadingsFrozen(bool frozen);
    // Pins a RAM byte (see SimController::SetRam); ReleaseRam lets it follow the readings again.
    void SetRam(int address, uint8_t value);
    void ReleaseRam(int address);
    uint8_t Ram(int address) const;

    // Every complete request received since Start (or ClearRequests), oldest first.
    std::vector<SimRequest> Requests() const;
    size_t RequestCount() const;
    void ClearRequests();
    // True once at least n requests have been received; false after the timeout.
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

    // How late the serving thread was at worst in one exchange since Start (or ClearRequests):
    // the time it spent ready to run but kept off the CPU, from the end of the exchange before
    // until its answer was out, or the time its answer took beyond the faults' own delays,
    // whichever is more. A test whose verdict depends on the line's timing looks at it to tell
    // a late tester from a simulator that a busy machine kept waiting.
    std::chrono::microseconds MostLate() const;

    // Closes the line now, as if the cable were pulled; Start() brings it back (same link path).
    void HangUp();

private:
    using Clock = std::chrono::steady_clock;

    void Serve();
    // Answers one complete request; false when the line is to hang up.
    bool HandleFrame(const std::array<uint8_t, 5>& frame, Clock::time_point arrivedAt);
    // Sends the reply with its faults; returns the time the faults themselves take on the line
    // (delay, gap, bytes at the line's pace).
    Clock::duration SendReply(const std::vector<uint8_t>& reply, const SimFaults& faults);
    // Ends one exchange: records how late it was and starts the count for the next.
    void EndExchange(Clock::time_point receivedAt, Clock::duration intended);
    // Writes bytes, paced as the wire would carry them when line timing is on.
    void SendBytes(const uint8_t* bytes, size_t count);
    // Waits until deadline, chattering meanwhile when asked; false when the line is stopping.
    bool WaitUntil(Clock::time_point deadline);
    // While nobody has the port open: waits until somebody opens it, the line is woken, or a
    // safety re-check is due.
    void WaitForPeer(int openWatch);
    void Chatter();
    void WriteToLine(const uint8_t* bytes, size_t count);
    bool SlaveIsOpen() const;
    void Wake();
    void DrainWake();
    void JoinAndClose();

    Options m_options;
    PseudoTerminal m_pty;  // the serving thread uses it; Start and Stop only while none runs
    int m_wakePipe[2] = {
        -1, -1};  // cuts the serving thread's waits; made, written and closed under m_lifecycle
    std::thread m_thread;
    std::mutex m_lifecycle;  // Start, Stop and HangUp one at a time

    std::atomic<bool> m_stopRequested{false};  // written by Stop and HangUp
    std::atomic<bool> m_running{false};  // written by Start, Stop and the thread's own hang-up
    std::atomic<bool> m_chatter{false};  // written by SetFaults
    Clock::time_point m_lastChatter{};   // serving thread only
    // The serving thread's time kept off the CPU at the end of the exchange before; serving
    // thread only.
    std::chrono::nanoseconds m_waitedBefore{0};

    SimResponder m_responder;  // the controller and its faults, restarted by Start

    mutable std::mutex m_mutex;  // guards everything below
    mutable std::condition_variable m_requestArrived;
    std::vector<SimRequest> m_requests;
    std::chrono::microseconds m_mostLate{0};
    std::string m_ptyPath;
    std::string m_lastError;
};

}  // namespace vexlo
