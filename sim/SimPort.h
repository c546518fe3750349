// SimPort: the simulated controller inside the program, behind the serial port seam, for
// systems without pseudo-terminals (Windows). The same controller, faults and 2400-baud timing
// as SimLine: a written byte takes its time on the wire, a reply comes byte by byte.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PortIo.h"
#include "SimFaults.h"

namespace vexlo {

// The controller's state, shared by the ports opened onto it (one at a time, as a serial
// device is), and by whoever sets its faults. Thread-safe.
class SimDevice : public std::enable_shared_from_this<SimDevice> {
public:
    struct Options {
        bool lineTiming = true;  // 2400 baud 8N1: 1/240 s a byte in both directions
    };

    static std::shared_ptr<SimDevice> Create(Options options);
    static std::shared_ptr<SimDevice> Create() { return Create(Options{}); }

    // A fresh port onto the controller: the line as it is when a cable is plugged in, with the
    // fault counters and the crank's clock restarted (so a hung-up line comes back at the next
    // open).
    std::unique_ptr<PortIo> Open();

    // SetFaults restarts the counts of answerEveryNth and hangUpAfter and the clock of
    // crankEverySec.
    void SetFaults(const SimFaults& faults);
    SimFaults Faults() const;
    void SetIdentification(const std::string& text);
    void SetEeprom(int address, uint8_t value);
    uint8_t Eeprom(int address) const;
    void SetReadingsFrozen(bool frozen);
    // Pins a RAM byte (see SimController::SetRam).
    void SetRam(int address, uint8_t value);
    // Complete requests received since the device was made.
    size_t RequestCount() const;
    // The bytes of every complete request since the device was made (or ClearRequests), oldest
    // first.
    std::vector<std::vector<uint8_t>> Requests() const;
    void ClearRequests();
    // True once at least n requests are in Requests(); false after the timeout.
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

private:
    friend class SimPortIo;
    explicit SimDevice(Options options) : m_options(options) {}

    // One complete request, counted.
    SimHandled Handle(const std::array<uint8_t, 5>& frame);

    const Options m_options;
    SimResponder m_responder;  // the controller and its faults, restarted at each Open
    std::atomic<size_t> m_requestCount{0};
    mutable std::mutex m_logMutex;  // guards m_requests
    mutable std::condition_variable m_requestArrived;
    std::vector<std::vector<uint8_t>> m_requests;
};

// Numbers COM n as a port onto the device, called name in listings (see ComPorts.h);
// MapComPort(number, "") takes the number back.
void MapSimDevice(int number, const std::string& name, const std::shared_ptr<SimDevice>& device);

}  // namespace vexlo
