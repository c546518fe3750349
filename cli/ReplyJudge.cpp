/*
 * Sorts a message into one JudgedReply and words the failures among the kinds. JudgeReply returns
 * at the first test that fits, so each later test can rely on the earlier ones having failed, and
 * fields that do not belong to the kind found keep their defaults. FailureText works from that
 * result alone, while HexBytes reads the raw message whatever its kind.
 */
#include "ReplyJudge.h"

#include <cstdio>

namespace vexlo {

namespace {

constexpr uint32_t kIdentificationOffset = 2;
constexpr uint32_t kErrorCodeOffset = 3;

}  // namespace

JudgedReply JudgeReply(const VexloMessage& message)
{
    JudgedReply reply;
    // Must come first: the reads of byte 0 and of the last byte below need at least one byte.
    if (message.GetLength() == 0) {
        return reply;
    }
    if (message.IsStatus()) {
        switch (message.GetAt(0)) {
        case NotConnected: reply.kind = JudgedReply::Kind::NotConnected; break;
        case NotResponding: reply.kind = JudgedReply::Kind::NotResponding; break;
        default: break;
        }
        return reply;
    }
    const uint8_t first = message.GetAt(0);
    if (first == kErrorReplyByte) {
        // The window words an error reply by its code without testing its checksum.
        reply.kind = JudgedReply::Kind::DeviceError;
        reply.code = message.GetAt(kErrorCodeOffset);
        return reply;
    }
    if (message.GetAt(message.GetLength() - 1) != message.Checksum()) {
        reply.kind = JudgedReply::Kind::BadChecksum;
        return reply;
    }
    if (first == kIdentifyCommand) {
        reply.kind = JudgedReply::Kind::Identify;
        // With the 16 characters of an identification this reads bytes 2 to 17; a zero byte ends
        // the text sooner.
        for (uint32_t i = 0; i < kIdentificationLength; ++i) {
            const uint8_t c = message.GetAt(kIdentificationOffset + i);
            if (c == 0) {
                break;
            }
            reply.text += static_cast<char>(c);
        }
        return reply;
    }
    // The first byte carries both the memory kind, in its flag bit, and the address, under the
    // mask.
    reply.kind = (first & kRamFlag) ? JudgedReply::Kind::Ram : JudgedReply::Kind::Eeprom;
    reply.address = first & kAddressMask;
    reply.byte2 = message.GetAt(2);
    reply.byte3 = message.GetAt(3);
    return reply;
}

std::string FailureText(const JudgedReply& reply)
{
    switch (reply.kind) {
    case JudgedReply::Kind::NotConnected: return "Device not connected!";
    case JudgedReply::Kind::NotResponding: return "Device not responding (timeout)!";
    case JudgedReply::Kind::DeviceError: return DeviceErrorText(reply.code);
    case JudgedReply::Kind::BadChecksum: return "Wrong checksum!";
    default: return {};
    }
}

std::string HexBytes(const VexloMessage& message)
{
    std::string text;
    for (uint32_t i = 0; i < message.GetLength(); ++i) {
        // Two hex digits and the terminating zero fit: 7 becomes "07", 255 becomes "FF".
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", message.GetAt(i));
        if (i > 0) {
            text += ' ';
        }
        text += hex;
    }
    return text;
}

}  // namespace vexlo
