// SimController: the simulated controller's request-to-reply logic, without any I/O.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vexlo {

class SimController {
public:
    static constexpr int kLastEepromAddress = 52;
    static constexpr int kEepromSize = 64;

    SimController();

    // The reply to one 5-byte request, exactly as the controller puts it on the wire.
    std::vector<uint8_t> HandleRequest(const std::array<uint8_t, 5>& request);

    // 16 characters (padded with blanks or cut to 16).
    void SetIdentification(const std::string& text);
    std::string Identification() const;

    uint8_t Eeprom(int address) const;
    void SetEeprom(int address, uint8_t value);
    // Big-endian value of size 1 or 2 at address, as a read reply carries it.
    unsigned EepromValue(int address, int size) const;
    void SetEepromValue(int address, int size, unsigned value);

    void SetIgnition(bool on);
    bool Ignition() const;

    // Moves the live RAM readings on (drift and noise); the line calls it before each RAM reply.
    void Tick();
    uint8_t Ram(int address) const;
    void SetRam(int address, uint8_t value);
    // Stops the readings from drifting (tests that compare exact readings).
    void SetReadingsFrozen(bool frozen);
};

}  // namespace vexlo
