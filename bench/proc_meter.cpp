// vexlo-bench-proc: runs a program and measures it from /proc, for bench/run.
//
//   vexlo-bench-proc idle [--warmup S] [--seconds S] [--wait-line TEXT] -- PROGRAM ARGS...
//     Starts the program, waits for a line starting with TEXT on its standard output (when
//     given) and then the warm-up, samples the CPU time and context switches of all its threads
//     over the given seconds, reads its peak resident memory and ends it.
//   vexlo-bench-proc startup [--runs N] -- PROGRAM ARGS...
//     Starts the program N times. Each run prints "ready_ns=<CLOCK_MONOTONIC in ns>" when it is
//     ready and ends by itself; the time from just before the spawn to that moment is taken.
//
// Results go to standard output as key=value lines.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BenchClock.h"

extern char** environ;

namespace vexlo {
namespace {

using bench::MonotonicNs;

constexpr int kReadyTimeoutMs = 30000;
constexpr int kExitWaitMs = 5000;
constexpr int kDrainSliceMs = 100;

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of the child's standard output
    std::string pending;
};

bool Spawn(const std::vector<std::string>& args, Child& child) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        std::fprintf(stderr, "vexlo-bench-proc: cannot start %s: %s\n", argv[0], std::strerror(rc));
        return false;
    }
    child.out = fds[0];
    return true;
}

// The next line of the child's output, or nothing at the deadline or at its end.
std::optional<std::string> ReadLine(Child& child, int64_t deadlineNs) {
    for (;;) {
        const size_t eol = child.pending.find('\n');
        if (eol != std::string::npos) {
            std::string line = child.pending.substr(0, eol);
            child.pending.erase(0, eol + 1);
            return line;
        }
        const int64_t left = deadlineNs - MonotonicNs();
        if (left <= 0) {
            return std::nullopt;
        }
        pollfd p{child.out, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left / 1000000) + 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(child.out, buffer, sizeof buffer);
        if (got <= 0) {
            return std::nullopt;
        }
        child.pending.append(buffer, static_cast<size_t>(got));
    }
}

// Sleeps for ms while throwing the child's output away, so that it never blocks on a full pipe.
void SleepDraining(Child& child, int64_t ms) {
    const int64_t until = MonotonicNs() + ms * 1000000;
    while (MonotonicNs() < until) {
        const int64_t left = (until - MonotonicNs()) / 1000000 + 1;
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kDrainSliceMs))) > 0) {
            char buffer[4096];
            if (read(child.out, buffer, sizeof buffer) <= 0) {
                usleep(static_cast<useconds_t>(std::min<int64_t>(left, kDrainSliceMs) * 1000));
            }
        }
    }
}

bool WaitExit(pid_t pid, int ms) {
    const int64_t until = MonotonicNs() + int64_t{ms} * 1000000;
    while (MonotonicNs() < until) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            return true;
        }
        usleep(5000);
    }
    return false;
}

void End(Child& child) {
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
        if (!WaitExit(child.pid, kExitWaitMs)) {
            kill(child.pid, SIGKILL);
            WaitExit(child.pid, kExitWaitMs);
        }
        child.pid = -1;
    }
    if (child.out >= 0) {
        close(child.out);
        child.out = -1;
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number after "key:" in a /proc status text, or -1.
long StatusField(const std::string& status, const std::string& key) {
    const size_t at = status.find("\n" + key + ":");
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtol(status.c_str() + at + key.size() + 2, nullptr, 10);
}

struct ThreadSample {
    std::string name;
    int64_t runNs = 0;
    long switches = 0;
};

struct Sample {
    int64_t wallNs = 0;
    std::map<long, ThreadSample> threads;  // by thread id: the oldest thread first
    int64_t runNs = 0;                     // sum of the live threads' run time (schedstat), in ns
    long ticks = 0;                        // utime + stime of the whole process, in clock ticks
    long switches = 0;  // voluntary + involuntary context switches of the live threads
    std::set<long> tids;
};

Sample TakeSample(pid_t pid) {
    Sample s;
    s.wallNs = MonotonicNs();
    const std::string base = "/proc/" + std::to_string(pid);
    // Fields 14 and 15 after the command name, which may hold blanks, in parentheses.
    const std::string stat = ReadFile(base + "/stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 15 && (fields >> field); ++i) {
            if (i == 14 || i == 15) {
                s.ticks += std::atol(field.c_str());
            }
        }
    }
    if (DIR* dir = opendir((base + "/task").c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const std::string task = base + "/task/" + entry->d_name;
            ThreadSample t;
            t.name = ReadFile(task + "/comm");
            if (!t.name.empty() && t.name.back() == '\n') {
                t.name.pop_back();
            }
            t.runNs = std::atoll(ReadFile(task + "/schedstat").c_str());
            const std::string status = ReadFile(task + "/status");
            t.switches = std::max(0L, StatusField(status, "voluntary_ctxt_switches")) +
                         std::max(0L, StatusField(status, "nonvoluntary_ctxt_switches"));
            s.tids.insert(std::atol(entry->d_name));
            s.runNs += t.runNs;
            s.switches += t.switches;
            s.threads[std::atol(entry->d_name)] = t;
        }
        closedir(dir);
    }
    return s;
}

struct Options {
    double warmupS = 3;
    double seconds = 20;
    int runs = 5;
    std::string waitLine;
    std::vector<std::string> program;
};

int Idle(const Options& o) {
    Child child;
    if (!Spawn(o.program, child)) {
        return 1;
    }
    if (!o.waitLine.empty()) {
        const int64_t deadline = MonotonicNs() + int64_t{kReadyTimeoutMs} * 1000000;
        bool seen = false;
        while (auto line = ReadLine(child, deadline)) {
            if (line->rfind(o.waitLine, 0) == 0) {
                seen = true;
                break;
            }
        }
        if (!seen) {
            std::fprintf(stderr, "vexlo-bench-proc: no line \"%s\" from %s\n", o.waitLine.c_str(),
                         o.program[0].c_str());
            End(child);
            return 1;
        }
    }
    SleepDraining(child, static_cast<int64_t>(o.warmupS * 1000));
    const Sample a = TakeSample(child.pid);
    SleepDraining(child, static_cast<int64_t>(o.seconds * 1000));
    const Sample b = TakeSample(child.pid);
    const std::string status = ReadFile("/proc/" + std::to_string(child.pid) + "/status");
    const long hwmKb = StatusField("\n" + status, "VmHWM");
    const long rssKb = StatusField("\n" + status, "VmRSS");
    const bool alive = waitpid(child.pid, nullptr, WNOHANG) == 0;
    End(child);
    if (!alive || a.tids.empty()) {
        std::fprintf(stderr, "vexlo-bench-proc: %s ended before the sample was taken\n",
                     o.program[0].c_str());
        return 1;
    }

    const double wallS = static_cast<double>(b.wallNs - a.wallNs) / 1e9;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf("wall_s=%.3f\n", wallS);
    std::printf("cpu_s=%.6f\n", static_cast<double>(b.runNs - a.runNs) / 1e9);
    std::printf("cpu_per_s=%.6f\n", static_cast<double>(b.runNs - a.runNs) / 1e9 / wallS);
    std::printf("cpu_ticks_per_s=%.6f\n", static_cast<double>(b.ticks - a.ticks) / tick / wallS);
    std::printf("wakeups_per_s=%.1f\n", static_cast<double>(b.switches - a.switches) / wallS);
    std::printf("threads=%zu\n", b.tids.size());
    // Threads that came or went during the sample are missing from the schedstat sum; the
    // tick count above covers them.
    std::printf("threads_changed=%d\n", a.tids != b.tids ? 1 : 0);
    // Each thread that lived through the sample, oldest first (the main thread is thread 0).
    int index = 0;
    for (const auto& [tid, before] : a.threads) {
        const auto after = b.threads.find(tid);
        if (after == b.threads.end()) {
            continue;
        }
        std::printf("thread%d=%s cpu_per_s=%.6f wakeups_per_s=%.1f\n", index++, before.name.c_str(),
                    static_cast<double>(after->second.runNs - before.runNs) / 1e9 / wallS,
                    static_cast<double>(after->second.switches - before.switches) / wallS);
    }
    std::printf("vmhwm_kb=%ld\n", hwmKb);
    std::printf("vmrss_kb=%ld\n", rssKb);
    return 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Startup(const Options& o) {
    std::vector<double> times;
    // Every "NAME_ns=<CLOCK_MONOTONIC>" the program prints, as ms from the spawn, by name in
    // the order first seen.
    std::vector<std::pair<std::string, std::vector<double>>> marks;
    for (int run = 0; run < o.runs; ++run) {
        Child child;
        const int64_t start = MonotonicNs();
        if (!Spawn(o.program, child)) {
            return 1;
        }
        const int64_t deadline = start + int64_t{kReadyTimeoutMs} * 1000000;
        bool ready = false;
        while (auto line = ReadLine(child, deadline)) {
            const size_t mark = line->find("_ns=");
            if (mark == std::string::npos) {
                if (run == 0) {
                    std::printf("%s\n", line->c_str());  // what the program says about itself
                }
                continue;
            }
            const std::string name = line->substr(0, mark);
            const double ms =
                static_cast<double>(std::atoll(line->c_str() + mark + 4) - start) / 1e6;
            auto it = std::find_if(marks.begin(), marks.end(),
                                   [&](const auto& m) { return m.first == name; });
            if (it == marks.end()) {
                it = marks.insert(marks.end(), {name, {}});
            }
            it->second.push_back(ms);
            if (name == "ready") {
                ready = true;
                times.push_back(ms);
                break;
            }
        }
        // A run ends by itself once ready; it is given the time to tidy up, so that the next
        // run starts on a quiet machine.
        if (WaitExit(child.pid, kExitWaitMs)) {
            child.pid = -1;
        }
        End(child);
        if (!ready) {
            std::fprintf(stderr, "vexlo-bench-proc: run %d of %s never got ready\n", run + 1,
                         o.program[0].c_str());
            return 1;
        }
        std::printf("run_ms=%.1f\n", times.back());
    }
    for (const auto& [name, values] : marks) {
        std::printf("%s_median_ms=%.1f\n", name.c_str(), Median(values));
    }
    std::printf("median_ms=%.1f\n", Median(times));
    std::printf("min_ms=%.1f\n", *std::min_element(times.begin(), times.end()));
    std::printf("max_ms=%.1f\n", *std::max_element(times.begin(), times.end()));
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: vexlo-bench-proc idle [--warmup S] [--seconds S] [--wait-line TEXT] -- "
                 "PROGRAM ARGS...\n"
                 "       vexlo-bench-proc startup [--runs N] -- PROGRAM ARGS...\n");
    return 2;
}

}  // namespace
}  // namespace vexlo

int main(int argc, char** argv) {
    using namespace vexlo;
    if (argc < 2) {
        return Usage();
    }
    const std::string mode = argv[1];
    Options o;
    int i = 2;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) {
            return Usage();
        }
        if (a == "--warmup") {
            o.warmupS = std::atof(argv[++i]);
        } else if (a == "--seconds") {
            o.seconds = std::atof(argv[++i]);
        } else if (a == "--runs") {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--wait-line") {
            o.waitLine = argv[++i];
        } else {
            return Usage();
        }
    }
    o.program.assign(argv + i, argv + argc);
    if (o.program.empty()) {
        return Usage();
    }
    signal(SIGPIPE, SIG_IGN);
    if (mode == "idle") {
        return Idle(o);
    }
    if (mode == "startup") {
        return Startup(o);
    }
    return Usage();
}
