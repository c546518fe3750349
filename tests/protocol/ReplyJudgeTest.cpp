/*
 * Checks how bytes received from the controller are judged, from raw bytes up to the text a user
 * reads. IsWholeReply and IsChecksumErrorReply look at raw bytes, AnswersRequest matches a first
 * byte with the request in hand, and JudgeMessage turns a message into a kind, a text, an address
 * and a row. Given a request too, JudgeMessage reports a correct reply to something else as
 * Unexpected. Small helpers build the input messages. Expected rows and texts follow from
 * EepromParamTable and RamVarTable, so a change there can fail cases here.
 */
#include "ReplyJudge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParamTables.h"

namespace vexlo {
namespace {

// The bytes with their checksum appended.
std::vector<uint8_t> Framed(std::vector<uint8_t> bytes) {
    // The checksum is the complement of the sum's low byte: 07 + 00 + 00 + 78 is 7F, which gives
    // 80. Some frames below spell it out instead, so a wrong ChecksumOf cannot simply agree with
    // itself.
    bytes.push_back(ChecksumOf(bytes.data(), static_cast<uint32_t>(bytes.size())));
    return bytes;
}

// A text of 16 characters gives 19 bytes: command, zero, text, checksum. The string's own length
// counts, so a zero byte inside the text is kept.
std::vector<uint8_t> IdentifyReply(const std::string& text) {
    std::vector<uint8_t> bytes{kIdentifyCommand, 0x00};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return Framed(bytes);
}

// The constructor decides what the message is: the same byte is a status report through the first
// and a one-byte frame through the second. at(0) makes a status case without bytes throw instead
// of reading past the end.
VexloMessage Message(const std::vector<uint8_t>& bytes, bool status) {
    if (status) {
        return VexloMessage(bytes.at(0));
    }
    return VexloMessage(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

const ParamDef& kMaxVin = EepromParamTable[7];  // "Max. allowed VIN voltage", address 7

// Every kind a message can be, with the texts the window and vexlo show for it.
TEST(ReplyJudgeTest, JudgesEachKindWithItsText) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool status = false;  // a status report holding bytes[0]
        ReplyKind kind;
        std::string text{};
        // Here and in row, -1 means there is none. An address can be known without a row: RAM
        // address 6 and the unlisted EEPROM address 2 keep theirs, while row stays -1 and the text
        // stays empty.
        int address = -1;
        // An index into RamVarTable for a RamReading, into EepromParamTable for a ParamValue.
        int row = -1;
        // Holds as many bytes as the row's size: 78 for one, 0E 10 for two. RAM readings leave it
        // empty.
        std::string rawHex{};
    };
    // A first byte FF makes an error reply whatever its checksum, so that test has to come before
    // the checksum's. Readings are raw value times scale: FF is 255 * 0.1171 = 29.8605, shown as
    // 29.86, and 78 is 120 * 0.1171 = 14.052, shown as 14.05. Byte 1 is 00 in some replies and the
    // size in others; both are accepted.
    const Case cases[] = {
        {.name = "empty message", .bytes = {}, .kind = ReplyKind::Ignored},
        {.name = "not connected",
         .bytes = {NotConnected},
         .status = true,
         .kind = ReplyKind::NotConnected,
         .text = "Device not connected!"},
        {.name = "not responding",
         .bytes = {NotResponding},
         .status = true,
         .kind = ReplyKind::NotResponding,
         .text = "Device not responding (timeout)!"},
        {.name = "a status report of another value",
         .bytes = {7},
         .status = true,
         .kind = ReplyKind::Ignored},
        {.name = "a one-byte frame is no status report",
         .bytes = {NotConnected},
         .kind = ReplyKind::WrongChecksum,
         .text = "Wrong checksum!"},
        {.name = "error reply",
         .bytes = {0xFF, 0x00, 0x00, 0x03, 0xFD},
         .kind = ReplyKind::DeviceError,
         .text = "Device: Invalid SET EEPROM Message!"},
        {.name = "error reply of an unknown code",
         .bytes = {0xFF, 0x00, 0x00, 0x07, 0xF9},
         .kind = ReplyKind::DeviceError,
         .text = "Device: Unknown error (07)!"},
        {.name = "error reply with a wrong checksum is worded by its code",
         .bytes = {0xFF, 0x00, 0x00, 0x07, 0x00},
         .kind = ReplyKind::DeviceError,
         .text = "Device: Unknown error (07)!"},
        {.name = "error reply cut short reads code ff",
         .bytes = {0xFF, 0x00},
         .kind = ReplyKind::DeviceError,
         .text = "Device: Unknown error (ff)!"},
        {.name = "wrong checksum",
         .bytes = {0x07, 0x00, 0x00, 0x78, 0x81},
         .kind = ReplyKind::WrongChecksum,
         .text = "Wrong checksum!"},
        {.name = "identification of 16 characters",
         .bytes = IdentifyReply("VEXLO CTRL  1.07"),
         .kind = ReplyKind::Identification,
         .text = "VEXLO CTRL  1.07"},
        {.name = "a zero byte ends the identification",
         .bytes = IdentifyReply(std::string("Vexlo\0rest123456", 16)),
         .kind = ReplyKind::Identification,
         .text = "Vexlo"},
        {.name = "VIN reading",
         .bytes = {0x40, 0x00, 0x00, 0xFF, 0xC0},
         .kind = ReplyKind::RamReading,
         .text = "29.86",
         .address = 0,
         .row = 0},
        {.name = "two-byte SYS Flags reading",
         .bytes = {0x45, 0x00, 0x01, 0x80, 0x39},
         .kind = ReplyKind::RamReading,
         .text = "00000001 10000000",
         .address = 5,
         .row = 5},
        {.name = "RAM address 6 has no reading",
         .bytes = {0x46, 0x00, 0x00, 0x01, 0xB8},
         .kind = ReplyKind::RamReading,
         .address = 6},
        {.name = "parameter value",
         .bytes = {0x07, 0x00, 0x00, 0x78, 0x80},
         .kind = ReplyKind::ParamValue,
         .text = "14.05",
         .address = 7,
         .row = 7,
         .rawHex = "78"},
        {.name = "the answer to a write reads like a read's",
         .bytes = {0x87, 0x00, 0x00, 0x78, 0x00},
         .kind = ReplyKind::ParamValue,
         .text = "14.05",
         .address = 7,
         .row = 7,
         .rawHex = "78"},
        {.name = "two-byte duration",
         .bytes = {0x28, 0x02, 0x0E, 0x10, 0xB7},
         .kind = ReplyKind::ParamValue,
         .text = "01:00:00",
         .address = 40,
         .row = 25,
         .rawHex = "0E 10"},
        {.name = "a row the selector does not offer is not shown",
         .bytes = Framed({0x02, 0x01, 0x00, 0x14}),
         .kind = ReplyKind::ParamValue,
         .address = 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplyMeaning meaning = JudgeMessage(Message(c.bytes, c.status));
        EXPECT_EQ(meaning.kind, c.kind);
        EXPECT_EQ(meaning.text, c.text);
        EXPECT_EQ(meaning.address, c.address);
        EXPECT_EQ(meaning.row, c.row);
        EXPECT_EQ(meaning.rawHex, c.rawHex);
        if (c.kind == ReplyKind::DeviceError) {
            // The code alone must lead to the same text, also for the reply cut short, where it is
            // FF.
            EXPECT_EQ(DeviceErrorText(meaning.code), c.text);
        }
        if (c.kind == ReplyKind::RamReading || c.kind == ReplyKind::ParamValue) {
            // The index is in range because each case of these two kinds has five bytes. Both
            // value bytes are kept even when no row is found, as for RAM address 6.
            EXPECT_EQ(meaning.byte2, c.bytes[2]);
            EXPECT_EQ(meaning.byte3, c.bytes[3]);
        }
    }
}

// A caller that waits for the answer to its request: a correct reply of another kind or address
// is a failure of its own; the other failures stay what they are.
TEST(ReplyJudgeTest, AgainstTheRequestItAnswers) {
    struct Case {
        const char* name;
        Request request;
        std::vector<uint8_t> bytes;
        bool status = false;
        ReplyKind kind;
        const char* text = nullptr;  // null: not compared
    };
    // In hex, a RAM address travels as 40 plus the address and a write as 80 plus it, so 43 and 03
    // name address 3 in two different memories. That makes a correct 03 frame Unexpected after a
    // RAM read of 3. A9 is 169 * 0.01952 = 3.29888, shown as 3.30.
    const Case cases[] = {
        {.name = "identification answers identify",
         .request = IdentifyRequest(),
         .bytes = IdentifyReply("VEXLO CTRL  1.07"),
         .kind = ReplyKind::Identification,
         .text = "VEXLO CTRL  1.07"},
        {.name = "a parameter frame does not",
         .request = IdentifyRequest(),
         .bytes = Framed({0x01, 0x01, 0x00, 0x33}),
         .kind = ReplyKind::Unexpected,
         .text = "Unexpected reply: 01 01 00 33 CA"},
        {.name = "RAM read answered",
         .request = RamReadRequest(3),
         .bytes = Framed({0x43, 0x01, 0x00, 0xA9}),
         .kind = ReplyKind::RamReading,
         .text = "3.30"},
        {.name = "RAM read answered for another address",
         .request = RamReadRequest(3),
         .bytes = Framed({0x42, 0x01, 0x00, 0x80}),
         .kind = ReplyKind::Unexpected,
         .text = "Unexpected reply: 42 01 00 80 3C"},
        {.name = "RAM read answered from EEPROM at its address",
         .request = RamReadRequest(3),
         .bytes = Framed({0x03, 0x01, 0x00, 0xA9}),
         .kind = ReplyKind::Unexpected},
        {.name = "RAM read answered by an identification",
         .request = RamReadRequest(0),
         .bytes = IdentifyReply("VEXLO CTRL  1.07"),
         .kind = ReplyKind::Unexpected},
        {.name = "parameter read answered",
         .request = ParamReadRequest(kMaxVin),
         .bytes = {0x07, 0x00, 0x00, 0x78, 0x80},
         .kind = ReplyKind::ParamValue,
         .text = "14.05"},
        {.name = "parameter read answered from RAM at its address",
         .request = ParamReadRequest(kMaxVin),
         .bytes = Framed({0x47, 0x01, 0x00, 0x78}),
         .kind = ReplyKind::Unexpected},
        {.name = "write answered with the write bit",
         .request = ParamWriteRequest(kMaxVin, RawValue{0x00, 0x78}),
         .bytes = {0x87, 0x00, 0x00, 0x78, 0x00},
         .kind = ReplyKind::ParamValue,
         .text = "14.05"},
        {.name = "write answered without it",
         .request = ParamWriteRequest(kMaxVin, RawValue{0x00, 0x78}),
         .bytes = {0x07, 0x00, 0x00, 0x78, 0x80},
         .kind = ReplyKind::ParamValue},
        {.name = "an error reply answers any request",
         .request = ParamReadRequest(kMaxVin),
         .bytes = {0xFF, 0x00, 0x00, 0x04, 0xFB},
         .kind = ReplyKind::DeviceError,
         .text = "Device: Invalid GET EEPROM Message!"},
        {.name = "a report stays a report",
         .request = RamReadRequest(0),
         .bytes = {NotResponding},
         .status = true,
         .kind = ReplyKind::NotResponding},
        {.name = "a wrong checksum stays a wrong checksum",
         .request = RamReadRequest(0),
         .bytes = {0x40, 0x00, 0x00, 0xFF, 0xC1},
         .kind = ReplyKind::WrongChecksum},
        {.name = "an unknown report stays ignored",
         .request = RamReadRequest(0),
         .bytes = {9},
         .status = true,
         .kind = ReplyKind::Ignored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplyMeaning meaning = JudgeMessage(Message(c.bytes, c.status), c.request);
        EXPECT_EQ(meaning.kind, c.kind);
        if (c.text != nullptr) {
            EXPECT_EQ(meaning.text, c.text);
        }
        // Ignored is neither an answer nor a failure, so IsFailure must be false for it as well as
        // for the three kinds that carry an answer.
        const bool answered = c.kind == ReplyKind::Identification ||
                              c.kind == ReplyKind::RamReading || c.kind == ReplyKind::ParamValue ||
                              c.kind == ReplyKind::Ignored;
        EXPECT_EQ(meaning.IsFailure(), !answered);
    }
}

// The connection worker's tests on the bytes of one attempt.
TEST(ReplyJudgeTest, WholeRepliesAndTheChecksumErrorReport) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Length and checksum must both fit what the first byte announces: five bytes for a frame,
        // 19 for the identification used here. Five bytes that begin with 3F are therefore not
        // whole, even with a correct checksum.
        bool whole;
        // Independent of whole: FF with code 01 counts even when the report's own checksum is
        // wrong, but four bytes are too few, and 01 after another first byte is an ordinary value.
        bool checksumError;
    };
    const Case cases[] = {
        {"a frame", {0x07, 0x00, 0x00, 0x78, 0x80}, true, false},
        {"a frame with a wrong checksum", {0x07, 0x00, 0x00, 0x78, 0x81}, false, false},
        {"four bytes of a frame", {0x07, 0x00, 0x00, 0x78}, false, false},
        {"a frame and one byte more", {0x07, 0x00, 0x00, 0x78, 0x80, 0x00}, false, false},
        {"an identification", IdentifyReply("VEXLO CTRL  1.07"), true, false},
        {"five correct bytes that begin with '?'", {0x3F, 0x00, 0x00, 0x00, 0xC0}, false, false},
        {"the report of a wrong checksum", Framed({0xFF, 0x00, 0x00, 0x01}), true, true},
        {"its first four bytes", {0xFF, 0x00, 0x00, 0x01}, false, false},
        {"the report with a wrong checksum of its own",
         {0xFF, 0x00, 0x00, 0x01, 0x00},
         false,
         true},
        {"another error code", Framed({0xFF, 0x00, 0x00, 0x02}), true, false},
        {"code 1 in a reply that is no error reply", Framed({0x07, 0x00, 0x00, 0x01}), true, false},
        {"nothing", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto count = static_cast<uint32_t>(c.bytes.size());
        // For the case without bytes, data() may be null, so both functions have to test the count
        // before they read.
        EXPECT_EQ(IsWholeReply(c.bytes.data(), count), c.whole);
        EXPECT_EQ(IsChecksumErrorReply(c.bytes.data(), count), c.checksumError);
    }
}

// AnswersRequest draws the line differently from JudgeMessage. Identify takes a parameter frame
// here, which JudgeMessage calls Unexpected; a write refuses a reply without the write bit here,
// which JudgeMessage accepts as a ParamValue.
TEST(ReplyJudgeTest, WhichWholeReplyAnswersTheRequestInHand) {
    struct Case {
        const char* name;
        Request request;
        uint8_t firstByte;
        bool answers;
    };
    // A RAM read of address 1 goes out as 41, so 01 (EEPROM) and 42 (RAM address 2) both miss. A
    // write to address 7 goes out as 87, so 07 misses.
    const Case cases[] = {
        {"identify takes a parameter frame", IdentifyRequest(), 0x07, true},
        {"identify takes an identification", IdentifyRequest(), kIdentifyCommand, true},
        {"RAM read takes its own address", RamReadRequest(1), 0x41, true},
        {"but not EEPROM at that address", RamReadRequest(1), 0x01, false},
        {"nor another RAM address", RamReadRequest(1), 0x42, false},
        {"nor an identification", RamReadRequest(1), kIdentifyCommand, false},
        {"the controller's error reply answers it", RamReadRequest(1), kErrorReplyByte, true},
        {"a write takes the reply with the write bit", ParamWriteRequest(kMaxVin, RawValue{0, 1}),
         0x87, true},
        {"but not the read's", ParamWriteRequest(kMaxVin, RawValue{0, 1}), 0x07, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswersRequest(RequestMessage(c.request), c.firstByte), c.answers);
    }
}

}  // namespace
}  // namespace vexlo
