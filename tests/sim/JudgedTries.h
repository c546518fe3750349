// Tries of a test whose verdict rests on the simulated controller on a pseudo-terminal keeping
// the line's timing. Two things a busy machine delays and the tester cannot: the simulator's
// thread (SimLine::MostLate) and the kernel passing bytes through a pseudo-terminal, which is
// work of the kernel's own threads (LineDelayWatch measures it on a pair of its own while the
// try runs). A try that fails while either was late is not judged and runs again; a try that
// fails with both on time is reported as it failed. A fault of the tester therefore fails the
// test whenever one try runs with the line on time, however busy the machine is otherwise.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "PseudoTerminal.h"
#include "SimLine.h"

namespace vexlo::test {

// Later than this in one exchange and the simulator may have changed what the tester saw: well
// short of the 100 ms of silence that ends an attempt, and of the margins the fault rows keep
// around it.
inline constexpr std::chrono::microseconds kSimulatorLateBound{25000};
// Tries of one test before it fails for good with every try not judged.
inline constexpr int kJudgedTries = 6;
// One byte's way through a pseudo-terminal slower than this, and a request and its reply (two
// such ways and the simulator's turn) may not fit in the 100 ms of silence that end an attempt.
inline constexpr std::chrono::microseconds kLineDeliveryBound{40000};

// Sends a byte through a pseudo-terminal pair of its own every few milliseconds while it lives,
// and keeps the longest time one took from the master's write to the read on the slave side,
// that is the kernel's hand-over and the reading thread's wake-up, as on the simulator's line.
class LineDelayWatch {
public:
    LineDelayWatch() {
        std::string error;
        if (!m_pty.Open("", error)) {
            return;
        }
        m_slave = open(m_pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_slave >= 0) {
            m_thread = std::thread([this] { Probe(); });
        }
    }
    ~LineDelayWatch() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_slave >= 0) {
            close(m_slave);
        }
    }
    LineDelayWatch(const LineDelayWatch&) = delete;
    LineDelayWatch& operator=(const LineDelayWatch&) = delete;

    std::chrono::microseconds Worst() const { return m_worst.load(); }

private:
    using Clock = std::chrono::steady_clock;

    void Probe() {
        while (!m_stop) {
            const uint8_t byte = 0x55;
            const Clock::time_point sent = Clock::now();
            if (write(m_pty.MasterFd(), &byte, 1) != 1) {
                return;
            }
            pollfd in{m_slave, POLLIN, 0};
            // A byte that takes a second is late enough for any verdict; the watch goes on.
            (void)poll(&in, 1, 1000);
            const auto took =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent);
            uint8_t buffer[64];
            while (read(m_slave, buffer, sizeof buffer) > 0) {
            }
            auto worst = m_worst.load();
            while (took > worst && !m_worst.compare_exchange_weak(worst, took)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    PseudoTerminal m_pty;
    int m_slave = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<std::chrono::microseconds> m_worst{std::chrono::microseconds(0)};
    std::thread m_thread;
};

// How late the simulators of one try were at worst. Each simulator a try uses is watched by a
// SimWatch made right after it, so that an assertion that ends the try early still counts it.
struct TryLateness {
    std::chrono::microseconds worst{0};
};

class SimWatch {
public:
    SimWatch(TryLateness& into, const SimLine& line) : m_into(into), m_line(line) {}
    ~SimWatch() { m_into.worst = std::max(m_into.worst, m_line.MostLate()); }
    SimWatch(const SimWatch&) = delete;
    SimWatch& operator=(const SimWatch&) = delete;

private:
    TryLateness& m_into;
    const SimLine& m_line;
};

// Runs `attempt` until one try is judged. `attempt` sets up everything it needs itself and
// watches the simulators it uses (SimWatch). Failures of the judged try are reported as they
// were raised; a test where no try was judged fails, saying so.
inline void RunJudged(const std::function<void(TryLateness&)>& attempt, int tries = kJudgedTries) {
    std::ostringstream history;
    for (int t = 1; t <= tries; ++t) {
        ::testing::TestPartResultArray failures;
        TryLateness lateness;
        std::chrono::microseconds delivery{0};
        {
            const LineDelayWatch line;
            ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &failures);
            attempt(lateness);
            delivery = line.Worst();
        }
        const std::chrono::microseconds late = lateness.worst;
        const bool failed = failures.size() > 0;
        const bool judged = late <= kSimulatorLateBound && delivery <= kLineDeliveryBound;
        history << "try " << t << ": simulator late by up to " << late.count() / 1000
                << " ms, a byte through a pseudo-terminal took up to " << delivery.count() / 1000
                << " ms, " << (failed ? "failed" : "passed") << (judged ? "" : " (not judged)")
                << "\n";
        if (!failed || judged) {
            ::testing::Test::RecordProperty("tries", t);
            for (int i = 0; i < failures.size(); ++i) {
                const ::testing::TestPartResult& r = failures.GetTestPartResult(i);
                ADD_FAILURE_AT(r.file_name() ? r.file_name() : "?", r.line_number()) << r.message();
            }
            if (t > 1 || failed) {
                std::cout << history.str();
            }
            return;
        }
    }
    ADD_FAILURE() << "no try was judged: the machine kept the simulator late every time\n"
                  << history.str();
}

}  // namespace vexlo::test
