// SimController: the simulated controller's request-to-reply logic, without any I/O.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vexlo {

class SimController {
public:
    static constexpr int kLastEepromAddress = 52;
    static constexpr int kEepromSize = 64;
    // RAM addresses 0 to 8 answer a read; "SYS Flags" spans 5 (high byte) and 6 (low byte).
    static constexpr int kLastRamAddress = 8;
    static constexpr int kRamSize = kLastRamAddress + 1;
    static constexpr const char* kDefaultIdentification = "VexloSim v1.0.0 ";

    // Error codes of the controller's error reply FF 00 00 code checksum.
    static constexpr uint8_t kErrorWrongChecksum = 1;
    static constexpr uint8_t kErrorInvalidLength = 2;
    static constexpr uint8_t kErrorInvalidSetEeprom = 3;
    static constexpr uint8_t kErrorInvalidGetEeprom = 4;
    static constexpr uint8_t kErrorInvalidGetRam = 5;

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

    // Ignition on (the default) lifts the IGN reading to about VIN and sets the status bytes of a
    // running supply; off drops IGN to about 0 V and shows the supply on standby.
    void SetIgnition(bool on);
    bool Ignition() const;

    // Cranking (the starter motor turning) pulls the input down to about 9 V: VIN and IGN follow
    // it, the rails stay up. Stopped, the readings are back where the input was.
    void SetCranking(bool cranking);
    bool Cranking() const;

    // Moves the live RAM readings on (drift and noise); the line calls it before each RAM reply.
    void Tick();
    uint8_t Ram(int address) const;
    // Pins the byte: neither Tick nor SetIgnition changes it until ReleaseRam.
    void SetRam(int address, uint8_t value);
    void ReleaseRam(int address);
    // Stops the readings from drifting (tests that compare exact readings).
    void SetReadingsFrozen(bool frozen);

    // The error reply FF 00 00 code with its checksum.
    static std::vector<uint8_t> ErrorReply(uint8_t code);
    // Appends the checksum of the bytes already in frame.
    static void AppendChecksum(std::vector<uint8_t>& frame);

private:
    std::vector<uint8_t> ReadRam(uint8_t command, uint8_t p1) const;
    std::vector<uint8_t> ReadEeprom(uint8_t command, uint8_t size) const;
    std::vector<uint8_t> WriteEeprom(uint8_t command, uint8_t size, uint8_t high, uint8_t low);
    std::vector<uint8_t> IdentifyReply() const;
    // Writes the readings that follow from the model into every byte that is not pinned.
    void UpdateReadings(bool withNoise);
    void PutRam(int address, int value);

    std::array<uint8_t, kEepromSize> m_eeprom{};
    std::array<uint8_t, kRamSize> m_ram{};
    std::array<bool, kRamSize> m_ramPinned{};
    std::string m_identification;
    bool m_ignition = true;
    bool m_cranking = false;
    bool m_frozen = false;
    double m_inputVolts;        // the drifting input voltage behind the VIN and IGN readings
    std::minstd_rand m_random;  // fixed seed: a run's readings repeat
};

}  // namespace vexlo
