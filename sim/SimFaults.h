// SimFaults: the faults that the simulated controller can be told to have, how they shape its
// answer to one request, and SimResponder, the controller with its faults as both the line on a
// pseudo-terminal and the in-process port serve it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "SimController.h"

namespace vexlo {

struct SimFaults {
    bool silent = false;         // never answer
    int answerEveryNth = 0;      // 0 or 1: answer every request; N: only every Nth
    int replyDelayMs = 0;        // extra delay before the reply starts
    int splitAfterByte = 0;      // 0: no split; k: pause after the k-th reply byte
    int splitGapMs = 0;          // length of that pause
    bool wrongChecksum = false;  // corrupt the reply's checksum byte
    int errorCode = -1;          // -1: none; else answer FF 00 00 code + checksum
    // -1: none; else every parameter read or write of this EEPROM address gets the controller's
    // invalid-get or invalid-set error, as a controller with a damaged cell might answer.
    int errorAtEepromAddress = -1;
    // -1: none; else a write of this EEPROM address stores the value with its lowest bit
    // flipped, and answers with what it stored, as a cell that does not keep what it is given.
    int storeOtherwiseAtEepromAddress = -1;
    std::vector<uint8_t> noiseBefore;  // bytes sent before each reply
    bool chatter = false;              // a line that never falls silent
    int hangUpAfter = 0;               // 0: never; N: close the line after the N-th request
    bool identifyAsFrame = false;  // answer identify with a correct 5-byte frame of another kind
    int crankEverySec = 0;  // 0: never; N: the engine cranks N s after SetFaults and every N s
};

// What the controller does with the count-th request since the faults were set.
enum class SimAction { Answer, Ignore, HangUp };
SimAction DecideSimAction(const SimFaults& faults, int count);

// The line both sides of the simulated controller model.
// One byte on a 2400-baud 8N1 line: start bit, 8 data bits, stop bit.
inline constexpr std::chrono::microseconds kSimByteTime{1000000 / 240};
// Silence after which the bytes of an incomplete request are thrown away.
inline constexpr std::chrono::milliseconds kSimPartialRequestSilence{100};
// Spacing of the bytes of a chattering line: short of the 100 ms that ends a reader's wait.
inline constexpr std::chrono::milliseconds kSimChatterInterval{5};
inline constexpr uint8_t kSimChatterByte = 0x00;

// A byte's time on the line: none when the line's timing is not modelled.
inline std::chrono::steady_clock::duration SimByteTime(bool lineTiming) {
    return lineTiming ? std::chrono::steady_clock::duration(kSimByteTime)
                      : std::chrono::steady_clock::duration::zero();
}

// The frame that answers identify under identifyAsFrame: a valid EEPROM reply (address 1).
inline constexpr uint8_t kIdentifyAsFrameReply[4] = {0x01, 0x01, 0x00, 0x05};

// The reply to a request with the faults applied (the caller guards the controller).
std::vector<uint8_t> BuildSimReply(SimController& controller, const std::array<uint8_t, 5>& frame,
                                   const SimFaults& faults);

// How long each crank of the crankEverySec fault holds VIN down.
inline constexpr std::chrono::seconds kSimCrankDuration{2};

// Whether the crankEverySec fault has the engine cranking `elapsed` after the faults were set:
// during the first kSimCrankDuration of every period, the first period excluded.
bool SimCrankingAt(int crankEverySec, std::chrono::steady_clock::duration elapsed);

// What became of one complete request.
struct SimHandled {
    SimAction action = SimAction::Answer;
    SimFaults faults;            // the faults it was judged by, which also shape how it is sent
    std::vector<uint8_t> reply;  // empty unless the action is Answer
};

// The simulated controller and its faults, under one lock: the controller's state, the faults,
// and the count of requests and the time since the faults were set. Thread-safe.
class SimResponder {
public:
    // Sets the faults and restarts the count of answerEveryNth and hangUpAfter and the clock of
    // crankEverySec.
    void SetFaults(const SimFaults& faults);
    SimFaults Faults() const;
    // Restarts the count and the clock with the faults unchanged, as a line plugged in again.
    void RestartFaults();

    // One complete request: counts it, decides by the faults what to do with it and, when it is
    // to be answered, builds the reply with the engine cranking or not.
    SimHandled Handle(const std::array<uint8_t, 5>& frame);

    // Runs f on the controller under the lock, and returns what f returns.
    template <typename F>
    auto WithController(F&& f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_controller);
    }
    template <typename F>
    auto WithController(F&& f) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(static_cast<const SimController&>(m_controller));
    }

private:
    using Clock = std::chrono::steady_clock;

    mutable std::mutex m_mutex;  // guards everything below
    SimController m_controller;
    SimFaults m_faults;
    int m_faultCount = 0;                            // requests since the faults were set
    Clock::time_point m_faultsSince = Clock::now();  // when they were set
};

}  // namespace vexlo
