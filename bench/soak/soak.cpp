// vexlo-bench-soak: the tester's main window (in memory) against the simulated controller for
// a long run of exchanges, with the line's faults switched on and off at random, and a user
// who reads and writes parameters and reopens the port when the window says so.
//
//   vexlo-bench-soak [--exchanges N] [--seed S] [--markdown]
//
// Prints key=value lines (or, with --markdown, a section for bench/RESULTS.md): requests the
// controller received, replies the window showed, status reports, message boxes by text, the
// user's actions, the fault episodes, and resident memory at the start, after the warm-up and
// at the end. Nothing passes or fails on a figure; the run ends non-zero only when it could not
// run (no pseudo-terminal).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CVexloTesterDlg.h"
#include "ComPorts.h"
#include "MemWindowSystem.h"
#include "ParamTables.h"
#include "Resource.h"
#include "SimLine.h"

namespace vexlo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint64_t kDefaultExchanges = 10000;
constexpr unsigned kDefaultSeed = 20261217;
// Each step sleeps this long in real time and moves the window's clock on by kClockStepMs:
// the window lives ten times faster than the wall clock, so that a poll every second of its
// time keeps the worker busy.
constexpr milliseconds kRealStep{10};
constexpr uint64_t kClockStepMs = 100;
constexpr int kFastestRefreshIndex = 0;
// Resident memory is sampled at every tenth of the run; the first tenth is the warm-up.
constexpr int kMemorySamples = 10;
// A user who has seen no new reading or value for this long closes and opens again.
constexpr milliseconds kUserPatience{3000};
// Nor does the user press Open more often than this.
constexpr milliseconds kReopenPause{500};
// The controller's request log is folded into the count this often (it would grow otherwise).
constexpr size_t kFoldRequestsAt = 500;
// Chances per step of the user's own actions.
constexpr double kReadChance = 0.02;
constexpr double kWriteChance = 0.01;
// Episode lengths in real time.
constexpr int kCalmMinMs = 2000, kCalmMaxMs = 6000;
constexpr int kFaultMinMs = 200, kFaultMaxMs = 1200;

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

struct Fault {
    const char* name;
    SimFaults faults;
    bool hangUp;  // pull the line instead of switching a fault
};

std::vector<Fault> FaultKinds() {
    auto make = [](auto set) {
        SimFaults f;
        set(f);
        return f;
    };
    return {
        {"silent", make([](SimFaults& f) { f.silent = true; }), false},
        {"answer every 2nd", make([](SimFaults& f) { f.answerEveryNth = 2; }), false},
        {"answer every 7th", make([](SimFaults& f) { f.answerEveryNth = 7; }), false},
        {"late by 170 ms", make([](SimFaults& f) { f.replyDelayMs = 170; }), false},
        {"split, 50 ms gap", make([](SimFaults& f) {
             f.splitAfterByte = 2;
             f.splitGapMs = 50;
         }),
         false},
        {"split, 150 ms gap", make([](SimFaults& f) {
             f.splitAfterByte = 2;
             f.splitGapMs = 150;
         }),
         false},
        {"wrong checksum", make([](SimFaults& f) { f.wrongChecksum = true; }), false},
        {"error 1", make([](SimFaults& f) { f.errorCode = 1; }), false},
        {"error 2", make([](SimFaults& f) { f.errorCode = 2; }), false},
        {"error 3", make([](SimFaults& f) { f.errorCode = 3; }), false},
        {"error 4", make([](SimFaults& f) { f.errorCode = 4; }), false},
        {"error 5", make([](SimFaults& f) { f.errorCode = 5; }), false},
        {"error 7", make([](SimFaults& f) { f.errorCode = 7; }), false},
        {"noise before replies", make([](SimFaults& f) {
             f.noiseBefore = {0x00, 0xFF};
         }),
         false},
        {"chatter", make([](SimFaults& f) { f.chatter = true; }), false},
        {"identify as another frame", make([](SimFaults& f) { f.identifyAsFrame = true; }), false},
        {"hang-up", SimFaults{}, true},
    };
}

// The main window with a count of what its reply pump hands to the display. The pump is the
// window's own; the count takes the replies first and hands each to the window's display, so
// the window's pump then finds at most a reply that arrived in between (shown, not counted).
class CountingDlg : public CVexloTesterDlg {
public:
    void OnTimer(uintptr_t timerId) override {
        if (timerId == TIMER_PUMP && m_comm.IsOpen() && !m_comm.IsScanning()) {
            for (auto reply = m_comm.NextReply(); reply != nullptr; reply = m_comm.NextReply()) {
                Count(*reply);
                HandleReply(*reply);
                reply.reset();
                if (m_comm.IsScanning()) {
                    break;
                }
            }
        }
        CVexloTesterDlg::OnTimer(timerId);
    }

    uint64_t replies = 0;
    uint64_t notConnected = 0;
    uint64_t notResponding = 0;
    Clock::time_point lastReply = Clock::now();

private:
    void Count(const VexloMessage& message) {
        if (message.IsStatus()) {
            (message.GetAt(0) == NotConnected ? notConnected : notResponding)++;
            return;
        }
        ++replies;
        lastReply = Clock::now();
    }
};

struct Options {
    uint64_t exchanges = kDefaultExchanges;
    unsigned seed = kDefaultSeed;
    bool markdown = false;
};

struct Results {
    uint64_t requests = 0;
    uint64_t replies = 0;
    uint64_t notConnected = 0;
    uint64_t notResponding = 0;
    uint64_t boxes = 0;
    std::map<std::string, uint64_t> boxTexts;
    std::map<std::string, uint64_t> episodes;
    uint64_t opens = 0, closes = 0, reads = 0, writes = 0, impatient = 0;
    long rssStartKb = 0;
    std::vector<long> rssKb;  // after each tenth of the exchanges
    double seconds = 0;
};

class Soak {
public:
    Soak(const Options& options)
        : m_options(options), m_random(options.seed), m_faults(FaultKinds()) {}

    bool Run(Results& results) {
        if (!Setup()) {
            return false;
        }
        const auto start = Clock::now();
        results.rssStartKb = ResidentKb();
        NextEpisode(false);
        while (Requests() < m_options.exchanges) {
            std::this_thread::sleep_for(kRealStep);
            m_system.Advance(kClockStepMs);
            FoldRequests();
            TakeBoxes();
            SwitchFaults();
            ActAsUser();
            const uint64_t due = m_options.exchanges * (results.rssKb.size() + 1) / kMemorySamples;
            if (results.rssKb.size() < kMemorySamples && Requests() >= due) {
                results.rssKb.push_back(ResidentKb());
            }
        }
        // Calm again, and closed, before memory is taken at the end.
        EndEpisode();
        if (m_dialog->m_comm.IsOpen()) {
            Click(IDC_OPEN, m_results.closes);
        }
        m_system.Advance(kClockStepMs);
        TakeBoxes();
        FoldRequests(true);
        results = Collect(results);
        results.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Teardown();
        return true;
    }

private:
    bool Setup() {
        char dir[] = "/tmp/vexlo-soak-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            std::perror("mkdtemp");
            return false;
        }
        m_dir = dir;
        std::filesystem::create_directory(m_dir + "/sysfs");
        // Only the simulated controller has a COM number.
        SetComPortSysfsRoot(m_dir + "/sysfs");
        SimLine::Options options;
        options.lineTiming = false;
        options.linkPath = m_dir + "/ttyVEXLO";  // the same path after each hang-up
        m_line = std::make_unique<SimLine>(options);
        if (!m_line->Start()) {
            std::fprintf(stderr, "simulated controller: %s\n", m_line->LastError().c_str());
            return false;
        }
        MapComPort(1, m_line->DevicePath());
        m_dialog = std::make_unique<CountingDlg>();
        m_dialog->m_strPort = "1";
        if (!m_dialog->Create()) {
            std::fprintf(stderr, "the window could not be made\n");
            return false;
        }
        ++m_results.opens;
        Window().UserPick(IDC_REFRESH_RATE, kFastestRefreshIndex);
        for (int item = 1; item < Window().ComboGetCount(IDC_MESSAGE); ++item) {
            m_params.push_back(item);
        }
        return true;
    }

    void Teardown() {
        m_dialog->DestroyWindow();
        m_dialog.reset();
        m_line.reset();
        MapComPort(1, "");
        SetComPortSysfsRoot("");
        std::filesystem::remove_all(m_dir);
    }

    wnd::MemWindow& Window() { return *static_cast<wnd::MemWindow*>(m_dialog->GetWindow()); }

    uint64_t Requests() const { return m_foldedRequests + m_line->RequestCount(); }

    void FoldRequests(bool always = false) {
        const size_t count = m_line->RequestCount();
        if (always || count >= kFoldRequestsAt) {
            // A request that arrives between these two calls is not counted; a handful in a run.
            m_foldedRequests += count;
            m_line->ClearRequests();
        }
    }

    void TakeBoxes() {
        for (const wnd::MemMessageBox& box : m_system.MessageBoxes()) {
            ++m_results.boxes;
            ++m_results.boxTexts[box.text];
        }
        m_system.ClearMessageBoxes();
    }

    int Between(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(m_random);
    }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < p; }

    void NextEpisode(bool fault) {
        m_inFault = fault;
        const int lengthMs =
            fault ? Between(kFaultMinMs, kFaultMaxMs) : Between(kCalmMinMs, kCalmMaxMs);
        m_episodeEnd = Clock::now() + milliseconds(lengthMs);
        if (!fault) {
            return;
        }
        m_fault = &m_faults[static_cast<size_t>(Between(0, static_cast<int>(m_faults.size()) - 1))];
        ++m_results.episodes[m_fault->name];
        if (m_fault->hangUp) {
            m_line->HangUp();
        } else {
            m_line->SetFaults(m_fault->faults);
        }
    }

    void EndEpisode() {
        if (!m_inFault) {
            return;
        }
        if (m_fault->hangUp) {
            m_foldedRequests += m_line->RequestCount();  // Start clears the log
            m_line->Start();
        } else {
            m_line->SetFaults(SimFaults{});
        }
        m_inFault = false;
    }

    void SwitchFaults() {
        if (Clock::now() < m_episodeEnd) {
            return;
        }
        const bool wasFault = m_inFault;
        EndEpisode();
        NextEpisode(!wasFault);
    }

    void Click(int id, uint64_t& counter) {
        if (Window().UserClick(id)) {
            ++counter;
        }
    }

    // What a user does: reopen when the window has given up or closed, lose patience with a
    // window that shows nothing new, and read and write parameters now and then.
    void ActAsUser() {
        VexloComm& comm = m_dialog->m_comm;
        const auto now = Clock::now();
        if (!comm.IsOpen()) {
            if (now - m_lastOpen >= kReopenPause) {
                m_lastOpen = now;
                m_dialog->lastReply = now;
                Click(IDC_OPEN, m_results.opens);
            }
            return;
        }
        const bool stalled = !comm.IsRunning();
        const bool quiet = now - m_dialog->lastReply >= kUserPatience;
        if (stalled || quiet) {
            if (quiet && !stalled) {
                ++m_results.impatient;
            }
            Click(IDC_OPEN, m_results.closes);
            m_lastOpen = now;
            m_dialog->lastReply = now;
            Click(IDC_OPEN, m_results.opens);
            return;
        }
        if (!comm.IsIdentified()) {
            return;
        }
        if (Chance(kReadChance)) {
            const int item =
                m_params[static_cast<size_t>(Between(0, static_cast<int>(m_params.size()) - 1))];
            if (Window().UserPick(IDC_MESSAGE, item)) {
                ++m_results.reads;
            }
        } else if (Chance(kWriteChance) && Window().IsControlEnabled(IDC_VALUE)) {
            // Sends the value shown back, so the controller's settings stay as they were.
            Click(IDC_SEND, m_results.writes);
        }
    }

    Results Collect(Results results) {
        Results r = m_results;
        r.requests = m_foldedRequests;
        r.replies = m_dialog->replies;
        r.notConnected = m_dialog->notConnected;
        r.notResponding = m_dialog->notResponding;
        r.rssStartKb = results.rssStartKb;
        r.rssKb = results.rssKb;
        return r;
    }

    Options m_options;
    std::mt19937 m_random;
    std::vector<Fault> m_faults;
    std::string m_dir;
    wnd::MemWindowSystem m_system;
    std::unique_ptr<SimLine> m_line;
    std::unique_ptr<CountingDlg> m_dialog;
    std::vector<int> m_params;
    uint64_t m_foldedRequests = 0;
    bool m_inFault = false;
    const Fault* m_fault = nullptr;
    Clock::time_point m_episodeEnd;
    Clock::time_point m_lastOpen = Clock::now();
    Results m_results;
};

std::string Thousands(uint64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<size_t>(at), ",");
    }
    return digits;
}

void PrintKeyValues(const Options& o, const Results& r) {
    std::printf("seed=%u\nexchanges_target=%llu\nseconds=%.1f\n", o.seed,
                static_cast<unsigned long long>(o.exchanges), r.seconds);
    std::printf(
        "requests=%llu\nreplies=%llu\nnot_connected=%llu\nnot_responding=%llu\nboxes=%llu\n",
        static_cast<unsigned long long>(r.requests), static_cast<unsigned long long>(r.replies),
        static_cast<unsigned long long>(r.notConnected),
        static_cast<unsigned long long>(r.notResponding), static_cast<unsigned long long>(r.boxes));
    for (const auto& [text, n] : r.boxTexts) {
        std::printf("box[%s]=%llu\n", text.c_str(), static_cast<unsigned long long>(n));
    }
    for (const auto& [name, n] : r.episodes) {
        std::printf("episode[%s]=%llu\n", name.c_str(), static_cast<unsigned long long>(n));
    }
    std::printf("opens=%llu\ncloses=%llu\nimpatient_closes=%llu\nreads=%llu\nwrites=%llu\n",
                static_cast<unsigned long long>(r.opens), static_cast<unsigned long long>(r.closes),
                static_cast<unsigned long long>(r.impatient),
                static_cast<unsigned long long>(r.reads),
                static_cast<unsigned long long>(r.writes));
    std::printf("rss_start_kb=%ld\nrss_kb=", r.rssStartKb);
    for (long kb : r.rssKb) {
        std::printf("%ld ", kb);
    }
    std::printf("\n");
}

void PrintMarkdown(const Options& o, const Results& r) {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::printf("## Soak: %s exchanges under random faults\n\n", Thousands(o.exchanges).c_str());
    std::printf(
        "Written by `vexlo-bench-soak --markdown` (bench/soak/), run by hand; %s, seed %u, %.0f "
        "s.\n\n",
        date, o.seed, r.seconds);
    std::printf("| Figure | Count |\n|---|---|\n");
    std::printf("| Requests the controller received | %s |\n", Thousands(r.requests).c_str());
    std::printf("| Replies the window showed | %s |\n", Thousands(r.replies).c_str());
    std::printf(
        "| Status reports: \"Device not connected!\" / \"Device not responding (timeout)!\" | %s / "
        "%s |\n",
        Thousands(r.notConnected).c_str(), Thousands(r.notResponding).c_str());
    std::printf("| Message boxes, all | %s |\n", Thousands(r.boxes).c_str());
    std::printf("| The user's Open / Close (of them, after %lld s without news) | %s / %s (%s) |\n",
                static_cast<long long>(kUserPatience.count() / 1000), Thousands(r.opens).c_str(),
                Thousands(r.closes).c_str(), Thousands(r.impatient).c_str());
    std::printf("| The user's parameter reads / writes | %s / %s |\n", Thousands(r.reads).c_str(),
                Thousands(r.writes).c_str());
    std::printf("| Resident memory: at the start; after each tenth of the run | %ld kB;",
                r.rssStartKb);
    for (size_t i = 0; i < r.rssKb.size(); ++i) {
        std::printf("%s %ld", i == 0 ? "" : ",", r.rssKb[i]);
    }
    std::printf(" kB |\n");
    if (r.rssKb.size() >= 2) {
        std::printf("| Resident memory growth from the first tenth to the end | %+ld kB |\n",
                    r.rssKb.back() - r.rssKb.front());
    }
    std::printf("\n");
    std::printf("Message boxes by text:\n\n| Text | Count |\n|---|---|\n");
    for (const auto& [text, n] : r.boxTexts) {
        std::printf("| %s | %s |\n", text.c_str(), Thousands(n).c_str());
    }
    std::printf("\nFault episodes (%d to %d ms each, between calm spells of %d to %d ms):\n\n",
                kFaultMinMs, kFaultMaxMs, kCalmMinMs, kCalmMaxMs);
    std::printf("| Fault | Episodes |\n|---|---|\n");
    for (const auto& [name, n] : r.episodes) {
        std::printf("| %s | %s |\n", name.c_str(), Thousands(n).c_str());
    }
}

int Main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--exchanges" && i + 1 < argc) {
            options.exchanges = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--seed" && i + 1 < argc) {
            options.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--markdown") {
            options.markdown = true;
        } else {
            std::fprintf(stderr, "usage: %s [--exchanges N] [--seed S] [--markdown]\n", argv[0]);
            return 2;
        }
    }
    Results results;
    Soak soak(options);
    if (!soak.Run(results)) {
        return 1;
    }
    if (options.markdown) {
        PrintMarkdown(options, results);
    } else {
        PrintKeyValues(options, results);
    }
    return 0;
}

}  // namespace
}  // namespace vexlo

int main(int argc, char** argv) {
    return vexlo::Main(argc, argv);
}
