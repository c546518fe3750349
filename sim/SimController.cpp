#include "SimController.h"

#include <algorithm>
#include <cmath>

#include "ParamTables.h"
#include "VexloMessage.h"

namespace vexlo {
namespace {

// Where the readings sit: a charging vehicle battery, and rails in the middle of their limits.
constexpr double kNominalInputVolts = 13.8;
constexpr double kMinInputVolts = 13.5;
constexpr double kMaxInputVolts = 14.1;
constexpr double kInputDriftStepVolts = 0.05;
// A 12 V battery under the starter motor's load.
constexpr double kCrankingInputVolts = 9.0;
constexpr int kRail5VCount = 128;   // 4.997 V at 0.03904 V a count
constexpr int kRail3V3Count = 169;  // 3.299 V at 0.01952 V a count
// The ignition input sits behind a diode: about one count below VIN when on.
constexpr int kIgnitionDropCounts = 1;

// Status bytes of a running supply and of one on standby (5 V standby only).
struct StatusBytes {
    uint8_t psuStatus;
    uint8_t sysFlagsHigh;
    uint8_t sysFlagsLow;
    uint8_t railStatus;
    uint8_t blinkVector;
};
constexpr StatusBytes kRunningStatus{0x0F, 0x00, 0x81, 0x07, 0xFF};
constexpr StatusBytes kStandbyStatus{0x01, 0x00, 0x00, 0x00, 0x11};

enum RamAddress : int {
    kRamVin = 0,
    kRamIgn = 1,
    kRam5V = 2,
    kRam3V3 = 3,
    kRamPsuStatus = 4,
    kRamSysFlagsHigh = 5,
    kRamSysFlagsLow = 6,
    kRamRailStatus = 7,
    kRamBlinkVector = 8,
};

// The image a fresh controller holds: addresses 0 to 52 in use, the rest erased (0xFF).
struct EepromDefault {
    int address;
    int size;
    unsigned value;
};
constexpr EepromDefault kEepromDefaults[] = {
    {0, 1, 77},      // ignition high limit 9.02 V
    {1, 1, 51},      // ignition low limit 5.97 V
    {2, 1, 20},      // ignition debounce 200 ms
    {3, 1, 3},       // delay before start-up 3 s
    {4, 1, 96},      // start-up zone 11.24 V
    {5, 1, 60},      // running zone 7.02 V
    {6, 1, 96},      // stopping zone 11.24 V
    {7, 1, 255},     // high shutdown 29.86 V
    {8, 1, 141},     // 5 V rail max 5.50 V
    {9, 1, 115},     // 5 V rail min 4.49 V
    {10, 1, 186},    // 3.3 V rail max 3.63 V
    {11, 1, 152},    // 3.3 V rail min 2.97 V
    {12, 1, 100},    // 12 V rail start-up 100 ms
    {13, 1, 50},     // 3.3 V rail start-up 50 ms
    {14, 2, 300},    // amplifier mute 3000 ms
    {16, 2, 50},     // power switch press 500 ms
    {18, 1, 3},      // start-up retries
    {19, 1, 5},      // 5 s between start-up retries
    {20, 1, 3},      // shutdown retries
    {21, 1, 5},      // 5 s between shutdown retries
    {22, 1, 60},     // emergency standby off 60 s
    {23, 1, 30},     // emergency rails off 30 s
    {24, 1, 50},     // PS ON stage 0 500 ms
    {25, 1, 100},    // PS ON stage 1 1000 ms
    {26, 2, 417},    // bit time at 2400 baud, us
    {28, 2, 3600},   // MODE 3 off-delay 01:00:00
    {30, 2, 7200},   // MODE 3 hard-off 02:00:00
    {32, 2, 900},    // MODE 2 off-delay 00:15:00
    {34, 2, 3600},   // MODE 2 hard-off 01:00:00
    {36, 2, 60},     // MODE 1 off-delay 00:01:00
    {38, 2, 600},    // MODE 1 hard-off 00:10:00
    {40, 2, 5},      // MODE 0 off-delay 00:00:05
    {42, 2, 60},     // MODE 0 hard-off 00:01:00
    {44, 2, 7200},   // MODE 4 off-delay 02:00:00
    {46, 2, 14400},  // MODE 4 hard-off 04:00:00
    {48, 1, 0},      // emergency off: switch off at once
    {49, 1, 0},      // offsets: none
    {50, 1, 0},     {51, 1, 0}, {52, 1, 0},
};

constexpr uint8_t kErasedByte = 0xFF;

// Volts per count of a reading: the scale the tester shows it with.
double VoltsPerCount(int address) {
    return RamVarTable[static_cast<std::size_t>(FindRamRowByAddress(address))].scale;
}

bool FitsEeprom(int address, int size) {
    return (size == 1 || size == 2) && address >= 0 &&
           address + size - 1 <= SimController::kLastEepromAddress;
}

}  // namespace

SimController::SimController()
    : m_identification(kDefaultIdentification), m_inputVolts(kNominalInputVolts) {
    m_eeprom.fill(kErasedByte);
    for (const EepromDefault& d : kEepromDefaults) {
        SetEepromValue(d.address, d.size, d.value);
    }
    UpdateReadings(false);
}

std::vector<uint8_t> SimController::HandleRequest(const std::array<uint8_t, 5>& request) {
    const VexloMessage frame(request.data(), static_cast<uint32_t>(request.size()));
    if (!frame.HasValidChecksum()) {
        return ErrorReply(kErrorWrongChecksum);
    }
    const uint8_t command = request[0];
    if (command == kIdentifyCommand) {
        return IdentifyReply();
    }
    if (command & kRamFlag) {
        // RAM cannot be written: a RAM command with the write bit is no valid RAM read.
        if (command & kWriteFlag) {
            return ErrorReply(kErrorInvalidGetRam);
        }
        return ReadRam(command, request[1]);
    }
    if (command & kWriteFlag) {
        return WriteEeprom(command, request[1], request[2], request[3]);
    }
    return ReadEeprom(command, request[1]);
}

std::vector<uint8_t> SimController::ReadRam(uint8_t command, uint8_t p1) const {
    const int address = command & kAddressMask;
    if (address > kLastRamAddress) {
        return ErrorReply(kErrorInvalidGetRam);
    }
    // Every RAM read names size 1 in p1, the two-byte flags included.
    if (p1 != 1) {
        return ErrorReply(kErrorInvalidLength);
    }
    const uint8_t high = address == kRamSysFlagsHigh ? m_ram[kRamSysFlagsHigh] : 0;
    const uint8_t low = address == kRamSysFlagsHigh ? m_ram[kRamSysFlagsLow] : m_ram[address];
    std::vector<uint8_t> reply{command, p1, high, low};
    AppendChecksum(reply);
    return reply;
}

std::vector<uint8_t> SimController::ReadEeprom(uint8_t command, uint8_t size) const {
    const int address = command & kAddressMask;
    if (size != 1 && size != 2) {
        return ErrorReply(kErrorInvalidLength);
    }
    if (!FitsEeprom(address, size)) {
        return ErrorReply(kErrorInvalidGetEeprom);
    }
    const unsigned value = EepromValue(address, size);
    std::vector<uint8_t> reply{command, size, static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value & 0xFF)};
    AppendChecksum(reply);
    return reply;
}

std::vector<uint8_t> SimController::WriteEeprom(uint8_t command, uint8_t size, uint8_t high,
                                                uint8_t low) {
    const int address = command & kAddressMask;
    if (!FitsEeprom(address, size)) {
        return ErrorReply(kErrorInvalidSetEeprom);
    }
    // A one-byte write stores p3 alone; p2 is not part of the value.
    SetEepromValue(address, size, size == 1 ? low : (unsigned{high} << 8) | low);
    return ReadEeprom(command, size);
}

std::vector<uint8_t> SimController::IdentifyReply() const {
    std::vector<uint8_t> reply(2 + kIdentificationLength, 0);
    reply[0] = kIdentifyCommand;
    std::copy_n(m_identification.begin(), kIdentificationLength, reply.begin() + 2);
    AppendChecksum(reply);
    return reply;
}

std::vector<uint8_t> SimController::ErrorReply(uint8_t code) {
    std::vector<uint8_t> reply{kErrorReplyByte, 0, 0, code};
    AppendChecksum(reply);
    return reply;
}

void SimController::AppendChecksum(std::vector<uint8_t>& frame) {
    frame.push_back(0);
    const VexloMessage message(frame.data(), static_cast<uint32_t>(frame.size()));
    frame.back() = message.Checksum();
}

void SimController::SetIdentification(const std::string& text) {
    m_identification = text.substr(0, kIdentificationLength);
    m_identification.resize(kIdentificationLength, ' ');
}

std::string SimController::Identification() const {
    return m_identification;
}

uint8_t SimController::Eeprom(int address) const {
    return address >= 0 && address < kEepromSize ? m_eeprom[address] : kErasedByte;
}

void SimController::SetEeprom(int address, uint8_t value) {
    if (address >= 0 && address < kEepromSize) {
        m_eeprom[address] = value;
    }
}

unsigned SimController::EepromValue(int address, int size) const {
    if (size == 2) {
        return (unsigned{Eeprom(address)} << 8) | Eeprom(address + 1);
    }
    return Eeprom(address);
}

void SimController::SetEepromValue(int address, int size, unsigned value) {
    if (size == 2) {
        SetEeprom(address, static_cast<uint8_t>(value >> 8));
        SetEeprom(address + 1, static_cast<uint8_t>(value & 0xFF));
    } else {
        SetEeprom(address, static_cast<uint8_t>(value & 0xFF));
    }
}

void SimController::SetIgnition(bool on) {
    m_ignition = on;
    UpdateReadings(false);
}

bool SimController::Ignition() const {
    return m_ignition;
}

void SimController::SetCranking(bool cranking) {
    if (cranking != m_cranking) {
        m_cranking = cranking;
        UpdateReadings(false);
    }
}

bool SimController::Cranking() const {
    return m_cranking;
}

void SimController::Tick() {
    if (m_frozen) {
        return;
    }
    std::uniform_real_distribution<double> step(-kInputDriftStepVolts, kInputDriftStepVolts);
    m_inputVolts = std::clamp(m_inputVolts + step(m_random), kMinInputVolts, kMaxInputVolts);
    UpdateReadings(true);
}

uint8_t SimController::Ram(int address) const {
    return address >= 0 && address < kRamSize ? m_ram[address] : 0;
}

void SimController::SetRam(int address, uint8_t value) {
    if (address >= 0 && address < kRamSize) {
        m_ram[address] = value;
        m_ramPinned[address] = true;
    }
}

void SimController::ReleaseRam(int address) {
    if (address >= 0 && address < kRamSize) {
        m_ramPinned[address] = false;
        UpdateReadings(false);
    }
}

void SimController::SetReadingsFrozen(bool frozen) {
    m_frozen = frozen;
}

void SimController::UpdateReadings(bool withNoise) {
    std::uniform_int_distribution<int> noise(-1, 1);
    const auto jitter = [&] { return withNoise ? noise(m_random) : 0; };

    const double inputVolts = m_cranking ? kCrankingInputVolts : m_inputVolts;
    const int vin = static_cast<int>(std::lround(inputVolts / VoltsPerCount(kRamVin)));
    PutRam(kRamVin, vin);
    if (m_ignition) {
        PutRam(kRamIgn, static_cast<int>(std::lround(inputVolts / VoltsPerCount(kRamIgn))) -
                            kIgnitionDropCounts);
    } else {
        PutRam(kRamIgn, withNoise ? noise(m_random) + 1 : 0);
    }
    PutRam(kRam5V, kRail5VCount + jitter());
    PutRam(kRam3V3, kRail3V3Count + jitter());

    const StatusBytes& status = m_ignition ? kRunningStatus : kStandbyStatus;
    PutRam(kRamPsuStatus, status.psuStatus);
    PutRam(kRamSysFlagsHigh, status.sysFlagsHigh);
    PutRam(kRamSysFlagsLow, status.sysFlagsLow);
    PutRam(kRamRailStatus, status.railStatus);
    PutRam(kRamBlinkVector, status.blinkVector);
}

void SimController::PutRam(int address, int value) {
    if (!m_ramPinned[address]) {
        m_ram[address] = static_cast<uint8_t>(std::clamp(value, 0, 255));
    }
}

}  // namespace vexlo
