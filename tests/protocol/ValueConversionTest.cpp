/*
 * Pins down how raw controller bytes become display text and how typed text becomes bytes again.
 * Formatting tests hand a ParamDef and two raw bytes to the Format functions and compare the text;
 * parsing tests go through ExpectParses, which renders result and expectation alike with Describe.
 * The rows are picked from EepromParamTable by index, so the expected values hold for the kind,
 * scale and size those rows have. The last fixture repeats a few conversions under a locale with a
 * decimal comma and puts the process-wide locale back afterwards.
 */
#include "ValueConversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>

namespace vexlo {
namespace {

// These are references into the table, not copies. Inserting or moving a row of EepromParamTable
// binds them to other parameters, so the indices here have to move with it.
const ParamDef& kIgnitionHigh = EepromParamTable[0];    // Decimal, 0.1171, size 1
const ParamDef& kRail5VMax = EepromParamTable[8];       // Decimal, 0.03904, size 1
const ParamDef& kRail3V3Max = EepromParamTable[10];     // Decimal, 0.01952, size 1
const ParamDef& kStartupDelay = EepromParamTable[3];    // Integer, 1, size 1
// The one row here that combines two bytes with a scale other than 1: its largest value is 65535 *
// 10 = 655350.
const ParamDef& kThumpTimeout = EepromParamTable[14];   // Integer, 10, size 2
const ParamDef& kOffDelayMode0 = EepromParamTable[25];  // Duration, size 2
// Offsets are sign and magnitude, not two's complement: bit 7 is the sign and the low seven bits
// count steps. 0x85 is minus 5 steps, -5 * 0.1171 = -0.5855, shown as -0.59.
const ParamDef& kVinOffset = EepromParamTable[36];      // SignedOffset, 0.1171
const ParamDef& kRail3V3Offset = EepromParamTable[39];  // SignedOffset, 0.01952

// Turns a parse result into text so that a mismatch prints readable bytes. A failed parse gives a
// word that no byte pair can produce, which keeps it apart from a successful (00, 00).
std::string Describe(const std::optional<RawValue>& value) {
    if (!value) {
        return "failure";
    }
    char text[16];
    // Each byte prints as exactly two digits, so the text is 8 characters and a terminator, well
    // inside the 16.
    std::snprintf(text, sizeof text, "(%02X, %02X)", value->high, value->low);
    return text;
}

// Returns the optional type, so a table row can hold either a value or kFails in the same column.
std::optional<RawValue> Raw(uint8_t high, uint8_t low) {
    return RawValue{high, low};
}

constexpr std::optional<RawValue> kFails = std::nullopt;

// The highest bit comes first and leading zeros stay. 0xA5 reads the same in both directions, so
// 0x05 and 0x80 are the cases that would expose a reversed order.
TEST(ValueConversionTest, FormatBits) {
    struct Case {
        uint8_t value;
        const char* text;
    };
    const Case cases[] = {{0x00, "00000000"},
                          {0x05, "00000101"},
                          {0xA5, "10100101"},
                          {0x80, "10000000"},
                          {0xFF, "11111111"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatBits(c.value), c.text);
    }
}

// Rounding works on the float's exact binary value, not on the decimal literal in the source. The
// sign of a negative zero survives, which the offset rows rely on to show 0x80 as -0.00.
TEST(ValueConversionTest, FormatTwoDecimals) {
    struct Case {
        const char* name;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {"zero", 0.0f, "0.00"},
        {"negative zero keeps its sign", -0.0f, "-0.00"},
        {"negative", -1.5f, "-1.50"},
        {"rounds to nearest hundredth", 1.236f, "1.24"},
        {"leading zero", 0.05f, "0.05"},
        {"large", 12345.678f, "12345.68"},
        // 2.675f is 2.6749999523..., so a correct conversion rounds down.
        {"exact binary value decides", 2.675f, "2.67"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatTwoDecimals(c.value), c.text);
    }
}

// The row's size decides how many bytes are shown: one byte is byte 3 alone, two are byte 2 then
// byte 3, high byte first. Digits are upper case and padded to two.
TEST(ValueConversionTest, FormatRawHex) {
    struct Case {
        const char* name;
        const ParamDef& row;
        uint8_t byte2, byte3;
        const char* text;
    };
    const Case cases[] = {
        {"size 1 ignores byte 2", kIgnitionHigh, 0xAB, 0x7F, "7F"},
        {"size 1 pads", kIgnitionHigh, 0x00, 0x05, "05"},
        {"size 2", kThumpTimeout, 0x01, 0x2C, "01 2C"},
        {"size 2 uppercase", kOffDelayMode0, 0xFF, 0xab, "FF AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatRawHex(c.row, c.byte2, c.byte3), c.text);
    }
}

// The row's kind selects the conversion. Decimal multiplies byte 3 by the scale: 0x78 is 120 *
// 0.1171 = 14.052. Duration joins both bytes into seconds: 0x0E8B is 3723, or 1 h 2 min 3 s.
// Integer multiplies the joined bytes: 0x012C is 300, times 10 is 3000. One-byte rows must not let
// byte 2 leak in, hence the cases with a nonzero byte 2.
TEST(ValueConversionTest, FormatParamValueByKind) {
    struct Case {
        const char* name;
        const ParamDef& row;
        uint8_t byte2, byte3;
        const char* text;
    };
    const Case cases[] = {
        {"decimal 0x78", kIgnitionHigh, 0, 0x78, "14.05"},
        {"decimal 0xFF", kIgnitionHigh, 0, 0xFF, "29.86"},
        {"decimal 96", kIgnitionHigh, 0, 96, "11.24"},
        {"decimal 0", kIgnitionHigh, 0, 0, "0.00"},
        // The product is narrowed to float first: 5.855 as a double would show 5.85.
        {"decimal narrowed 50", kIgnitionHigh, 0, 50, "5.86"},
        {"decimal narrowed 150", kIgnitionHigh, 0, 150, "17.57"},
        {"decimal size 1 ignores byte 2", kIgnitionHigh, 0x12, 0x78, "14.05"},
        {"decimal 5 V rail 0xFF", kRail5VMax, 0, 0xFF, "9.96"},
        {"decimal 3.3 V rail 0xFF", kRail3V3Max, 0, 0xFF, "4.98"},
        {"duration 0", kOffDelayMode0, 0, 0, "00:00:00"},
        {"duration 3600", kOffDelayMode0, 0x0E, 0x10, "01:00:00"},
        {"duration 17:59:59", kOffDelayMode0, 0xFD, 0x1F, "17:59:59"},
        {"duration hours do not wrap", kOffDelayMode0, 0xFF, 0xFF, "18:12:15"},
        {"duration 3723", kOffDelayMode0, 0x0E, 0x8B, "01:02:03"},
        {"offset 0x85", kVinOffset, 0, 0x85, "-0.59"},
        {"offset 0x80 is negative zero", kVinOffset, 0, 0x80, "-0.00"},
        {"offset 0x7F", kVinOffset, 0, 0x7F, "14.87"},
        {"offset 0x00", kVinOffset, 0, 0x00, "0.00"},
        {"offset ignores byte 2", kVinOffset, 0xFF, 0x05, "0.59"},
        {"offset 3.3 V 0xFF", kRail3V3Offset, 0, 0xFF, "-2.48"},
        {"integer size 2 scale 10", kThumpTimeout, 0x01, 0x2C, "3000"},
        {"integer size 2 largest", kThumpTimeout, 0xFF, 0xFF, "655350"},
        {"integer size 1 ignores byte 2", kStartupDelay, 0x12, 0x05, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatParamValue(c.row, c.byte2, c.byte3), c.text);
    }
}

TEST(ValueConversionTest, UnknownKindFormatsAndParsesAsInteger) {
    // A copy, so that changing the kind leaves the shared table row as it is for the other tests.
    ParamDef row = kThumpTimeout;
    // A kind outside the handled ones has to fall back to integer in both directions: 300 * 10 =
    // 3000 on the way out, and 1234 / 10 = 123.4, rounded to 123 = 0x7B, on the way in.
    row.kind = static_cast<ValueKind>(9);
    EXPECT_EQ(FormatParamValue(row, 0x01, 0x2C), "3000");
    EXPECT_EQ(Describe(ParseParamValue(row, "1234")), "(00, 7B)");
}

TEST(ValueConversionTest, FormatRamReading) {
    struct Case {
        const char* name;
        int address;
        uint8_t byte2, byte3;
        // Empty for an address that has no reading, which is different from a reading whose text
        // is zero.
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"VIN full scale", 0, 0, 0xFF, "29.86"},
        {"VIN narrowed", 0, 0, 50, "5.86"},
        {"IGN full scale", 1, 0, 0xFF, "29.86"},
        {"IGN ignores byte 2", 1, 0xFF, 0x78, "14.05"},
        {"5 V rail full scale", 2, 0, 0xFF, "9.96"},
        {"5 V rail zero", 2, 0, 0, "0.00"},
        {"3.3 V rail full scale", 3, 0, 0xFF, "4.98"},
        {"PSU status", 4, 0xFF, 0x05, "00000101"},
        {"SYS flags", 5, 0x01, 0x80, "00000001 10000000"},
        {"no address 6", 6, 0, 0, std::nullopt},
        {"rail status", 7, 0, 0xA5, "10100101"},
        {"blink vector", 8, 0, 0x00, "00000000"},
        {"address 9", 9, 0, 0, std::nullopt},
        {"address 63", 63, 0, 0, std::nullopt},
        {"negative address", -1, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatRamReading(c.address, c.byte2, c.byte3), c.text);
        // The volts behind a voltage reading are the number its text shows.
        const std::optional<float> volts = RamReadingVolts(c.address, c.byte3);
        // Compares two truth values, so it fails both when a voltage address gives no volts and
        // when a bit-field or unknown address gives some.
        EXPECT_EQ(volts.has_value(), c.address >= 0 && c.address <= 3);
        if (volts) {
            // The optional on the right must hold a text here: a string never equals an empty
            // optional, so volts without a text fail as well.
            EXPECT_EQ(FormatTwoDecimals(*volts), c.text);
        }
    }
    // Covers the whole stretch above the last known address with nonzero bytes, so that the data
    // cannot be what makes the result empty. The gap at address 6 is a case of the table above.
    for (int address = 9; address <= 63; ++address) {
        EXPECT_FALSE(FormatRamReading(address, 0x12, 0x34).has_value()) << address;
    }
}

struct ParseCase {
    const char* name;
    // A reference, so the ParamDef must outlive the case. The tables below name rows of
    // EepromParamTable, which do.
    const ParamDef& row;
    std::string text;
    std::optional<RawValue> expected;
};

void ExpectParses(const ParseCase& c) {
    // The angle brackets make leading and trailing blanks of the input visible in a failure
    // message.
    SCOPED_TRACE(std::string(c.name) + " <" + c.text + ">");
    EXPECT_EQ(Describe(ParseParamValue(c.row, c.text)), Describe(c.expected));
}

// The parser takes the longest leading decimal number and ignores what follows; without a number
// the value is 0, not a failure. The value is then divided by the scale, rounded and clamped:
// "12abc" gives 12 / 0.1171 = 102.5 (just under), so 102. Only a range error fails. The smallest
// subnormal is about 4.94e-324, so 3e-324 rounds up to it and passes, while 2e-324 rounds to zero
// and fails. Zero digits with a huge exponent are a true zero and pass.
TEST(ValueConversionTest, ParseNumberSyntax) {
    // Scale 0.1171 size 1 unless named otherwise. The table is run in order, so a success
    // right after a range error shows that nothing carries over between calls.
    const ParseCase cases[] = {
        {"two decimals", kIgnitionHigh, "14.05", Raw(0, 0x78)},
        {"largest shown value", kIgnitionHigh, "29.86", Raw(0, 0xFF)},
        {"above range saturates", kIgnitionHigh, "100", Raw(0, 0xFF)},
        {"negative becomes 0", kIgnitionHigh, "-5", Raw(0, 0)},
        {"no number", kIgnitionHigh, "abc", Raw(0, 0)},
        {"empty", kIgnitionHigh, "", Raw(0, 0)},
        {"trailing garbage ignored", kIgnitionHigh, "12abc", Raw(0, 102)},
        {"overflow fails", kIgnitionHigh, "1e999", kFails},
        {"valid text after a failure", kIgnitionHigh, "12", Raw(0, 102)},
        {"underflow to zero fails", kIgnitionHigh, "1e-999", kFails},
        {"negative overflow fails", kIgnitionHigh, "-1e999", kFails},
        {"overflow in five characters", kStartupDelay, "2e308", kFails},
        {"huge but finite saturates", kIgnitionHigh, "1e300", Raw(0, 0xFF)},
        {"huge on two bytes saturates", kThumpTimeout, "1e300", Raw(0xFF, 0xFF)},
        {"subnormal is accepted", kStartupDelay, "1e-310", Raw(0, 0)},
        {"smallest subnormal accepted", kStartupDelay, "4e-324", Raw(0, 0)},
        {"rounds up to smallest subnormal", kStartupDelay, "3e-324", Raw(0, 0)},
        {"rounds to zero fails", kStartupDelay, "2e-324", kFails},
        {"zero with a huge exponent", kStartupDelay, "0e999999", Raw(0, 0)},
        {"every kind of blank skipped", kStartupDelay, " \t\n\v\f\r12", Raw(0, 12)},
        {"blanks fill the window", kStartupDelay, "  \t\n\v\f\r12", Raw(0, 1)},
        {"leading blanks inside the window", kStartupDelay, " \t\r12", Raw(0, 12)},
        {"plus sign", kStartupDelay, "+7", Raw(0, 7)},
        {"two signs", kStartupDelay, "+-7", Raw(0, 0)},
        {"blank after sign", kStartupDelay, "- 7", Raw(0, 0)},
        {"leading point", kStartupDelay, ".5", Raw(0, 1)},
        {"trailing point", kStartupDelay, "7.", Raw(0, 7)},
        {"lone point", kStartupDelay, ".", Raw(0, 0)},
        {"second point ends the number", kStartupDelay, "1.2.9", Raw(0, 1)},
        {"comma is not a decimal point", kStartupDelay, "1,9", Raw(0, 1)},
        {"exponent e", kStartupDelay, "1.5e2", Raw(0, 150)},
        {"exponent E", kStartupDelay, "15E-1", Raw(0, 2)},
        {"exponent d", kStartupDelay, "1d2", Raw(0, 100)},
        {"exponent D with sign", kStartupDelay, "25D+1", Raw(0, 250)},
        {"exponent mark without digits", kStartupDelay, "7e", Raw(0, 7)},
        {"exponent sign without digits", kStartupDelay, "7e+", Raw(0, 7)},
        {"exponent with other letter", kStartupDelay, "7x2", Raw(0, 7)},
        {"hexadecimal is not a number", kStartupDelay, "0x1A", Raw(0, 0)},
        {"hex float is not a number", kStartupDelay, "0x1p4", Raw(0, 0)},
        {"infinity is not a number", kStartupDelay, "inf", Raw(0, 0)},
        {"INFINITY is not a number", kStartupDelay, "INFINITY", Raw(0, 0)},
        {"nan is not a number", kStartupDelay, "nan", Raw(0, 0)},
        {"superscript two is no digit", kStartupDelay, "\xB2", Raw(0, 0)},
        {"superscript ends the number", kStartupDelay, "3\xB2", Raw(0, 3)},
        {"Arabic-Indic digit is no digit", kStartupDelay, "\xD9\xA3", Raw(0, 0)},
    };
    for (const ParseCase& c : cases) {
        ExpectParses(c);
    }
}

// The text is cut to eight characters before the number is looked for, and blanks count towards
// them. "0000001e2" becomes "0000001e", whose exponent has no digits, so the value is 1 and not
// 100. For the same reason an overflowing exponent past the cut raises no range error. "123456789"
// becomes 12345678, and 12345678 / 10 is still far above 65535, so it clamps to FF FF.
TEST(ValueConversionTest, ParseReadsOnlyTheFirstEightCharacters) {
    const ParseCase cases[] = {
        {"nine digits read as eight", kStartupDelay, "000000012", Raw(0, 1)},
        {"eight characters read whole", kStartupDelay, "00000012", Raw(0, 12)},
        {"blanks count", kStartupDelay, "       5", Raw(0, 5)},
        {"ninth character ignored", kStartupDelay, "        5", Raw(0, 0)},
        {"exponent cut off", kStartupDelay, "0000001e2", Raw(0, 1)},
        {"exponent digit cut off", kStartupDelay, "0.00001e99", Raw(0, 0)},
        {"overflow beyond the window is not seen", kStartupDelay, "00000001e999", Raw(0, 1)},
        {"scaled size 2", kThumpTimeout, "1234", Raw(0x00, 0x7B)},
        {"largest size 2", kThumpTimeout, "655350", Raw(0xFF, 0xFF)},
        {"123456789 read as 12345678, saturated", kThumpTimeout, "123456789", Raw(0xFF, 0xFF)},
        {"high byte carries", kThumpTimeout, "2560", Raw(0x01, 0x00)},
    };
    for (const ParseCase& c : cases) {
        ExpectParses(c);
    }
}

// The quotient q is split into its floor n and the rest; a rest of at least one half adds one, and
// clamping comes after. 5 / 10 = 0.5 gives 1, and 4.99 / 10 = 0.499 gives 0. 255.5 would round to
// 256, which no longer fits one byte, so it stays 255 instead of wrapping to 0.
TEST(ValueConversionTest, ParseRoundsHalfUpOnTheDifference) {
    const ParseCase cases[] = {
        {"half goes up", kStartupDelay, "12.5", Raw(0, 13)},
        {"below half goes down", kStartupDelay, "12.49", Raw(0, 12)},
        {"just below half", kStartupDelay, "12.49999", Raw(0, 12)},
        {"half of a scaled step goes up", kThumpTimeout, "5", Raw(0, 1)},
        {"just below half of a scaled step", kThumpTimeout, "4.99", Raw(0, 0)},
        {"254.5 rounds to 255", kStartupDelay, "254.5", Raw(0, 255)},
        {"255.5 saturates", kStartupDelay, "255.5", Raw(0, 255)},
        {"65535.4 on two bytes", kThumpTimeout, "655354", Raw(0xFF, 0xFF)},
        {"65535.5 saturates", kThumpTimeout, "655355", Raw(0xFF, 0xFF)},
    };
    for (const ParseCase& c : cases) {
        ExpectParses(c);
    }

    // q = 0.49999999999999994, the largest double below one half: q + 0.5 rounds to 1.0,
    // but the difference q - 0 is below one half, so the result is 0. No table row gives
    // this quotient from eight characters, so a row is made for it.
    ParamDef row = kStartupDelay;
    // The next double above 6 makes 3 / scale fall just short of one half. The scale has to keep
    // full double precision for this: stored as a float it would be 6 again and the quotient
    // exactly 0.5.
    row.scale = std::nextafter(6.0, 7.0);
    const double q = 3.0 / row.scale;
    // The two assertions guard the case itself. The first shows the quotient is the intended one,
    // the second that adding one half and taking the floor would give 1, so the expectation below
    // really tells the two ways of rounding apart.
    ASSERT_EQ(q, std::nextafter(0.5, 0.0));
    ASSERT_EQ(std::floor(q + 0.5), 1.0);
    EXPECT_EQ(Describe(ParseParamValue(row, "3")), "(00, 00)");
}

// The shape is strict, the fields are not. The text must be exactly eight characters with colons
// in third and sixth place, yet each two-character field is read as a leading integer, where
// blanks or a sign may come first and no digits mean 0. "1a:0b:3c" is thus 1 h 0 min 3 s, 3603 =
// 0x0E13. Hours stop at 17: 18:00:00 is 64800 and would fit two bytes but is refused, although the
// formatter shows stored values up to 18:12:15.
TEST(ValueConversionTest, ParseDuration) {
    const ParamDef& d = kOffDelayMode0;
    const ParseCase cases[] = {
        {"largest", d, "17:59:59", Raw(0xFD, 0x1F)},
        {"zero", d, "00:00:00", Raw(0, 0)},
        {"one hour", d, "01:00:00", Raw(0x0E, 0x10)},
        {"hours out of range", d, "18:00:00", kFails},
        {"seven characters", d, "1:00:00", kFails},
        {"nine characters", d, "01:00:000", kFails},
        {"empty", d, "", kFails},
        {"wrong separators", d, "01-00-00", kFails},
        {"second separator missing", d, "01:00-00", kFails},
        {"minutes out of range", d, "00:60:00", kFails},
        {"seconds out of range", d, "00:00:60", kFails},
        {"negative hours", d, "-1:00:00", kFails},
        {"negative minutes", d, "00:-1:00", kFails},
        {"negative zero hours", d, "-0:00:00", Raw(0, 0)},
        {"letters read as 0", d, "ab:cd:ef", Raw(0, 0)},
        {"blank before a digit", d, " 1:02:03", Raw(0x0E, 0x8B)},
        {"tab before a digit", d, "\t1:02:03", Raw(0x0E, 0x8B)},
        {"plus sign", d, "+1:02:03", Raw(0x0E, 0x8B)},
        {"digit then letter", d, "1a:0b:3c", Raw(0x0E, 0x13)},
        {"blanks only", d, "  :  :  ", Raw(0, 0)},
        {"superscript is no digit", d, "\xB2\xB2:00:00", Raw(0, 0)},
    };
    for (const ParseCase& c : cases) {
        ExpectParses(c);
    }
}

TEST(ValueConversionTest, ParseSignedOffset) {
    const ParamDef& o = kVinOffset;
    const ParseCase cases[] = {
        {"negative half", o, "-0.5", Raw(0, 0x84)},
        {"positive saturates at 127", o, "20", Raw(0, 0x7F)},
        {"negative saturates at 127", o, "-20", Raw(0, 0xFF)},
        {"lone minus", o, "-", Raw(0, 0x80)},
        {"double minus", o, "--1", Raw(0, 0x80)},
        {"empty fails", o, "", kFails},
        {"blank then minus leaves the sign to the number", o, " -1", Raw(0, 0x00)},
        {"positive", o, "0.59", Raw(0, 0x05)},
        {"negative", o, "-0.59", Raw(0, 0x85)},
        {"minus zero", o, "-0", Raw(0, 0x80)},
        {"range error fails", o, "-1e999", kFails},
        {"underflow fails", o, "1e-999", kFails},
        {"window starts after the minus", o,
         "-00000001"
         "2",
         Raw(0, 0x89)},
        {"no number", o, "abc", Raw(0, 0)},
        {"huge saturates", o, "1e300", Raw(0, 0x7F)},
        {"other scale", kRail3V3Offset, "-1", Raw(0, 0xB3)},
    };
    for (const ParseCase& c : cases) {
        ExpectParses(c);
    }
}

// The user's regional settings must not change the decimal point in either direction.
class CommaLocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Locale names differ between systems, so several spellings are tried until one works.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8",
                                 "nl_NL.UTF-8", "it_IT.UTF-8"}) {
            // A successful setlocale is not enough: the decimal point is checked too, since the
            // test would prove nothing under a locale that uses a point. localeconv describes the
            // current locale, so it has to come after the switch.
            if (std::setlocale(LC_ALL, name) != nullptr &&
                *std::localeconv()->decimal_point == ',') {
                // Leaves the comma locale active on purpose; the test body runs under it.
                return;
            }
        }
        // An earlier name may have been accepted without having a comma, so the locale is set back
        // before skipping.
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    // The locale belongs to the whole process, so without this later tests in the same run would
    // inherit the comma.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// "1.5" rounds to 2 and "1,5" stops at the comma and gives 1. A parser that followed the locale
// would swap the two results, so the pair shows which character is taken as the decimal point.
TEST_F(CommaLocaleTest, PointIsTheDecimalSeparator) {
    EXPECT_EQ(FormatTwoDecimals(1.5f), "1.50");
    EXPECT_EQ(FormatParamValue(kIgnitionHigh, 0, 0x78), "14.05");
    EXPECT_EQ(FormatRamReading(0, 0, 0xFF), std::optional<std::string>("29.86"));
    EXPECT_EQ(Describe(ParseParamValue(kStartupDelay, "1.5")), "(00, 02)");
    EXPECT_EQ(Describe(ParseParamValue(kStartupDelay, "1,5")), "(00, 01)");
    EXPECT_EQ(Describe(ParseParamValue(kIgnitionHigh, "14.05")), "(00, 78)");
}

}  // namespace
}  // namespace vexlo
