// Line use: how close the connection worker comes to the 24 exchanges a second that a 2400-baud
// line carries (a 5-byte request and a 5-byte reply are 10 bytes of 10 bits), for RAM reads,
// EEPROM writes and a read of every listed parameter. The worker's 10 ms pauses cost part of
// that by design: one pause a cycle is not overlapped by the request on the wire.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "LinkBench.h"
#include "ParamTables.h"
#include "SimLine.h"
#include "VexloComm.h"

namespace vexlo::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Requests kept waiting, so that the worker always has the next one in hand and the driver's
// own pace never shows in the figure.
constexpr int32_t kQueueDepth = 3;
// How often the driver tops the queue up and takes the replies: well under one exchange.
constexpr std::chrono::milliseconds kDriverPeriod{5};
// Longer than six failed attempts: a reply that has not come by then never will.
constexpr std::chrono::milliseconds kReplyTimeout{2000};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct StreamResult {
    int replies = 0;     // replies counted between the first and the last
    int errors = 0;      // controller's error replies and status reports
    double seconds = 0;  // from the first counted reply to the last
    // The median time between two requests as the controller received them: the exchange
    // without the machine's occasional late wake-ups.
    double medianMs = 0;
    double PerSecond() const { return seconds > 0 ? replies / seconds : 0; }
};

// Waits for the next reply; null after the time-out.
std::unique_ptr<VexloMessage> AwaitReply(VexloComm& comm) {
    const auto until = Clock::now() + kReplyTimeout;
    while (Clock::now() < until) {
        if (auto reply = comm.NextReply()) {
            return reply;
        }
        std::this_thread::sleep_for(kDriverPeriod);
    }
    return nullptr;
}

bool IsError(const VexloMessage& reply) {
    return reply.IsStatus() || reply.GetAt(0) == kErrorReplyByte;
}

// Everything queued is answered before the next stream starts.
void Settle(VexloComm& comm) {
    while (comm.PendingRequests() > 0) {
        std::this_thread::sleep_for(kDriverPeriod);
    }
    std::this_thread::sleep_for(kReplyTimeout / 4);
    while (comm.NextReply()) {
    }
}

// Keeps the queue full with queueNext for the given time, counted from the first reply (the
// stream's start-up is left out), and counts the replies.
StreamResult Stream(SimLine& line, VexloComm& comm, std::chrono::seconds length,
                    const std::function<void(int)>& queueNext) {
    StreamResult result;
    line.ClearRequests();
    int queued = 0;
    Clock::time_point first{};
    Clock::time_point last{};
    bool started = false;
    for (;;) {
        while (comm.PendingRequests() < kQueueDepth) {
            queueNext(queued++);
        }
        while (auto reply = comm.NextReply()) {
            const Clock::time_point now = Clock::now();
            if (IsError(*reply)) {
                ++result.errors;
            }
            if (!started) {
                started = true;
                first = now;
            } else {
                ++result.replies;
                last = now;
            }
        }
        if (started && Clock::now() - first >= length) {
            break;
        }
        std::this_thread::sleep_for(kDriverPeriod);
    }
    result.seconds = std::chrono::duration<double>(last - first).count();
    Settle(comm);
    const std::vector<SimRequest> requests = line.Requests();
    std::vector<double> gaps;
    for (size_t i = 1; i < requests.size(); ++i) {
        gaps.push_back(Ms(requests[i].receivedAt - requests[i - 1].receivedAt));
    }
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        result.medianMs = gaps[gaps.size() / 2];
    }
    return result;
}

std::vector<int> ListedRows() {
    std::vector<int> rows;
    for (size_t i = 0; i < EepromParamTable.size(); ++i) {
        if (IsSelectorRow(EepromParamTable[i])) {
            rows.push_back(static_cast<int>(i));
        }
    }
    return rows;
}

void PrintRate(const char* name, const StreamResult& r) {
    std::printf("%s_exchanges=%d\n", name, r.replies);
    std::printf("%s_seconds=%.3f\n", name, r.seconds);
    std::printf("%s_errors=%d\n", name, r.errors);
    std::printf("%s_per_s=%.3f\n", name, r.PerSecond());
    std::printf("%s_ms_per_exchange=%.2f\n", name,
                r.replies > 0 ? 1000.0 * r.seconds / r.replies : 0.0);
    std::printf("%s_ratio=%.4f\n", name, r.PerSecond() / kLineExchangesPerS);
    std::printf("%s_median_ms_per_exchange=%.2f\n", name, r.medianMs);
}

}  // namespace

int RunLineUse(std::chrono::seconds readSeconds, std::chrono::seconds writeSeconds, int fullReads) {
    OnlyMappedPorts ports;
    if (!ports.Ok()) {
        std::fprintf(stderr, "vexlo-bench-link: no temporary folder\n");
        return 1;
    }
    SimLine line;  // line timing on: 1/240 s a byte both ways
    line.SetReadingsFrozen(true);
    if (!line.Start()) {
        std::fprintf(stderr, "vexlo-bench-link: no simulated line: %s\n", line.LastError().c_str());
        return 1;
    }
    // Through the COM numbering, as the window opens it.
    MapComPort(kBenchPort, line.DevicePath());
    VexloComm comm;
    if (!comm.OpenPort(kBenchPort)) {
        std::fprintf(stderr, "vexlo-bench-link: COM%d did not open:\n%s\n", kBenchPort,
                     comm.OpenFailureDetail().c_str());
        return 1;
    }
    const auto openedAt = Clock::now();
    auto identify = AwaitReply(comm);
    if (!identify || identify->GetAt(0) != kIdentifyCommand) {
        std::fprintf(stderr,
                     "vexlo-bench-link: the simulated controller did not identify itself\n");
        return 1;
    }
    std::printf("line_limit_per_s=%.3f\n", kLineExchangesPerS);
    std::printf("identify_ms=%.1f\n", Ms(Clock::now() - openedAt));

    // Every listed parameter queued at once; the values read are written back below.
    const std::vector<int> rows = ListedRows();
    std::vector<RawValue> values(rows.size());
    std::vector<double> perParam;
    for (int run = 0; run < fullReads; ++run) {
        const auto start = Clock::now();
        for (int row : rows) {
            comm.QueueRequest(ParamReadRequest(EepromParamTable[static_cast<size_t>(row)]));
        }
        size_t got = 0;
        for (; got < rows.size(); ++got) {
            auto reply = AwaitReply(comm);
            if (!reply || IsError(*reply)) {
                std::fprintf(stderr, "vexlo-bench-link: parameter read %zu failed\n", got);
                return 1;
            }
            // Replies come in the order of the requests: one is outstanding at a time.
            values[got] = {reply->GetAt(2), reply->GetAt(3)};
        }
        perParam.push_back(Ms(Clock::now() - start) / static_cast<double>(rows.size()));
    }
    std::sort(perParam.begin(), perParam.end());
    const double fullMs = perParam[perParam.size() / 2];
    std::printf("fullread_params=%zu\n", rows.size());
    std::printf("fullread_ms_per_param=%.2f\n", fullMs);
    std::printf("fullread_ratio=%.4f\n", (1000.0 / kLineExchangesPerS) / fullMs);

    const StreamResult reads =
        Stream(line, comm, readSeconds, [&](int n) { comm.QueueRequest(RamReadRequest(n % 4)); });
    PrintRate("reads", reads);

    // Each listed parameter written back with the value it holds: the controller's state stays.
    const StreamResult writes = Stream(line, comm, writeSeconds, [&](int n) {
        const size_t i = static_cast<size_t>(n) % rows.size();
        const ParamDef& row = EepromParamTable[static_cast<size_t>(rows[i])];
        comm.QueueRequest(ParamWriteRequest(row, values[i]));
    });
    PrintRate("writes", writes);

    comm.ClosePort();
    line.Stop();
    return reads.errors + writes.errors > 0 ? 1 : 0;
}

}  // namespace vexlo::bench
