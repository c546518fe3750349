// SimLine: the simulated controller served on a pseudo-terminal, with the line's timing and
// switchable faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "SimController.h"

namespace vexlo {

struct SimFaults {
    bool silent = false;                // never answer
    int answerEveryNth = 0;             // 0 or 1: answer every request; N: only every Nth
    int replyDelayMs = 0;               // extra delay before the reply starts
    int splitAfterByte = 0;             // 0: no split; k: pause after the k-th reply byte
    int splitGapMs = 0;                 // length of that pause
    bool wrongChecksum = false;         // corrupt the reply's checksum byte
    int errorCode = -1;                 // -1: none; else answer FF 00 00 code + checksum
    std::vector<uint8_t> noiseBefore;   // bytes sent before each reply
    bool chatter = false;               // a line that never falls silent
    int hangUpAfter = 0;                // 0: never; N: close the line after the N-th request
    bool identifyAsFrame = false;       // answer identify with a correct 5-byte frame of another kind
};

struct SimRequest {
    std::vector<uint8_t> bytes;                         // the 5 bytes received
    std::chrono::steady_clock::time_point receivedAt;
};

class SimLine {
public:
    struct Options {
        bool lineTiming = true;     // 2400 baud 8N1: 1/240 s a byte in both directions
        std::string linkPath;       // optional symbolic link to the device path
    };

    SimLine();
    explicit SimLine(Options options);
    ~SimLine();  // stops the line

    // Opens the pseudo-terminal (raw, before anyone opens it) and starts serving it.
    bool Start();
    void Stop();
    bool IsRunning() const;

    // The path the tester opens: the link path when one was given, else the pty's path.
    std::string DevicePath() const;

    // Thread-safe access to the controller's state and faults.
    void SetFaults(const SimFaults& faults);
    SimFaults Faults() const;
    void SetIdentification(const std::string& text);
    void SetEeprom(int address, uint8_t value);
    uint8_t Eeprom(int address) const;
    void SetIgnition(bool on);
    void SetReadingsFrozen(bool frozen);
    void SetRam(int address, uint8_t value);

    // Every complete request received since Start (or ClearRequests), oldest first.
    std::vector<SimRequest> Requests() const;
    size_t RequestCount() const;
    void ClearRequests();
    // True once at least n requests have been received; false after the timeout.
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

    // Closes the line now, as if the cable were pulled; Start() brings it back (same link path).
    void HangUp();
};

}  // namespace vexlo
