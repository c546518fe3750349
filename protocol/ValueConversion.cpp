#include "ValueConversion.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace vexlo {

namespace {

constexpr std::size_t kNumberWindow = 8;    // the value box is read no further than this
constexpr std::size_t kDurationLength = 8;  // "hh:mm:ss"
constexpr int kMaxDurationHours = 17;       // 17:59:59 is the most two bytes of seconds hold
constexpr int kMinutesPerHour = 60;
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;

constexpr uint32_t kMaxByteValue = 255;
constexpr uint32_t kMaxWordValue = 65535;
constexpr uint32_t kMaxOffsetMagnitude = 127;
constexpr uint8_t kSignBit = 0x80;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only ASCII digits: with a signed char, isdigit() of a byte such as 0xB2 is undefined or,
// under some code pages, true.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The longest prefix of the text that reads as a decimal number, converted to the nearest
// double; no prefix gives 0. Nothing is returned on a range error (overflow, or a nonzero
// number that becomes zero; subnormal results are kept). An exponent may be marked with
// d or D as well as e or E. Locale-independent: '.' is always the decimal point.
std::optional<double> ScanNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    std::string canonical;  // what from_chars accepts: no '+', exponent marked with 'e'
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') {
            canonical += '-';
        }
        ++i;
    }
    bool seenPoint = false;
    std::size_t digitCount = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            ++digitCount;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
        canonical += c;
    }
    if (digitCount == 0) {
        return 0.0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            exponent += text[j];
            ++j;
        }
        const std::size_t firstExponentDigit = j;
        while (j < text.size() && IsDigit(text[j])) {
            exponent += text[j];
            ++j;
        }
        // An exponent mark without digits is not part of the number.
        if (j > firstExponentDigit) {
            canonical += exponent;
        }
    }
    double value = 0.0;
    const char* first = canonical.data();
    const char* last = first + canonical.size();
    const std::from_chars_result result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
        return std::nullopt;
    }
    if (result.ec != std::errc() || result.ptr != last) {
        // Cannot happen for the canonical text built above; read as "no number".
        return 0.0;
    }
    return value;
}

// Half rounds up; the test is on q - n, since q + 0.5 would round 0.49999999999999994 up.
// Anything beyond max, however large, saturates at max.
uint32_t RoundAndSaturate(double q, uint32_t max) {
    if (!(q > 0.0)) {  // negative, zero or not a number
        return 0;
    }
    if (q >= static_cast<double>(max) + 1.0) {
        return max;
    }
    uint32_t n = static_cast<uint32_t>(q);
    if (q - static_cast<double>(n) >= 0.5) {
        ++n;
    }
    return n < max ? n : max;
}

RawValue ToRawValue(const ParamDef& row, double x) {
    const double q = x / row.scale;
    if (row.size == 1) {
        return RawValue{0, static_cast<uint8_t>(RoundAndSaturate(q, kMaxByteValue))};
    }
    const uint32_t n = RoundAndSaturate(q, kMaxWordValue);
    return RawValue{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)};
}

// One two-character field of "hh:mm:ss": blanks, a sign, then digits up to the first
// character that is not one; no digits read as 0.
int ScanDurationField(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && IsSpace(field[i])) {
        ++i;
    }
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    int value = 0;
    for (; i < field.size() && IsDigit(field[i]); ++i) {
        value = value * 10 + (field[i] - '0');
    }
    return negative ? -value : value;
}

std::optional<RawValue> ParseDuration(const ParamDef& row, std::string_view text) {
    if (text.size() != kDurationLength || text[2] != ':' || text[5] != ':') {
        return std::nullopt;
    }
    const int hours = ScanDurationField(text.substr(0, 2));
    if (hours < 0 || hours > kMaxDurationHours) {
        return std::nullopt;
    }
    const int minutes = ScanDurationField(text.substr(3, 2));
    if (minutes < 0 || minutes >= kMinutesPerHour) {
        return std::nullopt;
    }
    const int seconds = ScanDurationField(text.substr(6, 2));
    if (seconds < 0 || seconds >= kSecondsPerMinute) {
        return std::nullopt;
    }
    const int total = hours * kSecondsPerHour + minutes * kSecondsPerMinute + seconds;
    return ToRawValue(row, static_cast<double>(total));
}

std::optional<RawValue> ParseSignedOffset(const ParamDef& row, std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // Only a '-' in the very first place is the sign bit; anything else is left to the number.
    const bool negative = text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    const std::optional<double> v = ScanNumber(text.substr(0, kNumberWindow));
    if (!v) {
        return std::nullopt;
    }
    uint8_t low = static_cast<uint8_t>(RoundAndSaturate(*v / row.scale, kMaxOffsetMagnitude));
    if (negative) {
        low |= kSignBit;
    }
    return RawValue{0, low};
}

std::optional<RawValue> ParsePlain(const ParamDef& row, std::string_view text) {
    const std::optional<double> v = ScanNumber(text.substr(0, kNumberWindow));
    if (!v) {
        return std::nullopt;
    }
    return ToRawValue(row, *v);
}

// Truncation toward zero that stays defined for any double: out-of-range values clamp.
template <typename Int>
Int TruncateClamped(double value, Int low, Int high) {
    if (!(value >= static_cast<double>(low))) {
        return low;
    }
    if (value >= static_cast<double>(high)) {
        return high;
    }
    return static_cast<Int>(value);
}

}  // namespace

uint32_t RawParamValue(const ParamDef& row, uint8_t byte2, uint8_t byte3) {
    if (row.size == 1) {
        return byte3;
    }
    return static_cast<uint32_t>(byte2) * 256u + byte3;
}

std::string FormatBits(uint8_t value) {
    std::string text(8, '0');
    for (int bit = 7; bit >= 0; --bit) {
        if (value & (1u << bit)) {
            text[7 - bit] = '1';
        }
    }
    return text;
}

std::string FormatTwoDecimals(float value) {
    // to_chars writes as printf("%.2f") does in the C locale, whatever the user's locale.
    char text[64];
    const std::to_chars_result result = std::to_chars(
        text, text + sizeof text, static_cast<double>(value), std::chars_format::fixed, 2);
    if (result.ec != std::errc()) {
        return std::string();  // not reachable: a float has at most 39 integer digits
    }
    return std::string(text, result.ptr);
}

std::string FormatRawHex(const ParamDef& row, uint8_t byte2, uint8_t byte3) {
    char text[8];
    if (row.size == 1) {
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte3));
    } else {
        std::snprintf(text, sizeof text, "%02X %02X", static_cast<unsigned>(byte2),
                      static_cast<unsigned>(byte3));
    }
    return text;
}

std::string FormatParamValue(const ParamDef& row, uint8_t byte2, uint8_t byte3) {
    const double value = RawParamValue(row, byte2, byte3) * row.scale;
    char text[40];
    switch (row.kind) {
    case ValueKind::Decimal:
        return FormatTwoDecimals(static_cast<float>(value));
    case ValueKind::Duration: {
        const uint32_t s = TruncateClamped<uint32_t>(value, 0, UINT32_MAX);
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", s / kSecondsPerHour,
                      (s / kSecondsPerMinute) % kMinutesPerHour, s % kSecondsPerMinute);
        return text;
    }
    case ValueKind::SignedOffset: {
        const uint8_t magnitude = byte3 & static_cast<uint8_t>(~kSignBit);
        const std::string digits = FormatTwoDecimals(static_cast<float>(magnitude * row.scale));
        return (byte3 & kSignBit) ? "-" + digits : digits;
    }
    case ValueKind::Bits:
        return row.size == 1 ? FormatBits(byte3) : FormatBits(byte2) + " " + FormatBits(byte3);
    case ValueKind::Integer:
    default:
        std::snprintf(text, sizeof text, "%d",
                      TruncateClamped<int32_t>(value, INT32_MIN, INT32_MAX));
        return text;
    }
}

std::optional<float> RamReadingVolts(int address, uint8_t byte3) {
    // The voltage rows are the table's decimal rows; the others are bit fields.
    const int row = FindRamRowByAddress(address);
    if (row < 0 || RamVarTable[static_cast<std::size_t>(row)].kind != ValueKind::Decimal) {
        return std::nullopt;
    }
    return static_cast<float>(byte3 * RamVarTable[static_cast<std::size_t>(row)].scale);
}

std::optional<std::string> FormatRamReading(int address, uint8_t byte2, uint8_t byte3) {
    const int row = FindRamRowByAddress(address);
    if (row < 0) {
        return std::nullopt;
    }
    return FormatParamValue(RamVarTable[static_cast<std::size_t>(row)], byte2, byte3);
}

RawValue NumberToRawValue(const ParamDef& row, double value) {
    if (row.kind != ValueKind::SignedOffset) {
        return ToRawValue(row, value);
    }
    uint8_t low =
        static_cast<uint8_t>(RoundAndSaturate(std::fabs(value) / row.scale, kMaxOffsetMagnitude));
    if (std::signbit(value)) {
        low |= kSignBit;
    }
    return RawValue{0, low};
}

std::optional<RawValue> ParseParamValue(const ParamDef& row, const std::string& text) {
    switch (row.kind) {
    case ValueKind::Duration:
        return ParseDuration(row, text);
    case ValueKind::SignedOffset:
        return ParseSignedOffset(row, text);
    case ValueKind::Integer:
    case ValueKind::Decimal:
    default:
        return ParsePlain(row, text);
    }
}

}  // namespace vexlo
