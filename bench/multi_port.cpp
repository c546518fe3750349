// vexlo-bench-multiport: `vexlo load` of one profile onto 4 simulated controllers side by side
// against the same load onto one, and one controller's dump and load of the 30 listed
// parameters against the line's limit. Every controller has the 2400-baud line timing and
// every load writes all 30 parameters (the profile differs from each controller everywhere).
//   vexlo-bench-multiport [RUNS]
// Prints key=value lines. The tool runs in-process through RunCli, as its executable runs it,
// so that the figures hold the work and not a process start.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "CliApp.h"
#include "LinkBench.h"
#include "ParamLookup.h"
#include "ParamTables.h"
#include "SettingsFile.h"
#include "SettingsTransfer.h"
#include "SimLine.h"

namespace {

using vexlo::bench::kLineExchangesPerS;
using vexlo::bench::MonotonicNs;

constexpr int kPorts = 4;
constexpr int kEepromSize = 64;

// Every EEPROM byte the listed parameters hold.
std::vector<int> ListedAddresses() {
    std::vector<int> addresses;
    for (int rowIndex : vexlo::ListedRowIndexes()) {
        const vexlo::ParamDef& row = vexlo::ParamRow(rowIndex);
        for (int i = 0; i < row.size; ++i) {
            addresses.push_back(row.address + i);
        }
    }
    return addresses;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs vexlo with its output kept; the wall time in ms, or a negative number on failure.
double TimedRun(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    vexlo::CliStreams io{out, err};
    const long long start = MonotonicNs();
    const int status = vexlo::RunCli(args, io);
    const double ms = static_cast<double>(MonotonicNs() - start) / 1e6;
    if (status != 0) {
        std::fprintf(stderr, "vexlo-bench-multiport: vexlo exited %d: %s", status,
                     err.str().c_str());
        return -1;
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    vexlo::SimLine sims[kPorts];
    for (vexlo::SimLine& sim : sims) {
        if (!sim.Start()) {
            std::fprintf(stderr, "vexlo-bench-multiport: %s\n", sim.LastError().c_str());
            return 1;
        }
    }
    // The profile: every listed byte one step away from what the controllers start with (the
    // low bit flipped, as the round-trip test does, which keeps durations within 17:59:59).
    uint8_t start[kEepromSize];
    for (int a = 0; a < kEepromSize; ++a) {
        start[a] = sims[0].Eeprom(a);
    }
    const std::vector<int> addresses = ListedAddresses();
    for (int a : addresses) {
        sims[0].SetEeprom(a, static_cast<uint8_t>(start[a] ^ 0x01));
    }
    char folder[] = "/tmp/vexlo-bench-multiport-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    const std::string profile = std::string(folder) + "/profile.txt";
    if (TimedRun({"--port", sims[0].DevicePath(), "dump", profile}) < 0) {
        return 1;
    }
    const auto reset = [&] {
        for (vexlo::SimLine& sim : sims) {
            for (int a : addresses) {
                sim.SetEeprom(a, start[a]);
            }
        }
    };

    // One port and four in turns, so that the machine's other work falls on both alike.
    std::vector<double> one;
    std::vector<double> four;
    std::vector<std::string> fourArgs = {"load", profile};
    for (const vexlo::SimLine& sim : sims) {
        fourArgs.insert(fourArgs.end(), {"--port", sim.DevicePath()});
    }
    for (int i = 0; i < runs; ++i) {
        reset();
        one.push_back(TimedRun({"load", profile, "--port", sims[0].DevicePath()}));
        reset();
        four.push_back(TimedRun(fourArgs));
    }
    if (*std::min_element(one.begin(), one.end()) < 0 ||
        *std::min_element(four.begin(), four.end()) < 0) {
        return 1;
    }

    // One controller's dump (30 reads) and load (30 reads and 30 writes), the connection's
    // identification left out: exchanges a second against the line's 24.
    reset();
    std::ifstream file(profile);
    const vexlo::ParsedSettings parsed = vexlo::ParseSettingsFile(file);
    std::vector<double> dumpMs;
    std::vector<double> loadMs;
    for (int i = 0; i < runs; ++i) {
        reset();
        vexlo::DeviceSession::Settings settings;
        settings.port = *vexlo::ParsePortChoice(sims[0].DevicePath());
        vexlo::DeviceSession session(settings);
        if (session.Connect()) {
            return 1;
        }
        std::vector<vexlo::ParamReading> readings;
        long long t = MonotonicNs();
        if (vexlo::ReadAllParams(session, readings)) {
            return 1;
        }
        dumpMs.push_back(static_cast<double>(MonotonicNs() - t) / 1e6);
        t = MonotonicNs();
        const vexlo::LoadResult loaded = vexlo::LoadEntries(session, parsed.entries, false);
        if (loaded.failure || loaded.changes.size() != parsed.entries.size()) {
            return 1;
        }
        loadMs.push_back(static_cast<double>(MonotonicNs() - t) / 1e6);
    }
    const double params = static_cast<double>(parsed.entries.size());
    const double dumpRate = params / (Median(dumpMs) / 1e3);
    const double loadRate = 2 * params / (Median(loadMs) / 1e3);

    std::remove(profile.c_str());
    rmdir(folder);
    std::printf("runs=%d\nparams=%.0f\n", runs, params);
    std::printf("one_port_ms=%.1f\nfour_ports_ms=%.1f\nfour_over_one=%.3f\n", Median(one),
                Median(four), Median(four) / Median(one));
    std::printf("dump_ms=%.1f\ndump_exchanges_per_s=%.3f\ndump_ratio=%.4f\n", Median(dumpMs),
                dumpRate, dumpRate / kLineExchangesPerS);
    std::printf("load_ms=%.1f\nload_exchanges_per_s=%.3f\nload_ratio=%.4f\n", Median(loadMs),
                loadRate, loadRate / kLineExchangesPerS);
    return 0;
}
