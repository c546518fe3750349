// VexloMessage: one request frame, one received frame or one local status report.
#pragma once

#include <cstdint>
#include <string>

#include "STArray.h"

namespace vexlo {

// Byte 0 of a status report made by the connection worker when it gives up on a request.
enum LinkStatus : uint8_t {
    NotConnected = 0,   // no valid frame since the port was opened
    NotResponding = 1,  // at least one valid frame had come since the port was opened
};

constexpr uint8_t kIdentifyCommand = 0x3F;  // '?'
constexpr uint8_t kErrorReplyByte = 0xFF;
constexpr uint8_t kWriteFlag = 0x80;
constexpr uint8_t kRamFlag = 0x40;
constexpr uint8_t kAddressMask = 0x3F;
constexpr uint32_t kFrameLength = 5;
constexpr uint32_t kIdentifyReplyLength = 19;
constexpr uint32_t kIdentificationLength = 16;

// Codes of the controller's error reply, carried in its byte 3.
constexpr uint8_t kDeviceErrorWrongChecksum = 0x01;  // a request arrived with a wrong checksum
constexpr uint8_t kDeviceErrorInvalidLength = 0x02;
constexpr uint8_t kDeviceErrorInvalidSetEeprom = 0x03;
constexpr uint8_t kDeviceErrorInvalidGetEeprom = 0x04;
constexpr uint8_t kDeviceErrorInvalidGetRam = 0x05;

class VexloMessage : public STArray {
public:
    // Request frame of 5 bytes, checksum included.
    VexloMessage(uint8_t command, bool write, bool ram, uint8_t p1, uint8_t p2, uint8_t p3);
    // One-byte status report holding a LinkStatus.
    explicit VexloMessage(uint8_t status);
    // A copy of a received frame.
    VexloMessage(const uint8_t* bytes, uint32_t count);

    // 0xFF past the end or without a buffer.
    uint8_t GetAt(uint32_t index) const;
    // Ignored past the end or without a buffer.
    void SetAt(uint32_t index, uint8_t value);
    // Complement of the 8-bit sum of every byte but the last.
    uint8_t Checksum() const;
    bool IsStatus() const { return m_status; }
    // True when the last byte equals Checksum() (never for status reports or empty messages).
    bool HasValidChecksum() const;

    // Who asked: a request's tag goes with it through the connection onto its reply (or onto
    // the status report of a worker that gave up on it), so that a window sharing the
    // connection knows its own answers. 0: untagged.
    uint32_t Tag() const { return m_tag; }
    void SetTag(uint32_t tag) { m_tag = tag; }

private:
    bool m_status = false;
    uint32_t m_tag = 0;
};

// Complement of the 8-bit sum of count bytes: the checksum of a frame that they begin.
uint8_t ChecksumOf(const uint8_t* bytes, uint32_t count);

// Byte 0 of a request: the RAM flag wins over the write flag and leaves the identify command
// alone; the address bits are not masked.
uint8_t RequestCommandByte(uint8_t command, bool write, bool ram);

// The text shown for a device error code (byte 3 of an error reply), e.g.
// "Device: Invalid length!" or "Device: Unknown error (07)!".
std::string DeviceErrorText(uint8_t code);

}  // namespace vexlo
