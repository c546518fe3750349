// Tries of a test whose verdict rests on the simulated controller keeping the line's timing:
// a try that fails while the simulator itself was late (a busy machine kept its thread off the
// CPU, SimLine::MostLate) is not judged and runs again; a try that fails with the simulator on
// time is reported as it failed. A fault of the tester therefore fails the test whenever one try
// runs with the simulator on time, however busy the machine is otherwise.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "SimLine.h"

namespace vexlo::test {

// Later than this in one exchange and the simulator may have changed what the tester saw: well
// short of the 100 ms of silence that ends an attempt, and of the margins the fault rows keep
// around it.
inline constexpr std::chrono::microseconds kSimulatorLateBound{25000};
// Tries of one test before it fails for good with every try not judged.
inline constexpr int kJudgedTries = 6;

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
        {
            ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &failures);
            attempt(lateness);
        }
        const std::chrono::microseconds late = lateness.worst;
        const bool failed = failures.size() > 0;
        const bool judged = late <= kSimulatorLateBound;
        history << "try " << t << ": simulator late by up to " << late.count() / 1000 << " ms, "
                << (failed ? "failed" : "passed") << (judged ? "" : " (not judged)") << "\n";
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
