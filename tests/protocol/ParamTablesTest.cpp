/*
 * Pins down EepromParamTable and RamVarTable together with the lookups that turn an address into a
 * row index. The expected values are literals, so an edit to a checked column or text fails until
 * its case is changed too. Rows are addressed by position, so inserting or moving one shifts the
 * expectations of several tests at once. The tests share only constants and can run in any order.
 */
#include "ParamTables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vexlo {
namespace {

constexpr ValueKind I = ValueKind::Integer;
constexpr ValueKind D = ValueKind::Decimal;
// One raw unit is a second: 3600 (0E 10) reads as 01:00:00 in ReplyJudgeTest.cpp.
constexpr ValueKind T = ValueKind::Duration;
// Bit 7 carries the sign, as the offset rows' descriptions say. Each offset has the scale of its
// own channel, for example 0.1171 for VIN and 0.01952 for 3.3V.
constexpr ValueKind S = ValueKind::SignedOffset;

// The wire-relevant columns of every row: a slip here reads or writes the wrong EEPROM cell.
TEST(ParamTablesTest, EepromRowsAddressSizeKindAndScale) {
    struct Case {
        int32_t address;
        int32_t size;
        bool listed;
        ValueKind kind;
        double scale;
    };
    // The bound is the table's own count, so a surplus case does not compile, while a row added
    // without a case meets a zeroed one and fails on its size. The position is the row index,
    // which parts from the address after row 14: row 15 is at 16, and row 25 is at 40.
    const Case cases[kEepromParamCount] = {
        {0, 1, true, D, 0.1171},    {1, 1, true, D, 0.1171},   {2, 1, false, I, 10},
        {3, 1, true, I, 1},         {4, 1, true, D, 0.1171},   {5, 1, true, D, 0.1171},
        {6, 1, true, D, 0.1171},    {7, 1, true, D, 0.1171},   {8, 1, true, D, 0.03904},
        {9, 1, true, D, 0.03904},   {10, 1, true, D, 0.01952}, {11, 1, true, D, 0.01952},
        {12, 1, true, I, 1},        {13, 1, true, I, 1},       {14, 2, true, I, 10},
        {16, 2, true, I, 10},       {18, 1, true, I, 1},       {19, 1, true, I, 1},
        {20, 1, true, I, 1},        {21, 1, true, I, 1},       {22, 1, false, I, 1},
        {23, 1, true, I, 1},        {24, 1, false, I, 10},     {25, 1, false, I, 10},
        {26, 2, false, I, 1},       {40, 2, true, T, 1},       {42, 2, true, T, 1},
        {36, 2, true, T, 1},        {38, 2, true, T, 1},       {32, 2, true, T, 1},
        {34, 2, true, T, 1},        {28, 2, true, T, 1},       {30, 2, true, T, 1},
        {44, 2, true, T, 1},        {46, 2, true, T, 1},       {48, 1, false, I, 1},
        {49, 1, false, S, 0.1171},  {50, 1, false, S, 0.1171}, {51, 1, false, S, 0.03904},
        {52, 1, false, S, 0.01952},
    };
    for (std::size_t i = 0; i < kEepromParamCount; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const ParamDef& row = EepromParamTable[i];
        EXPECT_EQ(row.address, cases[i].address);
        EXPECT_EQ(row.size, cases[i].size);
        EXPECT_EQ(row.listed, cases[i].listed);
        EXPECT_EQ(row.kind, cases[i].kind);
        // Compared exactly, without a tolerance: a computed factor such as 30.0 / 256 (0.1171875)
        // would fail against 0.1171.
        EXPECT_EQ(row.scale, cases[i].scale);
    }
}

TEST(ParamTablesTest, AddressesAreUniqueAndTwoByteValuesOverlapNoRow) {
    std::set<int32_t> addresses;
    for (const ParamDef& row : EepromParamTable) {
        // The second member of insert's result is false when the address is already in the set.
        EXPECT_TRUE(addresses.insert(row.address).second) << row.name;
        EXPECT_LE(row.address, 52) << row.name;  // 63 would collide with the identify command
    }
    // This needs a second pass because the rows are not in address order, so the set must be
    // complete before a neighbour is looked up. THUMP Timeout at 14 also takes 15, and the next
    // row may start only at 16.
    for (const ParamDef& row : EepromParamTable) {
        if (row.size == 2) {
            EXPECT_EQ(addresses.count(row.address + 1), 0u) << row.name;
        }
    }
}

TEST(ParamTablesTest, SelectorOffersThe30ListedRowsInTableOrder) {
    const std::vector<std::string> expected = {
        "Ignition HIGH limit",
        "Ignition LOW limit",
        "Delay before PSU startup",
        "Min. VIN voltage at PSU startup",
        "Min. VIN voltage while all rails ON",
        "Min. VIN voltage while 5VSB=ON",
        "Max. allowed VIN voltage",
        "Max. limit for 5V",
        "Min. limit for 5V",
        "Max. limit for 3.3V",
        "Min. limit for 3.3V",
        "12V rail startup time",
        "3.3V rail startup time",
        "THUMP Timeout",
        "PWRSW \"push-down\" time",
        "Try to turn ON the PSU for N time",
        "Delay between ON try-outs",
        "Try to turn OFF the PSU for N time",
        "Delay between OFF try-outs",
        "EMERGENCY shutdown timer",
        "Off-delay MODE 0",
        "Hard-off MODE 0",
        "Off-delay MODE 1",
        "Hard-off MODE 1",
        "Off-delay MODE 2",
        "Hard-off MODE 2",
        "Off-delay MODE 3",
        "Hard-off MODE 3",
        "Off-delay MODE 4",
        "Hard-off MODE 4",
    };
    const std::set<std::string> neverOffered = {
        "Ignition Debounce", "EMERGENCY shutdown time (5VSB)",
        "PS ON 0 Threshold", "PS ON 1 Threshold",
        "Serial Bit Time",   "EMERGENCY OFF mode selector",
        "VIN Offset",        "IGN Offset",
        "5V Offset",         "3.3V Offset",
    };
    std::vector<std::string> offered;
    for (const ParamDef& row : EepromParamTable) {
        if (IsSelectorRow(row)) {
            offered.push_back(row.name);
            EXPECT_EQ(neverOffered.count(row.name), 0u) << row.name;
        }
    }
    // Comparing whole vectors checks order and count as well as membership. The order is the
    // table's, which puts MODE 0 (address 40) ahead of MODE 3 (address 28).
    EXPECT_EQ(offered, expected);
    std::size_t unlisted = 0;
    for (const ParamDef& row : EepromParamTable) {
        // For a set, count is 0 or 1. A misspelled name in neverOffered would match no row and
        // slip past the check above, but it leaves this sum at 9 instead of 10.
        unlisted += neverOffered.count(row.name);
    }
    EXPECT_EQ(unlisted, neverOffered.size()) << "every unlisted name is a row of the table";
}

// The result is an index into EepromParamTable, and -1 covers several situations alike: a row that
// is not offered, the second byte of a two-byte value, and an address without a row. So 16 finds
// row 15, while 15, the tail of the value at 14, finds nothing.
TEST(ParamTablesTest, RepliesMatchOnlySelectorRows) {
    struct Case {
        const char* name;
        int address;
        int row;
    };
    const Case cases[] = {
        {"first row", 0, 0},
        {"Max. allowed VIN voltage", 7, 7},
        {"unlisted Ignition Debounce", 2, -1},
        {"second byte of THUMP Timeout", 15, -1},
        {"PWRSW push-down time", 16, 15},
        {"Off-delay MODE 0 is not in address order", 40, 25},
        {"Off-delay MODE 3", 28, 31},
        {"last selector row", 46, 34},
        {"unlisted offset", 49, -1},
        {"no row at 63", 63, -1},
        {"negative", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindListedRowByAddress(c.address), c.row);
    }
}

// Texts the user reads, byte for byte, including the quirks of the original wording.
TEST(ParamTablesTest, TextsKeepTheirExactBytes) {
    struct Case {
        const char* name;
        const char* actual;
        const char* expected;
    };
    const Case cases[] = {
        {"row 15 name with double quotes", EepromParamTable[15].name, "PWRSW \"push-down\" time"},
        {"row 24 unit in Windows-1252", EepromParamTable[24].unit, "[\xB5s]"},
        {"row 14 long description", EepromParamTable[14].description,
         "THUMP timeout, switching off the audio amplifier during motherboard startup/shutdown"},
        {"row 17 adiacent", EepromParamTable[17].description,
         "Interval between two adiacent startup retry"},
        {"row 20 motehrboard", EepromParamTable[20].description,
         "5VSB OFF timer (EMERGENCY) in case ON/OFF pulse not detected by motehrboard"},
        {"row 7 treshold", EepromParamTable[7].description,
         "Input voltage, HIGH SHUTDOWN treshold [29.86V]"},
        {"row 16 unit without brackets", EepromParamTable[16].unit, "try-outs"},
        {"row 25 description", EepromParamTable[25].description,
         "Rails OFF timer value in MODE 0 (max. 17:59:59)"},
        {"row 35 description", EepromParamTable[35].description,
         "Emergency OFF mode (0 = immediate turn OFF the motherboard, 1 = keep sending ON/OFF "
         "pulses to M/B)"},
        {"row 36 two blanks", EepromParamTable[36].description,
         "AD conversion offset value for VIN  (bit 7 is the SIGN bit 1 = NEGATIVE)"},
        {"row 39 two blanks", EepromParamTable[39].description,
         "AD conversion offset value for 3.3V  (bit 7 is the SIGN bit 1 = NEGATIVE)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides become std::string because EXPECT_EQ on two char pointers would compare
        // addresses, not characters.
        EXPECT_EQ(std::string(c.actual), std::string(c.expected));
    }
    EXPECT_EQ(std::string(EepromParamTable[24].unit).size(), 4u) << "micro sign is one byte";
    // Row 24 is the only text outside ASCII.
    for (const ParamDef& row : EepromParamTable) {
        for (const char* text : {row.name, row.description, row.unit}) {
            for (const char* p = text; *p; ++p) {
                // The cast matters where char is signed: the byte B5 would then read as -75 and
                // never reach 0x80.
                if (static_cast<unsigned char>(*p) >= 0x80) {
                    EXPECT_EQ(text, EepromParamTable[24].unit) << row.name;
                }
            }
        }
    }
}

// The RAM rows drive the readings' texts: voltages scaled like the EEPROM limits of the same
// converter, status bytes bit by bit.
TEST(ParamTablesTest, RamVariables) {
    constexpr ValueKind B = ValueKind::Bits;
    struct Case {
        int32_t address;
        int32_t size;
        const char* name;
        ValueKind kind;
        double scale;
        const char* unit;
    };
    // Taking the scales from the EEPROM rows ties each reading to the limit set for it: raw 120
    // must mean 14.05 V in both tables.
    const double vinScale = EepromParamTable[0].scale;       // "Ignition HIGH limit"
    const double rail5VScale = EepromParamTable[8].scale;    // "Max. limit for 5V"
    const double rail3V3Scale = EepromParamTable[10].scale;  // "Max. limit for 3.3V"
    const Case cases[kRamVarCount] = {
        {0, 1, "VIN Result", D, vinScale, "[V]"},
        {1, 1, "IGN Result", D, vinScale, "[V]"},
        {2, 1, "Rail 5V Result", D, rail5VScale, "[V]"},
        {3, 1, "Rail 3.3V Result", D, rail3V3Scale, "[V]"},
        {4, 1, "PSU Status", B, 1, ""},
        {5, 2, "SYS Flags", B, 1, ""},
        {7, 1, "Rail Status", B, 1, ""},
        {8, 1, "Blink Vector", B, 1, ""},
    };
    // Without these three literals, this test would accept a wrong factor that stands in both
    // tables.
    EXPECT_EQ(vinScale, 0.1171);
    EXPECT_EQ(rail5VScale, 0.03904);
    EXPECT_EQ(rail3V3Scale, 0.01952);
    for (std::size_t i = 0; i < kRamVarCount; ++i) {
        SCOPED_TRACE(cases[i].name);
        const ParamDef& row = RamVarTable[i];
        EXPECT_EQ(row.address, cases[i].address);
        EXPECT_EQ(row.size, cases[i].size);
        EXPECT_STREQ(row.name, cases[i].name);
        EXPECT_TRUE(row.listed);
        EXPECT_EQ(row.kind, cases[i].kind);
        EXPECT_EQ(row.scale, cases[i].scale);
        EXPECT_STREQ(row.description, "");
        EXPECT_STREQ(row.unit, cases[i].unit);
        // Index and address part after the two-byte row: Rail Status at address 7 is row 6, and
        // Blink Vector at 8 is row 7.
        EXPECT_EQ(FindRamRowByAddress(row.address), static_cast<int>(i));
    }
    // "SYS Flags" spans 5 and 6; nothing lies past 8.
    for (int address : {-1, 6, 9, 52, 63}) {
        // An EEPROM address such as 52 must find nothing here, since the two tables number their
        // cells separately.
        EXPECT_EQ(FindRamRowByAddress(address), -1) << address;
    }
}

}  // namespace
}  // namespace vexlo
