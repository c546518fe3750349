// vexlo fleet against Debian's mosquitto on a loopback port, filled with retained vehicles
// through libmosquitto (six retained messages each, as vexlo publish leaves them: five under
// its prefix and its entry in the fleet's index).
//   vexlo-bench-fleet table VEXLO N...   time from start to the printed table, peak memory
//                                        (the test suite's broker: max_queued_messages 100000)
//   vexlo-bench-fleet default VEXLO N... the same on a broker of mosquitto's default
//                                        configuration (max_queued_messages 1000)
//   vexlo-bench-fleet unlimited VEXLO N... the same with max_queued_messages 0 (no limit)
//   vexlo-bench-fleet at PORT VEXLO N    the same against a broker of the caller's
//   vexlo-bench-fleet watch VEXLO N SECONDS
//                                        --watch's CPU while N vehicles send a sample a second
// Prints one key=value line per figure. Nothing here passes or fails.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "FleetTestSupport.h"
#include "MqttTestBroker.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool Fill(int port, int first, int count) {
    vexlo::test::RetainedWriter writer(port);
    if (!writer.Connected()) {
        return false;
    }
    for (int i = first; i < first + count; ++i) {
        for (const auto& [topic, payload] :
             vexlo::test::VehicleMessages("vexlo", {"bus" + std::to_string(100000 + i)})) {
            while (!writer.Publish(topic, payload)) {
                std::this_thread::sleep_for(1ms);
            }
        }
    }
    return writer.Flush(std::chrono::minutes(10));
}

// Runs vexlo fleet to its end; its wall time, peak resident memory and the lines it printed.
void RunTable(const std::string& vexlo, int port, int vehicles, const char* wait) {
    int out[2];
    if (pipe(out) != 0) {
        return;
    }
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const std::string broker = "mqtt://127.0.0.1:" + std::to_string(port);
        execl(vexlo.c_str(), "vexlo", "fleet", "--broker", broker.c_str(), "--format", "tsv",
              "--wait", wait, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    long lines = 0;
    auto firstByte = Clock::time_point{};
    char buffer[65536];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        if (firstByte == Clock::time_point{}) {
            firstByte = Clock::now();
        }
        for (ssize_t i = 0; i < n; ++i) {
            lines += buffer[i] == '\n';
        }
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double toFirst = std::chrono::duration<double>(firstByte - start).count();
    std::printf(
        "vehicles=%d wait=%s rows=%ld exit=%d seconds=%.2f first_row_s=%.2f peak_kb=%ld "
        "cpu_s=%.2f\n",
        vehicles, wait, lines, WEXITSTATUS(status), seconds, toFirst, usage.ru_maxrss,
        usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
            usage.ru_stime.tv_usec / 1e6);
    std::fflush(stdout);
}

double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void RunWatch(const std::string& vexlo, int port, int vehicles, int seconds) {
    std::atomic<bool> stop{false};
    std::atomic<long> samples{0};
    // Every vehicle sends a sample a second, spread over the second as real ones would be.
    std::thread senders([&] {
        vexlo::test::RetainedWriter writer(port);
        auto next = Clock::now();
        while (!stop.load()) {
            for (int i = 0; i < vehicles && !stop.load(); ++i) {
                const std::string topic = "vexlo/bus" + std::to_string(100000 + i) + "/readings";
                writer.Publish(topic,
                               R"({"time": "2030-05-01T12:00:00.000+02:00", "vin": 13.5, "ign": )"
                               R"(13.2, "rail_5v": 5.0, "rail_3v3": 3.3})",
                               false);
                samples.fetch_add(1);
                next += std::chrono::microseconds(1000000 / vehicles);
                std::this_thread::sleep_until(next);
            }
        }
        writer.Flush(10s);
    });
    {
        vexlo::test::PtyProcess watch(
            {"fleet", "--broker", "mqtt://127.0.0.1:" + std::to_string(port), "--watch"}, 160, 50);
        // The pty is drained all along so that vexlo never waits on a full terminal.
        const auto drainUntil = [&](Clock::time_point until) {
            watch.WaitForOutput([&](const std::string&) { return Clock::now() >= until; },
                                std::chrono::hours(1));
        };
        drainUntil(Clock::now() + 5s);
        const pid_t pid = watch.Pid();
        const double before = CpuSeconds(pid);
        const long samplesBefore = samples.load();
        const auto start = Clock::now();
        drainUntil(start + std::chrono::seconds(seconds));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = CpuSeconds(pid) - before;
        std::printf(
            "vehicles=%d watch_seconds=%.1f samples_per_s=%.0f cpu_s=%.2f "
            "cpu_percent=%.2f\n",
            vehicles, elapsed, (samples.load() - samplesBefore) / elapsed, cpu,
            100.0 * cpu / elapsed);
        watch.Type("q");
        watch.Wait();
    }
    stop.store(true);
    senders.join();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s table VEXLO N... | watch VEXLO N SECONDS\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "at" && argc == 5) {
        // A broker of the caller's, with its own configuration: fill it and time the table.
        const int port = std::stoi(argv[2]);
        const int vehicles = std::stoi(argv[4]);
        if (!Fill(port, 0, vehicles)) {
            return 1;
        }
        RunTable(argv[3], port, vehicles, "1");
        return 0;
    }
    const std::string vexlo = argv[2];
    const std::string dir =
        std::filesystem::temp_directory_path() / ("vexlo-bench-fleet-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    vexlo::test::TestBroker broker(dir);
    vexlo::test::TestBroker::Options options;
    if (mode == "default") {
        options.maxQueuedMessages = vexlo::test::TestBroker::Options::kBrokerDefault;
    } else if (mode == "unlimited") {
        options.maxQueuedMessages = 0;
    }
    if (!broker.Start(options)) {
        std::fprintf(stderr, "the broker did not start:\n%s\n", broker.Log().c_str());
        return 1;
    }
    int filled = 0;
    if (mode == "table" || mode == "default" || mode == "unlimited") {
        for (int i = 3; i < argc; ++i) {
            const int vehicles = std::stoi(argv[i]);
            const auto start = Clock::now();
            if (!Fill(broker.Port(), filled, vehicles - filled)) {
                std::fprintf(stderr, "filling the broker failed\n");
                return 1;
            }
            filled = vehicles;
            std::fprintf(stderr, "filled %d vehicles in %.1f s\n", vehicles,
                         std::chrono::duration<double>(Clock::now() - start).count());
            // fleet's default quiet time, and its shortest (the end marks decide alone).
            RunTable(vexlo, broker.Port(), vehicles, "1");
            RunTable(vexlo, broker.Port(), vehicles, "0.1");
        }
    } else if (mode == "watch" && argc == 5) {
        const int vehicles = std::stoi(argv[3]);
        Fill(broker.Port(), 0, vehicles);
        RunWatch(vexlo, broker.Port(), vehicles, std::stoi(argv[4]));
    }
    broker.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
