// Fuzzes the typed-value parser and the value formatters over every parameter row.
//
// Input: byte 0 picks the row, bytes 1 and 2 are a reply's data bytes, the rest is the text
// typed into the value box. Beyond "no crash, no undefined behaviour" it checks what the
// window relies on: a parsed value fits the row, a refusal has one of the documented reasons,
// the number read agrees with the C library's own reading of the same characters, and a
// shown value types back to itself.
#include "ValueConversion.h"

#include "FuzzCheck.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

using vexlo::EepromParamTable;
using vexlo::ParamDef;
using vexlo::RawValue;
using vexlo::ValueKind;

constexpr std::size_t kNumberWindow = 8;
constexpr uint32_t kMaxTypedDuration = 17 * 3600 + 59 * 60 + 59;

using vexlo::fuzz::Check;

// The number in the first eight characters as strtod reads it (C locale: libFuzzer never
// sets one), with d/D taken as an exponent mark. Nothing when strtod would accept something
// the value box does not: hexadecimal, infinity, not-a-number.
struct Reference {
    bool rangeError;
    double value;
};
std::optional<Reference> ReferenceNumber(const std::string& text) {
    std::string window = text.substr(0, kNumberWindow);
    window = window.substr(0, std::strlen(window.c_str()));  // strtod stops at a NUL anyway
    for (char& c : window) {
        if (c == 'x' || c == 'X' || c == 'i' || c == 'I' || c == 'n' || c == 'N' || c == 'p' ||
            c == 'P') {
            return std::nullopt;
        }
        if (c == 'd' || c == 'D') {
            c = 'e';
        }
    }
    errno = 0;
    const double value = std::strtod(window.c_str(), nullptr);
    // glibc also reports ERANGE for a subnormal result, which the value box accepts.
    const bool rangeError = errno == ERANGE && (value == 0.0 || std::isinf(value));
    return Reference{rangeError, value};
}

uint32_t RoundHalfUp(double q, uint32_t max) {
    if (!(q > 0.0)) {
        return 0;
    }
    if (q >= max + 1.0) {
        return max;
    }
    const double whole = std::floor(q);
    const uint32_t n = static_cast<uint32_t>(whole) + (q - whole >= 0.5 ? 1 : 0);
    return n > max ? max : n;
}

uint32_t Combined(const RawValue& raw) {
    return raw.high * 256u + raw.low;
}

void CheckNumberPath(const ParamDef& row, const std::string& text,
                     const std::optional<RawValue>& parsed) {
    const bool offset = row.kind == ValueKind::SignedOffset;
    if (offset && text.empty()) {
        Check(!parsed, "an empty offset is refused");
        return;
    }
    const bool negative = offset && text[0] == '-';
    const std::string number = negative ? text.substr(1) : text;
    const std::optional<Reference> reference = ReferenceNumber(number);
    if (!reference) {
        return;
    }
    Check(parsed.has_value() == !reference->rangeError, "refused exactly on a range error");
    if (!parsed) {
        return;
    }
    const double q = reference->value / row.scale;
    if (offset) {
        const uint32_t n = RoundHalfUp(q, 127);
        Check(Combined(*parsed) == (n | (negative ? 0x80u : 0u)), "offset bytes");
    } else {
        const uint32_t n = RoundHalfUp(q, row.size == 1 ? 255 : 65535);
        Check(Combined(*parsed) == n, "plain bytes");
    }
}

void CheckDurationPath(const std::string& text, const std::optional<RawValue>& parsed) {
    auto field = [&](std::size_t at) {
        const char digits[3] = {text[at], text[at + 1], '\0'};
        return std::strtol(digits, nullptr, 10);
    };
    std::optional<uint32_t> expected;
    if (text.size() == 8 && text[2] == ':' && text[5] == ':') {
        const long h = field(0), m = field(3), s = field(6);
        if (h >= 0 && h <= 17 && m >= 0 && m <= 59 && s >= 0 && s <= 59) {
            expected = static_cast<uint32_t>(h * 3600 + m * 60 + s);
        }
    }
    Check(parsed.has_value() == expected.has_value(), "duration refused exactly on format/range");
    if (parsed) {
        Check(Combined(*parsed) == *expected, "duration bytes");
        Check(Combined(*parsed) <= kMaxTypedDuration, "duration at most 17:59:59");
    }
}

void CheckShownValueTypesBack(const ParamDef& row, uint8_t byte2, uint8_t byte3) {
    const std::string shown = vexlo::FormatParamValue(row, byte2, byte3);
    Check(!shown.empty() && shown.size() < 24, "shown value length");
    const std::optional<RawValue> typed = vexlo::ParseParamValue(row, shown);
    uint32_t raw = row.size == 1 ? byte3 : byte2 * 256u + byte3;
    if (row.kind == ValueKind::SignedOffset) {
        raw = byte3;
    }
    if (row.kind == ValueKind::Duration && raw > kMaxTypedDuration) {
        Check(!typed, "a duration beyond 17:59:59 cannot be typed");
        return;
    }
    Check(typed.has_value() && Combined(*typed) == raw, "shown value types back to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const ParamDef& row = EepromParamTable[data[0] % EepromParamTable.size()];
    const uint8_t byte2 = data[1];
    const uint8_t byte3 = data[2];
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

    const std::optional<RawValue> parsed = vexlo::ParseParamValue(row, text);
    if (parsed) {
        if (row.size == 1 || row.kind == ValueKind::SignedOffset) {
            Check(parsed->high == 0, "one-byte value has high byte 0");
        }
    }
    switch (row.kind) {
    case ValueKind::Duration:
        CheckDurationPath(text, parsed);
        break;
    default:
        CheckNumberPath(row, text, parsed);
        break;
    }

    CheckShownValueTypesBack(row, byte2, byte3);
    Check(vexlo::FormatRawHex(row, byte2, byte3).size() == (row.size == 1 ? 2u : 5u), "raw hex");
    const std::optional<std::string> reading = vexlo::FormatRamReading(data[0] % 64, byte2, byte3);
    if (reading) {
        Check(!reading->empty() && reading->size() <= 17, "RAM reading length");
    }
    return 0;
}
