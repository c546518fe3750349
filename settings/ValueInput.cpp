/*
 * Turns typed text into a row's raw value and explains that value back to the user.
 * ParseTypedValue trims the text, reads it as a duration or a decimal by the row's kind, and
 * passes the number to NumberToRawValue. ValueChangeNote takes the typed text with the raw value
 * held, formats that value and reads it back through ReadDecimal, so typed and shown are compared
 * as numbers. ValueRangeText formats the raw extremes. No state is kept between calls.
 */
#include "ValueInput.h"

#include <charconv>
#include <cmath>

#include "TextRules.h"

namespace vexlo {

namespace {

// 17:59:59 is 64799 seconds and fits a two-byte value; 18:59:59 would be 68399, above 65535.
constexpr int kMaxDurationHours = 17;
constexpr int kMinutesPerHour = 60;
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
constexpr uint32_t kMaxByte = 255;
constexpr uint32_t kMaxWord = 65535;
constexpr uint8_t kSignBit = 0x80;

constexpr const char* kNumberExpected =
    "give a number such as 12.5, with nothing before or after it";
constexpr const char* kDecimalPoint = "use '.' as the decimal point";
constexpr const char* kDurationExpected = "a duration is hh:mm:ss, up to 17:59:59";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// [+-] then digits with at most one point, at least one digit: the number, else nothing.
// The text goes to from_chars without its '+', which from_chars does not take.
std::optional<double> ReadDecimal(std::string_view text, char point) {
    // The sign is taken off here and the rest read by one nested call. A second sign is refused
    // first, so "+-5" is no number and the recursion goes no deeper.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        const bool negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty() || text.front() == '+' || text.front() == '-') {
            return std::nullopt;
        }
        const std::optional<double> magnitude = ReadDecimal(text, point);
        if (!magnitude) {
            return std::nullopt;
        }
        return negative ? -*magnitude : *magnitude;
    }
    // Rebuilt with '.' whatever point was asked for, since from_chars takes no other: "12,5" read
    // with ',' becomes "12.5".
    std::string canonical;
    bool seenPoint = false;
    bool seenDigit = false;
    for (char c : text) {
        if (IsDigit(c)) {
            seenDigit = true;
            canonical += c;
        } else if (c == point && !seenPoint) {
            seenPoint = true;
            canonical += '.';
        } else {
            return std::nullopt;
        }
    }
    if (!seenDigit) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(canonical.data(), canonical.data() + canonical.size(),
                                              value, std::chars_format::fixed);
    if (error == std::errc::result_out_of_range) {
        return HUGE_VAL;  // more digits than a double holds: beyond every row's largest value
    }
    if (error != std::errc() || end != canonical.data() + canonical.size()) {
        return std::nullopt;
    }
    return value;
}

// "hh:mm:ss", two digits each, at most 17:59:59: the seconds.
std::optional<int> ReadDuration(std::string_view text) {
    // The length is checked first, so the fixed positions below all exist.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') {
        return std::nullopt;
    }
    const auto field = [&](std::size_t at) -> int {
        return IsDigit(text[at]) && IsDigit(text[at + 1])
                   ? (text[at] - '0') * 10 + (text[at + 1] - '0')
                   : -1;
    };
    const int hours = field(0);
    const int minutes = field(3);
    const int seconds = field(6);
    if (hours < 0 || hours > kMaxDurationHours || minutes < 0 || minutes >= kMinutesPerHour ||
        seconds < 0 || seconds >= kSecondsPerMinute) {
        return std::nullopt;
    }
    return hours * kSecondsPerHour + minutes * kSecondsPerMinute + seconds;
}

// Without a precision, to_chars gives the fewest digits that read back as the same double, so a
// step of 0.1171 prints as 0.1171.
std::string ShortestText(double value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

}  // namespace

TypedValue ParseTypedValue(const ParamDef& row, std::string_view text) {
    text = TrimBlanks(text);
    if (row.kind == ValueKind::Duration) {
        const std::optional<int> seconds = ReadDuration(text);
        if (!seconds) {
            return {std::nullopt, kDurationExpected};
        }
        return {NumberToRawValue(row, *seconds), {}};
    }
    const std::optional<double> number = ReadDecimal(text, '.');
    if (!number) {
        // A second reading with ',' only chooses the message. "12,5" gets the decimal point hint,
        // but "1,234.5" fails here too, at its '.', and gets the general one.
        const bool comma =
            text.find(',') != std::string_view::npos && ReadDecimal(text, ',').has_value();
        return {std::nullopt, comma ? kDecimalPoint : kNumberExpected};
    }
    return {NumberToRawValue(row, *number), {}};
}

std::string ValueChangeNote(const ParamDef& row, std::string_view typed, RawValue stored) {
    typed = TrimBlanks(typed);
    const std::optional<double> number = ReadDecimal(typed, '.');
    if (row.kind == ValueKind::Duration || !number) {
        return {};
    }
    const std::string shown = FormatParamValue(row, stored.high, stored.low);
    const std::optional<double> shownNumber = ReadDecimal(shown, '.');
    // Compared as numbers, so a typed 12.5 shown as 12.50 gives no note.
    if (!shownNumber || *shownNumber == *number) {
        return {};
    }
    // An offset's low byte is a sign bit and a magnitude; without the sign, both ends of its range
    // give 127.
    const uint32_t raw = row.kind == ValueKind::SignedOffset
                             ? (stored.low & ~kSignBit)
                             : RawParamValue(row, stored.high, stored.low);
    const uint32_t largest = row.kind == ValueKind::SignedOffset ? 127
                             : row.size == 1                     ? kMaxByte
                                                                 : kMaxWord;
    std::string why;
    // Absolute values let the negative end count as well: -200 shown as -127 is beyond the limit
    // although it is the smaller number.
    if (raw == largest && std::fabs(*number) > std::fabs(*shownNumber)) {
        why = "the largest it holds";
    } else if (raw == 0 && *number < *shownNumber) {
        // Typed -5 and shown as 0, for example. A small positive number that rounds to raw 0 is
        // explained by the step instead.
        why = "the smallest it holds";
    } else {
        why = "steps of " + ShortestText(row.scale);
    }
    return std::string(typed) + " becomes " + shown + " (" + why + ")";
}

std::string ValueRangeText(const ParamDef& row) {
    // The leading blank belongs to the unit, so a row with a null or empty unit adds nothing.
    const std::string unit = row.unit && *row.unit ? std::string(" ") + row.unit : std::string();
    if (row.kind == ValueKind::Duration) {
        return "00:00:00 - 17:59:59" + unit;
    }
    std::string lowest;
    std::string highest;
    if (row.kind == ValueKind::SignedOffset) {
        lowest = FormatParamValue(row, 0, 0xFF);  // the sign bit and the largest magnitude
        highest = FormatParamValue(row, 0, 0x7F);
    } else {
        lowest = FormatParamValue(row, 0, 0);
        highest =
            row.size == 1 ? FormatParamValue(row, 0, 0xFF) : FormatParamValue(row, 0xFF, 0xFF);
    }
    std::string text = lowest + " - " + highest + unit;
    if (row.kind != ValueKind::Bits && row.scale != 1.0) {
        text += ", steps of " + ShortestText(row.scale);
    }
    return text;
}

}  // namespace vexlo
