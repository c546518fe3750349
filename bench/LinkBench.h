// The link benchmarks of vexlo-bench-link: the connection against the simulated controller
// with its 2400-baud line timing. Each prints its figures as key=value lines.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "ComPorts.h"

namespace vexlo::bench {

// One byte on the 2400-baud 8N1 line: start bit, 8 data bits, stop bit.
constexpr double kByteMs = 1000.0 / 240.0;
// A request and its 5-byte reply: 10 bytes, so the line carries at most 24 exchanges a second.
constexpr double kExchangeBytes = 10;
constexpr double kLineExchangesPerS = 1000.0 / (kExchangeBytes * kByteMs);

// The COM number the benchmarks give the simulated controller.
constexpr int kBenchPort = 1;

// For the object's life only the ports the benchmark maps exist: enumeration reads an empty
// tty class, so that no real port on the machine is tried or counted.
class OnlyMappedPorts {
public:
    OnlyMappedPorts() {
        char pattern[] = "/tmp/vexlo-bench-sysfs-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            m_root = pattern;
        }
        SetComPortSysfsRoot(m_root);
    }
    ~OnlyMappedPorts() {
        MapComPort(kBenchPort, std::string());
        SetComPortSysfsRoot("/sys/class/tty");
        if (!m_root.empty()) {
            rmdir(m_root.c_str());
        }
    }
    OnlyMappedPorts(const OnlyMappedPorts&) = delete;
    OnlyMappedPorts& operator=(const OnlyMappedPorts&) = delete;
    bool Ok() const { return !m_root.empty(); }

private:
    std::string m_root;
};

// Steady streams of RAM reads and of EEPROM writes, and a read of every listed parameter.
int RunLineUse(std::chrono::seconds readSeconds, std::chrono::seconds writeSeconds, int fullReads);
// The port scan over a silent port and over a port whose device does not exist.
int RunScan(int silentRuns, int missingRuns);

}  // namespace vexlo::bench
