/*
 * Picks tick marks at round positions for the value and time axes and writes their labels. Both
 * Make functions try steps from fine to coarse and keep the first that fits maxTicks; the struct
 * they return carries what the label functions need, the decimals or the step. Times come in and
 * go out as UTC milliseconds: the local clock enters only as an offset while ticks are aligned,
 * and again when a label is written.
 */
#include "ChartAxis.h"

#include "LocalTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

namespace vexlo::wnd {

namespace {

constexpr int64_t kSecondMs = 1000;
constexpr int64_t kMinuteMs = 60 * kSecondMs;
constexpr int64_t kHourMs = 60 * kMinuteMs;
constexpr int64_t kDayMs = 24 * kHourMs;
// Must ascend: MakeTimeTicks takes the first step that fits and falls back to the last.
constexpr int64_t kTimeSteps[] = {
    kSecondMs,      2 * kSecondMs,  5 * kSecondMs, 10 * kSecondMs, 15 * kSecondMs,
    30 * kSecondMs, kMinuteMs,      2 * kMinuteMs, 5 * kMinuteMs,  10 * kMinuteMs,
    15 * kMinuteMs, 30 * kMinuteMs, kHourMs,       2 * kHourMs,    3 * kHourMs,
    6 * kHourMs,    12 * kHourMs,   kDayMs,        2 * kDayMs,     7 * kDayMs,
};
constexpr double kValueMantissas[] = {1, 2, 5};
// A reading that never moves gets an axis this far above and below it.
constexpr double kFlatRangeMargin = 0.5;
// Rounding slack for floor and ceil of value / step: 13.2 / 0.2 is 65.99999999999999.
constexpr double kRoundingSlack = 1e-9;

// Rounds down where / rounds toward zero, so that times before 1970 land in the right second:
// -1500 ms gives -2, not -1.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

ValueTicks MakeValueTicks(double low, double high, int maxTicks) {
    // The rough step below divides by maxTicks - 1.
    maxTicks = std::max(maxTicks, 2);
    if (!std::isfinite(low) || !std::isfinite(high)) {
        low = 0;
        high = 1;
    }
    if (high < low) std::swap(low, high);
    if (high - low < kRoundingSlack) {
        low -= kFlatRangeMargin;
        high += kFlatRangeMargin;
    }
    const double rough = (high - low) / (maxTicks - 1);
    // Starts a decade below the rough step and climbs. For 11.8 to 14.3 with 6 ticks, step 0.5
    // needs 7 (11.5 to 14.5), so step 1 is taken with 5, from 11 to 15.
    for (int exponent = static_cast<int>(std::floor(std::log10(rough))) - 1;; ++exponent) {
        for (double mantissa : kValueMantissas) {
            const double step = mantissa * std::pow(10.0, exponent);
            const double firstIndex = std::floor(low / step + kRoundingSlack);
            const double lastIndex = std::ceil(high / step - kRoundingSlack);
            const int count = static_cast<int>(lastIndex - firstIndex) + 1;
            if (count <= maxTicks) {
                ValueTicks ticks;
                ticks.first = firstIndex * step;
                ticks.step = step;
                ticks.count = count;
                ticks.decimals = std::max(0, -exponent);
                return ticks;
            }
        }
    }
}

TimeTicks MakeTimeTicks(int64_t fromMs, int64_t toMs, int maxTicks, int64_t utcOffsetMs) {
    TimeTicks ticks;
    maxTicks = std::max(maxTicks, 1);
    if (toMs < fromMs) std::swap(fromMs, toMs);
    // Stays when even seven days is too fine a step; the count may then exceed maxTicks.
    ticks.stepMs = kTimeSteps[std::size(kTimeSteps) - 1];
    for (int64_t step : kTimeSteps) {
        if ((toMs - fromMs) / step + 1 <= maxTicks) {
            ticks.stepMs = step;
            break;
        }
    }
    // The first multiple of the step on the local clock at or after the start.
    const int64_t localFrom = fromMs + utcOffsetMs;
    // Negating twice turns the floor into a ceiling: 61000 with a step of 60000 gives 120000.
    const int64_t firstLocal = -FloorDiv(-localFrom, ticks.stepMs) * ticks.stepMs;
    ticks.first = firstLocal - utcOffsetMs;
    ticks.count =
        ticks.first > toMs ? 0 : static_cast<int>((toMs - ticks.first) / ticks.stepMs) + 1;
    ticks.withSeconds = ticks.stepMs < kMinuteMs;
    return ticks;
}

int64_t LocalUtcOffsetMs(int64_t timeMs) {
    const std::time_t seconds = static_cast<std::time_t>(FloorDiv(timeMs, kSecondMs));
    return UtcOffsetSeconds(seconds) * kSecondMs;
}

std::string FormatTickTime(int64_t timeMs, const TimeTicks& ticks) {
    const std::time_t seconds = static_cast<std::time_t>(FloorDiv(timeMs, kSecondMs));
    const std::tm local = LocalTimeOf(seconds);
    // A real date has a day from 1 to 31, so 0 means there is none to show.
    if (local.tm_mday == 0) return {};
    const char* format = ticks.withSeconds ? "%H:%M:%S" : "%H:%M";
    if (ticks.stepMs >= kHourMs && local.tm_hour == 0 && local.tm_min == 0) {
        format = "%m-%d";
    }
    char text[16];
    const size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

std::string FormatTickValue(double value, int decimals) {
    if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;  // no "-0.0"
    char text[32];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // to_chars writes no terminator, so the text ends at result.ptr; a number too long for the
    // buffer gives an empty label.
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string();
}

}  // namespace vexlo::wnd
