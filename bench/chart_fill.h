// A full history for the chart's benchmarks, made at once instead of in 36 hours.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ReadingHistory.h"

namespace vexlo::bench {

// Fills the history as a day and a half of polls a second would: VIN and IGN near 13.8 V with a
// little noise, a crank to 9 V for 2 s every 10 minutes, a closed connection of a minute every
// 4 hours, the rails steady with noise. The newest poll is now.
inline void FillHistory(ReadingHistory& history) {
    const size_t polls = history.Capacity();
    const int64_t now = ReadingHistory::NowMs();
    const int64_t first = now - static_cast<int64_t>(polls - 1) * 1000;
    for (size_t i = 0; i < polls; ++i) {
        const int64_t t = first + static_cast<int64_t>(i) * 1000;
        if (i % 14400 == 14399) history.AddGap(t - 500);
        const bool cranking = i % 600 < 2;
        const float noise = 0.05f * std::sin(static_cast<float>(i) * 0.37f);
        const float vin = cranking ? 9.02f : 13.8f + noise;
        const float values[] = {vin, vin - 0.12f, 5.0f + noise / 5, 3.3f - noise / 5};
        for (size_t s = 0; s < ReadingHistory::kSeriesCount; ++s)
            history.AddReading(s, values[s], t);
    }
}

}  // namespace vexlo::bench
