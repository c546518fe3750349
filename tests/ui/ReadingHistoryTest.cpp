// The tester's history of readings: how the replies of a poll become a row, gaps, the ring
// when it is full, the CSV it saves, and that a reading costs no allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "ReadingHistory.h"

// Every allocation of this test program is counted, so that a test can tell that a stretch of
// code made none.
namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace vexlo::test {
namespace {

constexpr int64_t kT0 = 1714564800000;  // 2024-05-01 12:00:00 UTC
constexpr size_t kVin = 0, kIgn = 1, k5V = 2, k3V3 = 3;

// One step of a case: a reading (series, volts) or a gap ('g') at a time.
struct Step {
    char kind;  // 'r' reading, 'g' gap
    size_t series;
    float volts;
    int64_t atMs;
};

// A row as the test writes it: "gap", or the four values with '-' for a missing one.
std::string Describe(const wnd::ChartRow& row) {
    if (row.gap) return "gap@" + std::to_string(row.timeMs - kT0);
    std::string text = std::to_string(row.timeMs - kT0) + ":";
    for (size_t s = 0; s < ReadingHistory::kSeriesCount; ++s) {
        text += std::isnan(row.values[s]) ? std::string("-")
                                          : std::to_string(static_cast<int>(row.values[s]));
        text += s + 1 < ReadingHistory::kSeriesCount ? "," : "";
    }
    return text;
}

std::vector<std::string> Rows(const ReadingHistory& history) {
    std::vector<std::string> rows;
    wnd::ChartRow row;
    for (size_t i = 0; i < history.RowCount(); ++i) {
        history.GetRow(i, &row);
        rows.push_back(Describe(row));
    }
    return rows;
}

// Sets TZ for the test's life and puts the old one back.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_saved = old, m_had = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone() {
        if (m_had) {
            setenv("TZ", m_saved.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string m_saved;
    bool m_had = false;
};

TEST(ReadingHistoryTest, TheRepliesOfAPollMakeOneRow) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> rows;
        int notifications;
    };
    // clang-format off
    const Case cases[] = {
        {"a whole poll: one row, heard of once",
         {{'r', kVin, 13, 0}, {'r', kIgn, 12, 40}, {'r', k5V, 5, 80}, {'r', k3V3, 3, 120}}, {"0:13,12,5,3"}, 1},
        {"a reading that comes again starts the next row",
         {{'r', kVin, 13, 0}, {'r', kIgn, 12, 40}, {'r', kVin, 9, 1000}},
         {"0:13,12,-,-", "1000:9,-,-,-"}, 1},
        {"a gap ends the row; what follows starts a new one",
         {{'r', kVin, 13, 0}, {'r', kIgn, 12, 40}, {'g', 0, 0, 500}, {'r', k5V, 5, 2000}, {'r', k3V3, 3, 2040}},
         {"0:13,12,-,-", "gap@500", "2000:-,-,5,3"}, 1},
        {"a gap before any reading, and a second gap, add nothing",
         {{'g', 0, 0, 0}, {'r', kVin, 13, 100}, {'g', 0, 0, 200}, {'g', 0, 0, 300}},
         {"100:13,-,-,-", "gap@200"}, 1},
        {"a clock set back does not reorder the rows",
         {{'r', kVin, 13, 5000}, {'r', kVin, 12, 1000}, {'g', 0, 0, 2000}}, {"5000:13,-,-,-", "5000:12,-,-,-", "gap@5000"},
         2},
        {"no series 4, and no NaN reading", {{'r', 4, 13, 0}, {'r', kVin, NAN, 0}}, {}, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadingHistory history(16);
        int notifications = 0;
        history.SetListener([&] { ++notifications; });
        for (const Step& step : c.steps) {
            if (step.kind == 'g') {
                history.AddGap(kT0 + step.atMs);
            } else {
                history.AddReading(step.series, step.volts, kT0 + step.atMs);
            }
        }
        EXPECT_EQ(Rows(history), c.rows);
        EXPECT_EQ(notifications, c.notifications);
    }
}

TEST(ReadingHistoryTest, AFullRingDropsTheOldestRows) {
    EXPECT_GE(ReadingHistory::kDefaultCapacity, 24u * 3600u) << "a day at a poll a second";
    ReadingHistory history(8);
    for (int poll = 0; poll < 20; ++poll) {
        for (size_t s = 0; s < ReadingHistory::kSeriesCount; ++s) {
            history.AddReading(s, static_cast<float>(poll), kT0 + poll * 1000);
        }
        if (poll == 15) history.AddGap(kT0 + poll * 1000 + 500);
    }
    EXPECT_EQ(history.RowCount(), 8u);
    EXPECT_EQ(Rows(history), (std::vector<std::string>{"13000:13,13,13,13", "14000:14,14,14,14",
                                                       "15000:15,15,15,15", "gap@15500",
                                                       "16000:16,16,16,16", "17000:17,17,17,17",
                                                       "18000:18,18,18,18", "19000:19,19,19,19"}));
}

TEST(ReadingHistoryTest, AReadingCostsNoAllocation) {
    ReadingHistory history;  // the ring is allocated here, once
    int notifications = 0;
    history.SetListener([&notifications] { ++notifications; });
    const long before = g_allocations;
    for (int poll = 0; poll < 200000; ++poll) {  // more than the ring holds: it wraps too
        for (size_t s = 0; s < ReadingHistory::kSeriesCount; ++s)
            history.AddReading(s, 13.8f, kT0 + poll * 1000);
        if (poll % 1000 == 999) history.AddGap(kT0 + poll * 1000 + 500);
    }
    EXPECT_EQ(g_allocations - before, 0);
    EXPECT_EQ(history.RowCount(), ReadingHistory::kDefaultCapacity);
    EXPECT_EQ(notifications, 200000 + 200);
}

TEST(ReadingHistoryTest, CsvHasOneLineAWholePollAndAnEmptyLineAtEachGap) {
    LocalZone zone("UTC0");
    EXPECT_EQ(ReadingHistory().ToCsv(), "time,vin,ign,rail_5v,rail_3v3\n");
    const std::string header = "time,vin,ign,rail_5v,rail_3v3\n";
    const std::string line0 = "2024-05-01T12:00:00.125+00:00,13.82,13.70,5.00,3.30\n";
    const std::string line9 = "2024-05-01T12:00:09.000+00:00,13.82,13.70,5.00,3.30\n";
    const float poll[] = {13.8171f, 13.7f, 4.997f, 3.299f};
    struct Case {
        const char* name;
        std::vector<Step> steps;  // after a whole poll at 125 ms
        std::string csv;          // after the header and that poll's line
    };
    // clang-format off
    const Case cases[] = {
        {"a poll under way is not written yet",
         {{'r', kVin, 9.0171f, 1125}, {'r', kIgn, 9.0f, 1165}}, ""},
        {"a poll cut short by the connection's end is a gap",
         {{'r', kVin, 9.0171f, 1125}, {'g', 0, 0, 6000}}, "\n"},
        {"a poll short of a reading, then a whole one",
         {{'r', kVin, 9.0171f, 1125}, {'r', kVin, 13.8171f, 9000}, {'r', kIgn, 13.7f, 9000},
          {'r', k5V, 4.997f, 9000}, {'r', k3V3, 3.299f, 9000}}, line9},
        {"one empty line for a short poll between two gaps",
         {{'g', 0, 0, 1000}, {'r', kIgn, 13.58f, 3000}, {'g', 0, 0, 4000},
          {'r', kVin, 13.8171f, 9000}, {'r', kIgn, 13.7f, 9000}, {'r', k5V, 4.997f, 9000},
          {'r', k3V3, 3.299f, 9000}}, "\n" + line9},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadingHistory history;
        for (size_t s = 0; s < 4; ++s) history.AddReading(s, poll[s], kT0 + 125);
        for (const Step& step : c.steps) {
            if (step.kind == 'g') {
                history.AddGap(kT0 + step.atMs);
            } else {
                history.AddReading(step.series, step.volts, kT0 + step.atMs);
            }
        }
        EXPECT_EQ(history.ToCsv(), header + line0 + c.csv);
    }
    // A history whose oldest rows are gone starts with a line of readings, not a gap.
    ReadingHistory ring(2);
    for (size_t s = 0; s < 4; ++s) ring.AddReading(s, poll[s], kT0 + 125);
    ring.AddGap(kT0 + 1000);
    for (size_t s = 0; s < 4; ++s) ring.AddReading(s, poll[s], kT0 + 9000);
    EXPECT_EQ(ring.ToCsv(), header + line9);
}

TEST(ReadingHistoryTest, TimesCarryTheLocalOffset) {
    struct Case {
        const char* zone;
        int64_t timeMs;
        const char* text;
    };
    const Case cases[] = {
        {"UTC0", kT0 + 7, "2024-05-01T12:00:00.007+00:00"},
        {"IST-5:30", kT0, "2024-05-01T17:30:00.000+05:30"},
        {"EST5", kT0 + 999, "2024-05-01T07:00:00.999-05:00"},
        {"UTC0", -1, "1969-12-31T23:59:59.999+00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        LocalZone zone(c.zone);
        EXPECT_EQ(ReadingHistory::FormatIsoTime(c.timeMs), c.text);
    }
}

}  // namespace
}  // namespace vexlo::test
