// What the window shows for a raw value must, typed back unchanged, write the same raw value.
#include "ValueConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlo {
namespace {

// The largest two-byte duration that can be typed: 17:59:59.
constexpr uint32_t kMaxTypedDuration = 17 * 3600 + 59 * 60 + 59;

uint32_t LargestRaw(const ParamDef& row) {
    return row.size == 1 ? 0xFF : 0xFFFF;
}

// Every raw value of every selector row, and of the unlisted rows too, since the same
// conversion would serve them. Two-byte rows are cheap enough to run in full.
TEST(RoundTripTest, ShownValuesParseBackToTheSameRawValue) {
    for (std::size_t index = 0; index < EepromParamTable.size(); ++index) {
        const ParamDef& row = EepromParamTable[index];
        SCOPED_TRACE(std::string("row ") + std::to_string(index) + " " + row.name);
        std::vector<uint32_t> mismatches;
        std::vector<uint32_t> refused;
        for (uint32_t raw = 0; raw <= LargestRaw(row); ++raw) {
            const uint8_t high = static_cast<uint8_t>(raw >> 8);
            const uint8_t low = static_cast<uint8_t>(raw & 0xFF);
            const std::string shown = FormatParamValue(row, high, low);
            const std::optional<RawValue> typed = ParseParamValue(row, shown);
            if (!typed) {
                refused.push_back(raw);
            } else if (typed->high * 256u + typed->low != raw) {
                mismatches.push_back(raw);
            }
        }
        EXPECT_EQ(mismatches, std::vector<uint32_t>{});
        if (row.kind == ValueKind::Duration) {
            // Above 17:59:59 a duration is still shown (65535 as 18:12:15) but the entry
            // rule refuses it: exactly the raw values 64800 to 65535.
            ASSERT_EQ(refused.size(), 0xFFFFu - kMaxTypedDuration);
            EXPECT_EQ(refused.front(), kMaxTypedDuration + 1);
            EXPECT_EQ(refused.back(), 0xFFFFu);
        } else {
            EXPECT_EQ(refused, std::vector<uint32_t>{});
        }
    }
}

TEST(RoundTripTest, DurationLimitsAsShownAndTyped) {
    const ParamDef& row = EepromParamTable[25];
    EXPECT_EQ(FormatParamValue(row, 0xFD, 0x1F), "17:59:59");
    const std::optional<RawValue> largest = ParseParamValue(row, "17:59:59");
    ASSERT_TRUE(largest.has_value());
    EXPECT_EQ(largest->high * 256u + largest->low, kMaxTypedDuration);

    EXPECT_EQ(FormatParamValue(row, 0xFD, 0x20), "18:00:00");
    EXPECT_FALSE(ParseParamValue(row, "18:00:00").has_value());
    EXPECT_EQ(FormatParamValue(row, 0xFF, 0xFF), "18:12:15");
    EXPECT_FALSE(ParseParamValue(row, "18:12:15").has_value());
}

}  // namespace
}  // namespace vexlo
