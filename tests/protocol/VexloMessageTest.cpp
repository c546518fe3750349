/*
 * Checks the message class in its three roles: a five-byte request built from a command and flags,
 * a one-byte status report, and a copy of received bytes of any length. The request and validation
 * tests rest on one checksum rule: the last byte is the complement of the 8-bit sum of the bytes
 * before it. Further tests cover access outside the buffer, deletion through the base class and
 * the texts for the controller's error codes.
 */
#include "VexloMessage.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <type_traits>
#include <vector>

#include "MessageBytes.h"

namespace vexlo {
namespace {

using test::Bytes;

// A frame is the command byte, three parameters and the checksum. The RAM flag sets 0x40 and takes
// precedence over the write flag, which sets 0x80; with the RAM flag, 0x3F stays unchanged.
// Writing to address 40 gives 0x28 + 0x80 = 0xA8; A8 + 02 + 0E + 10 is 0xC8 after dropping the
// carry, and its complement is 0x37.
TEST(VexloMessageTest, RequestFramesFollowTheCommandByteRules) {
    struct Case {
        const char* name;
        uint8_t command;
        // The defaults let a case name just the fields that matter to it.
        bool write = false;
        bool ram = false;
        uint8_t p1 = 0;
        uint8_t p2 = 0;
        uint8_t p3 = 0;
        std::vector<uint8_t> frame;
    };
    const Case cases[] = {
        {.name = "identify", .command = 0x3F, .frame = {0x3F, 0x00, 0x00, 0x00, 0xC0}},
        {.name = "RAM flag leaves identify alone",
         .command = 0x3F,
         .ram = true,
         .frame = {0x3F, 0x00, 0x00, 0x00, 0xC0}},
        {.name = "RAM and write flags leave identify alone",
         .command = 0x3F,
         .write = true,
         .ram = true,
         .frame = {0x3F, 0x00, 0x00, 0x00, 0xC0}},
        {.name = "write flag alone does alter 0x3F",
         .command = 0x3F,
         .write = true,
         .frame = {0xBF, 0x00, 0x00, 0x00, 0x40}},
        {.name = "RAM read 0",
         .command = 0,
         .ram = true,
         .p1 = 1,
         .frame = {0x40, 0x01, 0x00, 0x00, 0xBE}},
        {.name = "RAM read 1",
         .command = 1,
         .ram = true,
         .p1 = 1,
         .frame = {0x41, 0x01, 0x00, 0x00, 0xBD}},
        {.name = "RAM read 2",
         .command = 2,
         .ram = true,
         .p1 = 1,
         .frame = {0x42, 0x01, 0x00, 0x00, 0xBC}},
        {.name = "RAM read 3",
         .command = 3,
         .ram = true,
         .p1 = 1,
         .frame = {0x43, 0x01, 0x00, 0x00, 0xBB}},
        {.name = "EEPROM read of address 7",
         .command = 7,
         .p1 = 1,
         .frame = {0x07, 0x01, 0x00, 0x00, 0xF7}},
        {.name = "EEPROM write of 3600 to address 40",
         .command = 40,
         .write = true,
         .p1 = 2,
         .p2 = 0x0E,
         .p3 = 0x10,
         .frame = {0xA8, 0x02, 0x0E, 0x10, 0x37}},
        {.name = "RAM wins over write",
         .command = 5,
         .write = true,
         .ram = true,
         .p1 = 1,
         .frame = {0x45, 0x01, 0x00, 0x00, 0xB9}},
        {.name = "address bits are not masked",
         .command = 0xC1,
         .frame = {0xC1, 0x00, 0x00, 0x00, 0x3E}},
        {.name = "flags add to unmasked bits",
         .command = 0x81,
         .ram = true,
         .frame = {0xC1, 0x00, 0x00, 0x00, 0x3E}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VexloMessage message(c.command, c.write, c.ram, c.p1, c.p2, c.p3);
        EXPECT_EQ(Bytes(message), c.frame);
        EXPECT_FALSE(message.IsStatus());
        EXPECT_TRUE(message.HasValidChecksum());
        // Summed over the expected frame rather than the message, so a slip in the table is caught
        // independently of the class.
        uint8_t sum = 0;
        for (uint8_t b : c.frame) {
            sum = static_cast<uint8_t>(sum + b);
        }
        EXPECT_EQ(sum, 0xFF) << "a correct frame's bytes, checksum included, sum to 0xFF";
    }
}

TEST(VexloMessageTest, StatusReportIsOneFlaggedByte) {
    // The braces turn the enumerators into plain bytes, so the loop variable selects the one-byte
    // constructor.
    for (uint8_t status : {uint8_t{NotConnected}, uint8_t{NotResponding}}) {
        SCOPED_TRACE(static_cast<int>(status));
        const VexloMessage message(status);
        EXPECT_TRUE(message.IsStatus());
        EXPECT_EQ(Bytes(message), std::vector<uint8_t>{status});
        // The checksum leaves out the last byte. With a single byte there is nothing to add, and
        // the complement of 0 is 0xFF.
        EXPECT_EQ(message.Checksum(), 0xFF);
        EXPECT_FALSE(message.HasValidChecksum()) << "status reports are never validated as frames";
    }
}

TEST(VexloMessageTest, ReceivedFrameIsAnIndependentCopy) {
    std::array<uint8_t, 5> wire = {0x07, 0x01, 0x00, 0x60, 0x97};
    const VexloMessage message(wire.data(), static_cast<uint32_t>(wire.size()));
    // Overwrites the source after construction: a message that had kept the pointer would now read
    // zeros.
    wire.fill(0);
    EXPECT_EQ(Bytes(message), (std::vector<uint8_t>{0x07, 0x01, 0x00, 0x60, 0x97}));
    EXPECT_FALSE(message.IsStatus());
    EXPECT_TRUE(message.HasValidChecksum());
}

TEST(VexloMessageTest, OutOfRangeAccessReadsFFAndWritesNothing) {
    const uint8_t bytes[] = {0x11, 0x22};
    VexloMessage shortFrame(bytes, 2);
    shortFrame.SetAt(2, 0x33);
    // The largest index catches a bounds check that adds one and wraps to 0, or that compares
    // signed numbers and sees -1.
    shortFrame.SetAt(0xFFFFFFFFu, 0x33);
    EXPECT_EQ(Bytes(shortFrame), (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(shortFrame.GetAt(2), 0xFF);
    EXPECT_EQ(shortFrame.GetAt(0xFFFFFFFFu), 0xFF);

    // Null with length 0 is a legal input and must be neither read nor copied.
    VexloMessage empty(nullptr, 0);
    EXPECT_EQ(empty.GetBuffer(), nullptr);
    EXPECT_EQ(empty.GetAt(0), 0xFF);
    empty.SetAt(0, 0x12);  // must not write anywhere
    // There is no last byte to compare, so an empty message counts as invalid.
    EXPECT_FALSE(empty.HasValidChecksum());

    // An error reply cut short after its address byte reads as code 0xFF.
    const uint8_t cut[] = {0xFF, 0x00};
    // Index 3 is where an error reply, FF 00 00 code, carries its code.
    EXPECT_EQ(VexloMessage(cut, 2).GetAt(3), 0xFF);
}

TEST(VexloMessageTest, ValidationComparesTheLastByteWithTheChecksum) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool valid;
    };
    // Builds the 19-byte reply by hand: two header bytes, 16 characters of text and the checksum.
    std::vector<uint8_t> identify = {0x3F, 0x00};
    for (char c : std::string("VEXLO CTRL  1.07")) {
        identify.push_back(static_cast<uint8_t>(c));
    }
    uint8_t sum = 0;
    for (uint8_t b : identify) {
        sum = static_cast<uint8_t>(sum + b);
    }
    // The complement is taken as an int, so the cast is what brings it back to one byte.
    identify.push_back(static_cast<uint8_t>(~sum));
    std::vector<uint8_t> identifyCorrupt = identify;
    // Copied after the checksum was appended, so the flipped bit is the only difference. It shifts
    // the sum by one, and the old checksum no longer matches.
    identifyCorrupt[10] ^= 0x01;

    const Case cases[] = {
        {"error reply with code 7", {0xFF, 0x00, 0x00, 0x07, 0xF9}, true},
        {"two-byte value 3600", {0x28, 0x02, 0x0E, 0x10, 0xB7}, true},
        {"checksum off by one", {0x28, 0x02, 0x0E, 0x10, 0xB8}, false},
        {"19-byte identify reply", identify, true},
        {"identify reply with a flipped bit", identifyCorrupt, false},
        {"one byte frame", {0xFF}, true},
        {"one byte frame not FF", {0x00}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VexloMessage message(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(message.HasValidChecksum(), c.valid);
    }
}

TEST(VexloMessageTest, DeletingThroughTheBaseFreesTheFrame) {
    // Stops the build if the base loses its virtual destructor, without which the deletion below
    // would be undefined behaviour.
    static_assert(std::has_virtual_destructor_v<STArray>);
    // Under AddressSanitizer a leak or mismatched delete here fails the run.
    std::unique_ptr<STArray> base = std::make_unique<VexloMessage>(7, false, false, 1, 0, 0);
    EXPECT_EQ(base->GetLength(), 5u);
}

// Codes 1 to 5 have texts of their own. Others, 0 included, show the code as two lower-case hex
// digits, so the text still tells which code arrived.
TEST(VexloMessageTest, DeviceErrorTexts) {
    struct Case {
        uint8_t code;
        const char* text;
    };
    const Case cases[] = {
        {1, "Device: Wrong checksum!"},
        {2, "Device: Invalid length!"},
        {3, "Device: Invalid SET EEPROM Message!"},
        {4, "Device: Invalid GET EEPROM Message!"},
        {5, "Device: Invalid GET RAM Message!"},
        {0, "Device: Unknown error (00)!"},
        {6, "Device: Unknown error (06)!"},
        {7, "Device: Unknown error (07)!"},
        {0xAB, "Device: Unknown error (ab)!"},
        {0xFF, "Device: Unknown error (ff)!"},
    };
    for (const Case& c : cases) {
        // The cast makes the trace print a number; a uint8_t would come out as a character.
        SCOPED_TRACE(static_cast<int>(c.code));
        EXPECT_EQ(DeviceErrorText(c.code), c.text);
    }
}

}  // namespace
}  // namespace vexlo
