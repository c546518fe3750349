/*
 * Turns a message from the connection into a ReplyMeaning: its kind, its data and the text to
 * show. JudgeMessage picks out status reports, error replies and bad checksums before it hands a
 * frame to Identification or Reading, which look up table rows and format values. The overload
 * with a request then checks that the result answers that request. The functions at the end work
 * on raw bytes instead, for a reply that may still be incomplete.
 */
#include "ReplyJudge.h"

#include <cstdio>

#include "ParamTables.h"
#include "ValueConversion.h"

namespace vexlo {

namespace {

constexpr uint32_t kIdentificationOffset = 2;
constexpr uint32_t kHighByteOffset = 2;
constexpr uint32_t kLowByteOffset = 3;
// The same position as the low data byte; byte 0 decides which of the two it is.
constexpr uint32_t kErrorCodeOffset = 3;

ReplyMeaning Failure(ReplyKind kind, std::string text) {
    ReplyMeaning meaning;
    meaning.kind = kind;
    meaning.text = std::move(text);
    return meaning;
}

ReplyMeaning StatusReport(uint8_t status) {
    switch (status) {
    case NotConnected:
        return Failure(ReplyKind::NotConnected, LinkStatusText(status));
    case NotResponding:
        return Failure(ReplyKind::NotResponding, LinkStatusText(status));
    default:
        return ReplyMeaning{};
    }
}

ReplyMeaning Identification(const VexloMessage& message) {
    ReplyMeaning meaning;
    meaning.kind = ReplyKind::Identification;
    for (uint32_t i = 0; i < kIdentificationLength; ++i) {
        const uint8_t c = message.GetAt(kIdentificationOffset + i);
        if (c == 0) {
            break;
        }
        meaning.text += static_cast<char>(c);
    }
    return meaning;
}

ReplyMeaning Reading(const VexloMessage& message) {
    ReplyMeaning meaning;
    // The mask removes the write and RAM flags, leaving the bare address that the table searches
    // expect.
    meaning.address = message.GetAt(0) & kAddressMask;
    meaning.byte2 = message.GetAt(kHighByteOffset);
    meaning.byte3 = message.GetAt(kLowByteOffset);
    if ((message.GetAt(0) & kRamFlag) != 0) {
        meaning.kind = ReplyKind::RamReading;
        meaning.row = FindRamRowByAddress(meaning.address);
        // Without a row the kind, address and data bytes are still set, and text stays empty.
        if (meaning.row >= 0) {
            meaning.text = FormatParamValue(RamVarTable[static_cast<std::size_t>(meaning.row)],
                                            meaning.byte2, meaning.byte3);
        }
        return meaning;
    }
    meaning.kind = ReplyKind::ParamValue;
    // An unlisted parameter gets no row here, so its value is not formatted even though
    // EepromParamTable describes it.
    meaning.row = FindListedRowByAddress(meaning.address);
    if (meaning.row >= 0) {
        const ParamDef& row = EepromParamTable[static_cast<std::size_t>(meaning.row)];
        meaning.text = FormatParamValue(row, meaning.byte2, meaning.byte3);
        meaning.rawHex = FormatRawHex(row, meaning.byte2, meaning.byte3);
    }
    return meaning;
}

// Whether a reply of this meaning is what the request asks for.
bool IsAnswerTo(const ReplyMeaning& meaning, const Request& request) {
    // Builds the command byte with its flags, so that the request can be compared with byte 0 of a
    // reply.
    const uint8_t command = RequestCommandByte(request.command, request.write, request.ram);
    if (command == kIdentifyCommand) {
        return meaning.kind == ReplyKind::Identification;
    }
    const ReplyKind kind =
        (command & kRamFlag) != 0 ? ReplyKind::RamReading : ReplyKind::ParamValue;
    // Masking drops the write bit: a write to address 7 has command byte 0x87 and accepts a reply
    // for address 7.
    return meaning.kind == kind && meaning.address == (command & kAddressMask);
}

}  // namespace

bool ReplyMeaning::IsFailure() const {
    switch (kind) {
    case ReplyKind::NotConnected:
    case ReplyKind::NotResponding:
    case ReplyKind::DeviceError:
    case ReplyKind::WrongChecksum:
    case ReplyKind::Unexpected:
        return true;
    default:
        return false;
    }
}

ReplyMeaning JudgeMessage(const VexloMessage& message) {
    if (message.GetLength() == 0) {
        return ReplyMeaning{};
    }
    // This must come before the tests on byte 0 below, since a status report carries its status
    // value there, not a command byte.
    if (message.IsStatus()) {
        return StatusReport(message.GetAt(0));
    }
    const uint8_t first = message.GetAt(0);
    if (first == kErrorReplyByte) {
        ReplyMeaning meaning = Failure(ReplyKind::DeviceError, "");
        meaning.code = message.GetAt(kErrorCodeOffset);
        meaning.text = DeviceErrorText(meaning.code);
        return meaning;
    }
    if (!message.HasValidChecksum()) {
        return Failure(ReplyKind::WrongChecksum, "Wrong checksum!");
    }
    // '?' is 0x3F, with bit 6 clear, so Reading would take this reply for EEPROM address 63.
    if (first == kIdentifyCommand) {
        return Identification(message);
    }
    return Reading(message);
}

ReplyMeaning JudgeMessage(const VexloMessage& message, const Request& request) {
    ReplyMeaning meaning = JudgeMessage(message);
    // Failures pass through unchanged, so a device error or a timeout keeps its own text instead
    // of becoming Unexpected.
    if (meaning.IsFailure() || meaning.kind == ReplyKind::Ignored || IsAnswerTo(meaning, request)) {
        return meaning;
    }
    return Failure(ReplyKind::Unexpected, "Unexpected reply: " + MessageHex(message));
}

std::string LinkStatusText(uint8_t status) {
    switch (status) {
    case NotConnected:
        return "Device not connected!";
    case NotResponding:
        return "Device not responding (timeout)!";
    default:
        return {};
    }
}

std::string MessageHex(const VexloMessage& message) {
    std::string text;
    for (uint32_t i = 0; i < message.GetLength(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(message.GetAt(i)));
        if (i > 0) {
            text += ' ';
        }
        text += hex;
    }
    return text;
}

uint32_t AnnouncedReplyLength(uint8_t firstByte) {
    return firstByte == kIdentifyCommand ? kIdentifyReplyLength : kFrameLength;
}

bool IsWholeReply(const uint8_t* bytes, uint32_t count) {
    // The zero test comes first because the announced length is read from bytes[0].
    if (count == 0 || count != AnnouncedReplyLength(bytes[0])) {
        return false;
    }
    return ChecksumOf(bytes, count - 1) == bytes[count - 1];
}

bool IsChecksumErrorReply(const uint8_t* bytes, uint32_t count) {
    // The length test guards the read of byte 3.
    return count >= kFrameLength && bytes[0] == kErrorReplyByte &&
           bytes[kErrorCodeOffset] == kDeviceErrorWrongChecksum;
}

bool AnswersRequest(const VexloMessage& request, uint8_t firstByte) {
    const uint8_t command = request.GetAt(0);
    // The whole byte is compared, flags included, which is stricter than IsAnswerTo: the reply to
    // a write must have bit 7 set as well.
    return command == kIdentifyCommand || firstByte == command || firstByte == kErrorReplyByte;
}

}  // namespace vexlo
