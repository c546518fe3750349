// vexlo-bench-publish-spool: the spool of vexlo publish (MqttPublisher, its spool file and
// libmosquitto) against Debian's mosquitto on a loopback port.
//   fill SPOOL_DIR CLIENT_ID N: only the spool, for bench/publish_wine.sh
//   replay: N samples given while the broker is down (all on disk), then the broker started:
//           samples a second from the connection until the broker has acknowledged them all,
//           and the resident memory with the N waiting
//   memory: the process's resident memory after 1,000 and after 100,000 samples sent to a
//           broker that is up, given as fast as the broker takes them
//   steady: the spool file's size after 3,600 samples with the broker up, given at the pace of
//           1 and of 10 samples a second as the command's loop sees it (a call of Service every
//           50 ms: 20 calls a sample at 1 a second, 2 at 10), each acknowledged on loopback
//           before the next (as the broker does within milliseconds); and the largest size
//           on the way
//   vexlo-bench-publish-spool [REPLAY_SAMPLES [MEMORY_SAMPLES]]
// Prints key=value lines.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "MqttPublisher.h"
#include "MqttTestBroker.h"
#include "PublishPayloads.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

std::string Sample(long i) {
    char time[40];
    std::snprintf(time, sizeof time, "2024-05-01T12:%02ld:%02ld.%03ld+02:00", (i / 60000) % 60,
                  (i / 1000) % 60, i % 1000);
    return vexlo::ReadingsPayload({time, "13.81", "13.69", "5.00", "3.30"});
}

vexlo::MqttPublisher::Settings Settings(const std::string& spool, int port, long limit) {
    vexlo::MqttPublisher::Settings settings;
    settings.broker.host = "127.0.0.1";
    settings.broker.port = port;
    settings.clientId = "bench-" + std::to_string(getpid());
    settings.spoolDir = spool;
    settings.spoolLimit = limit;
    settings.willTopic = "bench/status";
    return settings;
}

// Services the publisher until nothing is pending; false at the bound. Every 20 ms, as the
// command's own loop does every 50 ms: asking the library for its count takes its lock.
bool Drain(vexlo::MqttPublisher& publisher, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        publisher.Service();
        if (publisher.Connected() && publisher.Pending() == 0) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

// fill SPOOL_DIR CLIENT_ID N: N samples given while no broker listens, left in the spool file
// for another publisher (vexlo.exe publish under Wine: bench/publish_wine.sh) to take up.
int Fill(const std::string& spool, const std::string& clientId, long samples) {
    std::filesystem::create_directories(spool);
    vexlo::MqttPublisher::Settings settings =
        Settings(spool, vexlo::test::FreeLoopbackPort(), samples + 10);
    settings.clientId = clientId;
    vexlo::MqttPublisher publisher(settings, [](const std::string&) {});
    if (publisher.Start()) {
        std::fprintf(stderr, "cannot start the publisher\n");
        return 1;
    }
    for (long i = 0; i < samples; ++i) {
        publisher.Publish("bench/readings", Sample(i), false);
        publisher.Service();
    }
    publisher.Stop(0s);
    return 0;
}

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 5 && std::string(argv[1]) == "fill") {
        return Fill(argv[2], argv[3], std::atol(argv[4]));
    }
    const long replaySamples = argc > 1 ? std::atol(argv[1]) : 20000;
    const long memorySamples = argc > 2 ? std::atol(argv[2]) : 100000;
    const std::string dir = std::filesystem::temp_directory_path().string() +
                            "/vexlo-bench-publish-" + std::to_string(getpid());
    std::filesystem::create_directories(dir + "/spool");
    vexlo::test::TestBroker broker(dir);
    const auto quiet = [](const std::string&) {};

    {  // replay
        vexlo::MqttPublisher publisher(Settings(dir + "/spool", broker.Port(), replaySamples + 10),
                                       quiet);
        if (publisher.Start()) {
            std::fprintf(stderr, "cannot start the publisher\n");
            return 1;
        }
        const auto given = Clock::now();
        for (long i = 0; i < replaySamples; ++i) {
            publisher.Publish("bench/readings", Sample(i), false);
            publisher.Service();
        }
        const double giveSeconds = std::chrono::duration<double>(Clock::now() - given).count();
        const long rssSpooled = ResidentKb();
        if (!broker.Start()) {
            std::fprintf(stderr, "the broker did not start: %s\n", broker.Log().c_str());
            return 1;
        }
        // Timed from the connection: the publisher's back-off after the failures while the
        // broker was down is not the spool's speed.
        while (!publisher.Connected()) {
            publisher.Service();
            std::this_thread::sleep_for(1ms);
        }
        const auto start = Clock::now();
        const bool drained = Drain(publisher, 600s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf(
            "spool_samples=%ld\nspool_write_per_s=%.0f\nrss_kb_spooled=%ld\nreplay_drained=%s\n"
            "replay_seconds=%.2f\nreplay_samples_per_s=%.0f\n",
            replaySamples, replaySamples / giveSeconds, rssSpooled, drained ? "yes" : "no", seconds,
            replaySamples / seconds);
        publisher.Stop(5s);
    }
    for (const int perSecond : {1, 10}) {  // steady: the spool's size with the broker up
        const std::string spool = dir + "/steady" + std::to_string(perSecond);
        std::filesystem::create_directories(spool);
        vexlo::MqttPublisher publisher(Settings(spool, broker.Port(), 302400), quiet);
        publisher.Start();
        for (int i = 0; i < 500 && !publisher.Connected(); ++i) {
            publisher.Service();
            std::this_thread::sleep_for(10ms);
        }
        const std::string file = spool + "/bench-" + std::to_string(getpid()) + ".spool";
        const int callsPerSample = 20 / perSecond;
        std::uintmax_t largest = 0;
        for (long i = 1; i <= 3600; ++i) {
            publisher.Publish("bench/readings", Sample(i), false);
            publisher.Service();
            for (int wait = 0; wait < 5000 && publisher.Pending() > 0; ++wait) {
                std::this_thread::sleep_for(200us);
                publisher.Service();
            }
            for (int call = 1; call < callsPerSample; ++call) {
                publisher.Service();
            }
            largest = std::max(largest, std::filesystem::file_size(file));
        }
        std::printf("spool_bytes_after_3600_at_%d_per_s=%ju\nspool_bytes_largest_at_%d_per_s=%ju\n",
                    perSecond, std::filesystem::file_size(file), perSecond, largest);
        publisher.Stop(5s);
        std::printf("spool_bytes_after_clean_end_at_%d_per_s=%ju\n", perSecond,
                    std::filesystem::file_size(file));
    }
    {  // memory with the broker up
        vexlo::MqttPublisher publisher(Settings(dir + "/spool2", broker.Port(), 302400), quiet);
        std::filesystem::create_directories(dir + "/spool2");
        publisher.Start();
        for (int i = 0; i < 500 && !publisher.Connected(); ++i) {
            publisher.Service();
            std::this_thread::sleep_for(10ms);
        }
        long rssAt1000 = 0;
        for (long i = 1; i <= memorySamples; ++i) {
            publisher.Publish("bench/readings", Sample(i), false);
            publisher.Service();
            if (i % 1000 == 0 && !Drain(publisher, 60s)) {  // at a vehicle's pace it keeps up
                std::fprintf(stderr, "not drained after %ld samples: %ld pending\n", i,
                             publisher.Pending());
                return 1;
            }
            if (i == 1000) {
                rssAt1000 = ResidentKb();
            }
        }
        const long rssAt100000 = ResidentKb();
        std::printf("rss_kb_after_1000=%ld\nrss_kb_after_%ld=%ld\nrss_growth_kb=%ld\n", rssAt1000,
                    memorySamples, rssAt100000, rssAt100000 - rssAt1000);
        publisher.Stop(5s);
    }
    broker.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
