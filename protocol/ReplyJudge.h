// What a message from the connection means, decided in one place for every reader of replies
// (the tester window, vexlo, the port scan), and the connection worker's tests on the bytes of
// an attempt.
#pragma once

#include <cstdint>
#include <string>

#include "Requests.h"
#include "VexloMessage.h"

namespace vexlo {

enum class ReplyKind {
    Ignored,         // an empty message, or a status report of no known value
    NotConnected,    // the worker gave up before the controller had ever answered
    NotResponding,   // the worker gave up after the controller had answered
    DeviceError,     // the controller's error reply
    WrongChecksum,   // a frame whose last byte is not its checksum
    Identification,  // the identify reply
    RamReading,      // a RAM reply
    ParamValue,      // an EEPROM reply: the answer to a read, or to a write (bit 7 set)
    Unexpected,      // a correct reply, but not to the request it was judged against
};

struct ReplyMeaning {
    ReplyKind kind = ReplyKind::Ignored;
    // What the user is shown. A failure (see IsFailure): its message, such as "Device not
    // connected!". Identification: the 16 characters (Windows-1252), cut at a zero byte.
    // RamReading: FormatRamReading's text, empty for an address without a reading. ParamValue:
    // FormatParamValue's text, empty without a row.
    std::string text;
    // ParamValue with a row: FormatRawHex's text.
    std::string rawHex;
    // RamReading, ParamValue: byte 0 without bits 6 and 7.
    int address = -1;
    // RamReading: the row in RamVarTable. ParamValue: the selector row in EepromParamTable (only
    // those rows are shown). -1: no such row, and nothing to show.
    int row = -1;
    uint8_t code = 0;   // DeviceError: byte 3 (0xFF when the reply lacks it)
    uint8_t byte2 = 0;  // RamReading, ParamValue: the data bytes
    uint8_t byte3 = 0;

    // A status report, an error reply, a wrong checksum or an unexpected reply: the request it
    // ends gets no answer, and text says why.
    bool IsFailure() const;
};

// Judged in this order, the first test that applies deciding: an empty message; a status
// report, by its value; the controller's error reply, by its code whatever its checksum; the
// checksum; then the kind of reply by byte 0: '?' identification, bit 6 RAM, otherwise EEPROM.
ReplyMeaning JudgeMessage(const VexloMessage& message);
// The same, for a caller that waits for the answer to request: an identification, RAM reading
// or parameter value that does not answer it (another kind, or another address) is Unexpected.
// The write bit is not examined: a write is answered like a read of the same address.
ReplyMeaning JudgeMessage(const VexloMessage& message, const Request& request);

// The text shown for a status report of this LinkStatus ("Device not connected!"), or empty
// for another value; also for a caller that gives up waiting itself.
std::string LinkStatusText(uint8_t status);

// "07 00 00 78 80": a message's bytes in hexadecimal.
std::string MessageHex(const VexloMessage& message);

// ---- The connection worker's tests, on the bytes read so far in an attempt ----

// The length a reply announces by its first byte: the identify reply's for '?', a frame's
// otherwise.
uint32_t AnnouncedReplyLength(uint8_t firstByte);
// The count bytes are one whole reply: as long as its first byte announces, its checksum holding.
bool IsWholeReply(const uint8_t* bytes, uint32_t count);
// The controller's report of a request that came with a wrong checksum: an error reply of code
// kDeviceErrorWrongChecksum, known once a frame's length is in, before its checksum is.
bool IsChecksumErrorReply(const uint8_t* bytes, uint32_t count);
// Whether a whole reply that begins with firstByte is the answer to request: for identify any
// reply (the scan tells the kinds apart); otherwise one that names the request's own command
// byte, or the controller's error reply.
bool AnswersRequest(const VexloMessage& request, uint8_t firstByte);

}  // namespace vexlo
