// The clocks the benchmark programs read: one every process on the machine shares, for
// figures taken across processes, and the process's own CPU time.
#pragma once

#include <time.h>

namespace vexlo::bench {

// CLOCK_MONOTONIC in nanoseconds: the same clock in every process.
inline long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// CPU time of all the process's threads so far: unlike a wall-clock figure, the machine's
// other work does not lengthen it.
inline double ProcessCpuMs() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6;
}

}  // namespace vexlo::bench
