// vexlo rollout against Debian's mosquitto on a loopback port, with vehicles played through
// libmosquitto (tests/cli/RolloutTestSupport.h).
//   vexlo-bench-rollout plan VEXLO N    time from start to the printed plan over N vehicles,
//                                       peak memory and CPU
//   vexlo-bench-rollout start VEXLO N   a rollout to N played vehicles (waves 1,10%,100%):
//                                       wall time, the operator's CPU and peak memory
// Prints one key=value line per figure. Nothing here passes or fails.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FleetTestSupport.h"
#include "MqttTestBroker.h"
#include "RolloutTestSupport.h"

using Clock = std::chrono::steady_clock;

namespace {

// Measures one run of the vexlo program as a child process, with everything it needs prepared
// first. The order matters: the broker starts, a keygen run writes the key pair and prints the
// fingerprint, the fleet is built from both, and only then does the measured command run. All of
// it shares one temporary directory, and each child's figures come back in its own Run, so the
// keygen run adds nothing to the printed line.
struct Run {
    // Stays -1 when the pipe could not be made or the child was ended by a signal.
    int exit = -1;
    double seconds = 0, cpu = 0;
    long peakKb = 0, lines = 0;
    std::string out;
};

// Runs vexlo to its end with its stdout read; its wall time, CPU, peak memory and output.
Run RunVexlo(const std::string& vexlo, const std::vector<std::string>& args) {
    Run run;
    int out[2];
    if (pipe(out) != 0) {
        return run;
    }
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // The pointers borrow from args, which outlives the execv call; the list must end in a
        // null pointer.
        std::vector<char*> argv = {const_cast<char*>("vexlo")};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(vexlo.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves without flushing stdio buffers copied from
        // the parent.
        _exit(127);
    }
    // While the parent held this write end open, read would never report end of file and the loop
    // below would not finish.
    close(out[1]);
    char buffer[65536];
    // Drains the pipe before waiting: a child blocked on a full pipe could not exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    // wait4 yields the usage of this child alone, not a total over earlier ones.
    wait4(pid, &status, 0, &usage);
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // User plus system time: 1 s 500000 us and 0 s 250000 us give 1.75.
    run.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
              usage.ru_stime.tv_usec / 1e6;
    run.peakKb = usage.ru_maxrss;
    // Counts newlines, so an unterminated last line is left out.
    for (char c : run.out) {
        run.lines += c == '\n';
    }
    return run;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s plan|start VEXLO N\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string vexlo = argv[2];
    const int vehicles = std::stoi(argv[3]);
    const std::string dir = std::filesystem::temp_directory_path().string() +
                            "/vexlo-bench-rollout-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    vexlo::test::TestBroker broker(dir);
    if (!broker.Start()) {
        std::fprintf(stderr, "the broker did not start: %s\n", broker.Log().c_str());
        return 1;
    }
    const Run keygen = RunVexlo(vexlo, {"rollout", "keygen", dir + "/op.pem"});
    // Without a newline, find gives npos and substr keeps the whole output.
    const std::string fingerprint = keygen.out.substr(0, keygen.out.find('\n'));
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // vexlo reads it.
    std::ofstream(dir + "/profile.txt") << "THUMP Timeout = 3000\n";
    int status = 0;
    {
        // The inner block destroys the fleet before the broker is stopped.
        vexlo::test::PlayedFleet fleet(broker.Port(), fingerprint, ReadFile(dir + "/op.pem.pub"));
        for (int i = 0; i < vehicles; ++i) {
            // Starting at 100000 keeps names equally long: vehicle 42 is bus100042.
            fleet.Add("bus" + std::to_string(100000 + i), vexlo::test::Plays::Apply, fingerprint);
        }
        if (!fleet.Start()) {
            std::fprintf(stderr, "the vehicles were not taken by the broker\n");
            return 1;
        }
        const std::vector<std::string> common = {"--broker",           broker.Url(), "--profile",
                                                 dir + "/profile.txt", "--format",   "tsv"};
        std::vector<std::string> args = {"rollout", mode};
        args.insert(args.end(), common.begin(), common.end());
        if (mode == "plan") {
            args.insert(args.end(), {"--signing-key", dir + "/op.pem.pub"});
        } else {
            args.insert(args.end(), {"--signing-key", dir + "/op.pem", "--wave-timeout", "10m"});
        }
        const Run run = RunVexlo(vexlo, args);
        std::printf("mode=%s vehicles=%d rows=%ld exit=%d seconds=%.2f cpu_s=%.2f peak_kb=%ld\n",
                    mode.c_str(), vehicles, run.lines, run.exit, run.seconds, run.cpu, run.peakKb);
        status = run.exit == 0 ? 0 : 1;
    }
    broker.Stop();
    std::filesystem::remove_all(dir);
    return status;
}
