// SimFaults: the faults that the simulated controller can be told to have, and how they shape
// its answer to one request; shared by the line on a pseudo-terminal and the in-process port.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "SimController.h"

namespace vexlo {

struct SimFaults {
    bool silent = false;               // never answer
    int answerEveryNth = 0;            // 0 or 1: answer every request; N: only every Nth
    int replyDelayMs = 0;              // extra delay before the reply starts
    int splitAfterByte = 0;            // 0: no split; k: pause after the k-th reply byte
    int splitGapMs = 0;                // length of that pause
    bool wrongChecksum = false;        // corrupt the reply's checksum byte
    int errorCode = -1;                // -1: none; else answer FF 00 00 code + checksum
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

}  // namespace vexlo
