#include "VexloMessage.h"

#include <cstdio>

namespace vexlo {

namespace {

constexpr uint32_t kCommandOffset = 0;
constexpr uint32_t kChecksumOffset = 4;
constexpr uint8_t kUnreadableByte = 0xFF;

}  // namespace

uint8_t ChecksumOf(const uint8_t* bytes, uint32_t count) {
    uint8_t sum = 0;
    for (uint32_t index = 0; index < count; ++index) {
        sum = static_cast<uint8_t>(sum + bytes[index]);
    }
    return static_cast<uint8_t>(~sum);
}

uint8_t RequestCommandByte(uint8_t command, bool write, bool ram) {
    // The RAM flag never touches the identify command: a RAM read of address 63 would
    // otherwise be indistinguishable from "?" with bit 6.
    if (ram) {
        return command == kIdentifyCommand ? command : static_cast<uint8_t>(command | kRamFlag);
    }
    if (write) {
        return static_cast<uint8_t>(command | kWriteFlag);
    }
    return command;
}

VexloMessage::VexloMessage(uint8_t command, bool write, bool ram, uint8_t p1, uint8_t p2,
                           uint8_t p3)
    : STArray(kFrameLength) {
    SetAt(kCommandOffset, RequestCommandByte(command, write, ram));
    SetAt(1, p1);
    SetAt(2, p2);
    SetAt(3, p3);
    if (GetLength() > kChecksumOffset) {
        SetAt(kChecksumOffset, Checksum());
    }
}

VexloMessage::VexloMessage(uint8_t status) : STArray(1), m_status(true) {
    SetAt(0, status);
}

VexloMessage::VexloMessage(const uint8_t* bytes, uint32_t count) : STArray(bytes, count) {}

uint8_t VexloMessage::GetAt(uint32_t index) const {
    if (m_buffer == nullptr || index >= m_length) {
        return kUnreadableByte;
    }
    return m_buffer[index];
}

void VexloMessage::SetAt(uint32_t index, uint8_t value) {
    if (m_buffer != nullptr && index < m_length) {
        m_buffer[index] = value;
    }
}

uint8_t VexloMessage::Checksum() const {
    // An empty message sums nothing (giving 0xFF) instead of wrapping length - 1 around.
    return ChecksumOf(m_buffer, m_length > 0 ? m_length - 1 : 0);
}

bool VexloMessage::HasValidChecksum() const {
    if (m_status || m_length == 0) {
        return false;
    }
    return Checksum() == GetAt(m_length - 1);
}

std::string DeviceErrorText(uint8_t code) {
    switch (code) {
    case kDeviceErrorWrongChecksum:
        return "Device: Wrong checksum!";
    case kDeviceErrorInvalidLength:
        return "Device: Invalid length!";
    case kDeviceErrorInvalidSetEeprom:
        return "Device: Invalid SET EEPROM Message!";
    case kDeviceErrorInvalidGetEeprom:
        return "Device: Invalid GET EEPROM Message!";
    case kDeviceErrorInvalidGetRam:
        return "Device: Invalid GET RAM Message!";
    default:
        break;
    }
    char text[40];
    std::snprintf(text, sizeof text, "Device: Unknown error (%02x)!", static_cast<unsigned>(code));
    return text;
}

}  // namespace vexlo
