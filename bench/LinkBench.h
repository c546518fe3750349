// The link benchmarks of vexlo-bench-link: the connection against the simulated controller
// with its 2400-baud line timing. Each prints its figures as key=value lines.
#pragma once

#include <chrono>

namespace vexlo::bench {

// One byte on the 2400-baud 8N1 line: start bit, 8 data bits, stop bit.
constexpr double kByteMs = 1000.0 / 240.0;
// A request and its 5-byte reply: 10 bytes, so the line carries at most 24 exchanges a second.
constexpr double kExchangeBytes = 10;
constexpr double kLineExchangesPerS = 1000.0 / (kExchangeBytes * kByteMs);

// Steady streams of RAM reads and of EEPROM writes, and a read of every listed parameter.
int RunLineUse(std::chrono::seconds readSeconds, std::chrono::seconds writeSeconds, int fullReads);
// The port scan over a silent port and over a port whose device does not exist.
int RunScan(int silentRuns, int missingRuns);

}  // namespace vexlo::bench
