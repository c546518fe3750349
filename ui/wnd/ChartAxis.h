// The chart's axes: tick marks at round numbers for the volts and at round clock times for the
// time, and the texts of their labels.
#pragma once

#include <cstdint>
#include <string>

namespace vexlo::wnd {

// Ticks first, first + step, ... (count of them); the axis runs from the first to the last, so
// that it holds the data with a round number at each end.
struct ValueTicks {
    double first = 0;
    double step = 1;
    int count = 0;
    int decimals = 0;  // enough to tell neighbouring ticks apart, no more
    double Last() const { return first + step * (count - 1); }
};

// Ticks at 1, 2 or 5 times a power of ten, as few as needed to span [low, high] with at most
// maxTicks of them (at least 2). A range of nothing (low == high) is widened by half a unit
// on each side so that a steady reading sits in the middle.
ValueTicks MakeValueTicks(double low, double high, int maxTicks);

// Ticks first, first + stepMs, ... up to lastMs, at round times of the local clock.
struct TimeTicks {
    int64_t first = 0;
    int64_t stepMs = 0;
    int count = 0;
    bool withSeconds = false;  // labels read hh:mm:ss for steps under a minute, else hh:mm
};

// The smallest of the round steps (1, 2, 5, 10, 15, 30 s; 1, 2, 5, 10, 15, 30 min; 1, 2, 3, 6,
// 12 h; 1, 2, 7 days) that puts at most maxTicks ticks in [fromMs, toMs], aligned to the local
// clock, which is utcOffsetMs ahead of UTC.
TimeTicks MakeTimeTicks(int64_t fromMs, int64_t toMs, int maxTicks, int64_t utcOffsetMs);

// How far the local clock is ahead of UTC at that moment (milliseconds since 1970, UTC).
int64_t LocalUtcOffsetMs(int64_t timeMs);
// "14:05" or "14:05:30" in local time; a tick at local midnight of a step of an hour or more
// reads as the date instead ("05-01"), so that a long history shows where the days turn.
std::string FormatTickTime(int64_t timeMs, const TimeTicks& ticks);
// The value with that many decimals, '.' as the decimal point whatever the locale.
std::string FormatTickValue(double value, int decimals);

}  // namespace vexlo::wnd
