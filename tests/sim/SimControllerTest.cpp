// The simulated controller's answers, request by request, and its EEPROM image and readings.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ParamTables.h"
#include "SerialTestPort.h"
#include "SimController.h"

namespace vexlo {
namespace {

using test::WithChecksum;
using Bytes = std::vector<uint8_t>;

// Takes the first four bytes of a request and lets WithChecksum add the fifth. The checksum is the
// complement of the sum of the bytes before it: for 40 01 00 00 the sum is 41 and the checksum BE.
// Pass exactly four bytes, because the copy writes as many bytes as the frame has and the array
// holds five.
std::array<uint8_t, 5> Request(const Bytes& withoutChecksum) {
    const Bytes frame = WithChecksum(withoutChecksum);
    std::array<uint8_t, 5> request{};
    std::copy(frame.begin(), frame.end(), request.begin());
    return request;
}

// A refusal has the five-byte shape of the other short replies; the leading FF tells it apart, and
// the code sits just before the checksum.
Bytes Error(uint8_t code) {
    return WithChecksum({0xFF, 0x00, 0x00, code});
}

// The text goes in as it is, so callers pass it already padded to 16 characters: 2 header bytes,
// 16 of text and the checksum make 19.
Bytes IdentifyReply(const std::string& text) {
    Bytes reply{0x3F, 0x00};
    reply.insert(reply.end(), text.begin(), text.end());
    return WithChecksum(reply);
}

// One exchange with a newly constructed controller. The top two bits of the first request byte
// choose the operation (00 EEPROM read, 01 RAM read, 10 EEPROM write) and the low six hold the
// address: 0x87 writes address 7, 0x34 reads address 52. 0x3F is taken by identify, so address 63
// cannot be read this way.
struct ReplyCase {
    const char* name;
    std::array<uint8_t, 5> request;
    // The expected refusals also fix the order of the checks: a wrong checksum gives code 1 before
    // anything else is looked at, and a read with both a bad size and a bad address gives 2, the
    // code for the size. A write refused for its size or its address gives 3 either way.
    Bytes reply;
};

// Readings are frozen at their nominal values: VIN 118, IGN 117, 5 V 128, 3.3 V 169, ignition on.
const ReplyCase kReplyCases[] = {
    {"identify", {0x3F, 0x00, 0x00, 0x00, 0xC0}, IdentifyReply("VexloSim v1.0.0 ")},
    {"identify ignores its parameter bytes", Request({0x3F, 0x01, 0x02, 0x03}),
     IdentifyReply("VexloSim v1.0.0 ")},
    {"identify with a wrong checksum", {0x3F, 0x00, 0x00, 0x00, 0xC1}, Error(1)},
    {"garbage", {0x12, 0x34, 0x56, 0x78, 0x9A}, Error(1)},
    {"all zero", {0x00, 0x00, 0x00, 0x00, 0x00}, Error(1)},

    {"RAM VIN", {0x40, 0x01, 0x00, 0x00, 0xBE}, WithChecksum({0x40, 0x01, 0x00, 118})},
    {"RAM IGN", {0x41, 0x01, 0x00, 0x00, 0xBD}, WithChecksum({0x41, 0x01, 0x00, 117})},
    {"RAM 5V rail", {0x42, 0x01, 0x00, 0x00, 0xBC}, WithChecksum({0x42, 0x01, 0x00, 128})},
    {"RAM 3.3V rail", {0x43, 0x01, 0x00, 0x00, 0xBB}, WithChecksum({0x43, 0x01, 0x00, 169})},
    {"RAM PSU status", Request({0x44, 0x01, 0x00, 0x00}), WithChecksum({0x44, 0x01, 0x00, 0x0F})},
    {"RAM SYS flags are two bytes", Request({0x45, 0x01, 0x00, 0x00}),
     WithChecksum({0x45, 0x01, 0x00, 0x81})},
    {"RAM address 6 is the flags' low byte", Request({0x46, 0x01, 0x00, 0x00}),
     WithChecksum({0x46, 0x01, 0x00, 0x81})},
    {"RAM rail status", Request({0x47, 0x01, 0x00, 0x00}), WithChecksum({0x47, 0x01, 0x00, 0x07})},
    {"RAM blink vector", Request({0x48, 0x01, 0x00, 0x00}), WithChecksum({0x48, 0x01, 0x00, 0xFF})},
    {"RAM address 9", Request({0x49, 0x01, 0x00, 0x00}), Error(5)},
    {"RAM address 63", Request({0x7F, 0x01, 0x00, 0x00}), Error(5)},
    {"RAM read of size 2", Request({0x40, 0x02, 0x00, 0x00}), Error(2)},
    {"RAM read of size 0", Request({0x40, 0x00, 0x00, 0x00}), Error(2)},
    {"RAM with the write bit", Request({0xC0, 0x01, 0x00, 0x05}), Error(5)},

    {"EEPROM read of one byte",
     {0x07, 0x01, 0x00, 0x00, 0xF7},
     WithChecksum({0x07, 0x01, 0x00, 0xFF})},
    {"EEPROM read of two bytes", Request({0x0E, 0x02, 0x00, 0x00}),
     WithChecksum({0x0E, 0x02, 0x01, 0x2C})},
    {"EEPROM read of the last address", Request({0x34, 0x01, 0x00, 0x00}),
     WithChecksum({0x34, 0x01, 0x00, 0x00})},
    {"EEPROM read of two bytes from the last address", Request({0x34, 0x02, 0x00, 0x00}), Error(4)},
    {"EEPROM read past the last address", Request({0x35, 0x01, 0x00, 0x00}), Error(4)},
    {"EEPROM read of address 62", Request({0x3E, 0x01, 0x00, 0x00}), Error(4)},
    {"EEPROM read of size 0", Request({0x07, 0x00, 0x00, 0x00}), Error(2)},
    {"EEPROM read of size 3", Request({0x07, 0x03, 0x00, 0x00}), Error(2)},
    {"EEPROM read past the end with a bad size", Request({0x35, 0x03, 0x00, 0x00}), Error(2)},

    {"EEPROM write of one byte", Request({0x87, 0x01, 0x00, 0x78}),
     WithChecksum({0x87, 0x01, 0x00, 0x78})},
    {"EEPROM write of one byte ignores p2", Request({0x87, 0x01, 0x55, 0x78}),
     WithChecksum({0x87, 0x01, 0x00, 0x78})},
    {"EEPROM write of two bytes",
     {0xA8, 0x02, 0x0E, 0x10, 0x37},
     WithChecksum({0xA8, 0x02, 0x0E, 0x10})},
    {"EEPROM write of the last address", Request({0xB4, 0x01, 0x00, 0x81}),
     WithChecksum({0xB4, 0x01, 0x00, 0x81})},
    {"EEPROM write of two bytes at the last address", Request({0xB4, 0x02, 0x01, 0x02}), Error(3)},
    {"EEPROM write past the last address", Request({0xB5, 0x01, 0x00, 0x01}), Error(3)},
    {"EEPROM write of address 63", Request({0xBF, 0x01, 0x00, 0x01}), Error(3)},
    {"EEPROM write of size 0", Request({0x87, 0x00, 0x00, 0x01}), Error(3)},
    {"EEPROM write of size 3", Request({0x87, 0x03, 0x00, 0x01}), Error(3)},
    {"EEPROM write with a wrong checksum", {0x87, 0x01, 0x00, 0x78, 0x00}, Error(1)},
};

TEST(SimControllerTest, AnswersEachKindOfRequest) {
    for (const ReplyCase& c : kReplyCases) {
        SCOPED_TRACE(c.name);
        // A fresh controller for each row keeps the rows independent of their order: one row
        // writes 0x78 to address 7, another expects the default 0xFF there.
        SimController controller;
        // The rows expect exact readings, such as 118 for VIN, which drift would spoil.
        controller.SetReadingsFrozen(true);
        EXPECT_EQ(controller.HandleRequest(c.request), c.reply);
    }
}

TEST(SimControllerTest, WritesAreReadBackAndRefusedWritesChangeNothing) {
    SimController controller;
    // The snapshot covers all 64 addresses, including those past the last one a request may use,
    // so a refused write that lands there is noticed too.
    const std::array<uint8_t, 64> before = [&] {
        std::array<uint8_t, 64> image{};
        for (int a = 0; a < 64; ++a) image[a] = controller.Eeprom(a);
        return image;
    }();
    for (const ReplyCase& c : kReplyCases) {
        // Picks the EEPROM writes (top bits 10) that the table expects to be refused, whether for
        // size, address or checksum. They all go to the same controller, so the comparison below
        // covers their combined effect.
        if ((c.request[0] & 0xC0) == 0x80 && c.reply[0] == 0xFF) {
            SCOPED_TRACE(c.name);
            controller.HandleRequest(c.request);
        }
    }
    for (int a = 0; a < 64; ++a) {
        EXPECT_EQ(controller.Eeprom(a), before[a]) << "address " << a;
    }

    // 0xA8 is the write bit 0x80 plus address 0x28, which is 40. The read that follows uses the
    // plain 0x28.
    controller.HandleRequest(Request({0xA8, 0x02, 0x0E, 0x10}));
    EXPECT_EQ(controller.HandleRequest(Request({0x28, 0x02, 0x00, 0x00})),
              WithChecksum({0x28, 0x02, 0x0E, 0x10}));
    // Two-byte values are stored high byte first: 0x0E at 40 and 0x10 at 41 give 14 * 256 + 16 =
    // 3600.
    EXPECT_EQ(controller.EepromValue(40, 2), 3600u);
    controller.HandleRequest(Request({0x87, 0x01, 0x00, 0x78}));
    EXPECT_EQ(controller.Eeprom(7), 0x78);
    EXPECT_EQ(controller.Eeprom(8), before[8]) << "a one-byte write touched its neighbour";
}

TEST(SimControllerTest, IdentificationIsSixteenCharacters) {
    // The expected text is 16 characters long in each case, padded with spaces on the right or cut
    // at the end.
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"short text is padded", "Bench 7", "Bench 7         "},
        {"long text is cut", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},
        {"exact fit", "0123456789abcdef", "0123456789abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimController controller;
        controller.SetIdentification(c.text);
        EXPECT_EQ(controller.Identification(), c.shown);
        // The request is written out with its checksum, C0 being the complement of 3F. The same 16
        // characters must appear here as in Identification(), so the getter and the wire cannot
        // disagree.
        EXPECT_EQ(controller.HandleRequest({0x3F, 0, 0, 0, 0xC0}), IdentifyReply(c.shown));
    }
}

// The thresholds whose descriptions name their default value ("[11.24V]") hold that value.
TEST(SimControllerTest, DefaultImageAgreesWithTheDescriptions) {
    SimController controller;
    int checked = 0;
    for (const ParamDef& row : EepromParamTable) {
        const std::string description = row.description;
        // The default stands in the last bracket of the description, hence the search from the
        // end.
        const size_t open = description.rfind('[');
        double volts = 0;
        // Rows without a bracket, or whose bracket does not start with a number, name no default
        // and are passed over. "[11.24V]" yields 11.24.
        if (open == std::string::npos ||
            std::sscanf(description.c_str() + open, "[%lfV]", &volts) != 1) {
            continue;
        }
        SCOPED_TRACE(row.name);
        // The image holds raw counts; the row's scale turns them into volts. The tolerance leaves
        // room for the rounding of a whole count.
        EXPECT_NEAR(controller.EepromValue(row.address, row.size) * row.scale, volts, 0.01);
        ++checked;
    }
    // Without this count the test would pass even if the loop skipped all the rows. It has to
    // change when a description gains or loses a bracketed voltage.
    EXPECT_EQ(checked, 4);
}

TEST(SimControllerTest, DefaultImageIsConsistent) {
    SimController controller;
    // Raw counts, not volts: the comparisons below set EEPROM limits directly against RAM
    // readings, which works because both sides are in the same counts.
    const auto value = [&](int address, int size = 1) {
        return controller.EepromValue(address, size);
    };
    EXPECT_GT(value(0), value(1)) << "ignition high limit above the low limit";
    // Each rail has its maximum at the lower address and its minimum right after it: 8 and 9 for 5
    // V, 10 and 11 for 3.3 V.
    EXPECT_LT(value(8 + 1), controller.Ram(2)) << "5 V rail above its minimum";
    EXPECT_GT(value(8), controller.Ram(2)) << "5 V rail below its maximum";
    EXPECT_LT(value(11), controller.Ram(3)) << "3.3 V rail above its minimum";
    EXPECT_GT(value(10), controller.Ram(3)) << "3.3 V rail below its maximum";
    EXPECT_GT(controller.Ram(0), value(4)) << "input voltage above the start-up threshold";
    EXPECT_GT(controller.Ram(1), value(0)) << "ignition reading above the on limit";
    for (const ParamDef& row : EepromParamTable) {
        if (row.kind == ValueKind::Duration) {
            SCOPED_TRACE(row.name);
            // The longest duration allowed is 17:59:59, or 64799 seconds, which still fits the two
            // bytes of a value (65535 at most).
            EXPECT_LE(value(row.address, row.size), 17u * 3600 + 59 * 60 + 59);
        }
    }
    // Requests are refused for these addresses, so the test looks at them through the accessor.
    // They keep the value 0xFF.
    for (int address = SimController::kLastEepromAddress + 1; address < SimController::kEepromSize;
         ++address) {
        EXPECT_EQ(controller.Eeprom(address), 0xFF) << "address " << address;
    }
}

TEST(SimControllerTest, ReadingsDriftWithinTheirBandsUnlessFrozen) {
    SimController controller;
    bool vinMoved = false;
    for (int i = 0; i < 2000; ++i) {
        controller.Tick();
        // The band checks alone would also pass for readings that stand still; this flag proves
        // that VIN really moves.
        vinMoved = vinMoved || controller.Ram(0) != 118;
        ASSERT_GE(controller.Ram(0), 115);  // 13.5 V
        ASSERT_LE(controller.Ram(0), 121);  // 14.1 V
        // IGN is tied to the current VIN, not to a fixed value: with VIN at 120 it may read 118 to
        // 120.
        ASSERT_NEAR(controller.Ram(1), controller.Ram(0) - 1, 1);
        ASSERT_NEAR(controller.Ram(2), 128, 1);
        ASSERT_NEAR(controller.Ram(3), 169, 1);
    }
    EXPECT_TRUE(vinMoved);

    controller.SetReadingsFrozen(true);
    // Taken after freezing, so the test asks that the readings stay put from then on, whatever
    // value they had reached.
    uint8_t frozen[SimController::kRamSize];
    for (int a = 0; a < SimController::kRamSize; ++a) frozen[a] = controller.Ram(a);
    for (int i = 0; i < 100; ++i) controller.Tick();
    for (int a = 0; a < SimController::kRamSize; ++a) {
        EXPECT_EQ(controller.Ram(a), frozen[a]) << "address " << a;
    }
}

TEST(SimControllerTest, IgnitionSwitchesTheReadingAndTheStatus) {
    SimController controller;
    controller.SetReadingsFrozen(true);
    controller.SetIgnition(false);
    EXPECT_FALSE(controller.Ignition());
    // The switch shows at once, without a tick and with the readings frozen: freezing stops the
    // drift, not the effect of the ignition.
    EXPECT_LT(controller.Ram(1), controller.EepromValue(1, 1)) << "IGN below the off limit";
    EXPECT_EQ(controller.Ram(0), 118) << "VIN does not follow the ignition";
    EXPECT_EQ(controller.Ram(7), 0x00) << "rails off";
    // Drift is let loose again to show that it does not lift IGN off the floor while the ignition
    // is off.
    controller.SetReadingsFrozen(false);
    for (int i = 0; i < 100; ++i) {
        controller.Tick();
        ASSERT_LE(controller.Ram(1), 2) << "tick " << i;
    }
    controller.SetIgnition(true);
    EXPECT_GT(controller.Ram(1), controller.EepromValue(0, 1)) << "IGN above the on limit";
    EXPECT_EQ(controller.Ram(7), 0x07);
}

TEST(SimControllerTest, CrankingPullsTheInputDownUntilItStops) {
    SimController controller;
    controller.SetReadingsFrozen(true);
    // Cranking takes effect although the readings are frozen, just as the ignition does.
    controller.SetCranking(true);
    EXPECT_TRUE(controller.Cranking());
    EXPECT_EQ(controller.Ram(0), 77) << "VIN 9.02 V";
    EXPECT_EQ(controller.Ram(1), 76) << "IGN follows one count below";
    EXPECT_EQ(controller.Ram(2), 128) << "the rails stay up";
    EXPECT_EQ(controller.Ram(3), 169);
    // Frozen readings could not drift anyway, so they are released before the loop checks that
    // cranking holds VIN still.
    controller.SetReadingsFrozen(false);
    for (int i = 0; i < 100; ++i) {
        controller.Tick();
        ASSERT_EQ(controller.Ram(0), 77) << "no drift while cranking, tick " << i;
    }
    controller.SetCranking(false);
    // A band instead of 118, because the readings are no longer frozen and may have drifted.
    EXPECT_GE(controller.Ram(0), 115) << "back to the charging battery";
    EXPECT_LE(controller.Ram(0), 121);
}

TEST(SimControllerTest, PinnedRamKeepsItsValue) {
    SimController controller;
    // SetRam pins an address: the value survives the ignition change and the ticks below until
    // ReleaseRam hands the address back.
    controller.SetRam(0, 0xFF);
    controller.SetRam(5, 0x01);
    controller.SetRam(6, 0x80);
    controller.SetIgnition(false);
    for (int i = 0; i < 50; ++i) controller.Tick();
    EXPECT_EQ(controller.HandleRequest(Request({0x40, 0x01, 0x00, 0x00})),
              WithChecksum({0x40, 0x01, 0x00, 0xFF}));
    // A read of address 5 returns addresses 5 and 6 together, high byte first, although the
    // request's size is 1. The two pins therefore come back as 01 80.
    EXPECT_EQ(controller.HandleRequest(Request({0x45, 0x01, 0x00, 0x00})),
              WithChecksum({0x45, 0x01, 0x01, 0x80}));
    controller.ReleaseRam(0);
    // After the release the reading is back in its band of 115 to 121 without waiting for a tick.
    EXPECT_NEAR(controller.Ram(0), 118, 3);
}

}  // namespace
}  // namespace vexlo
