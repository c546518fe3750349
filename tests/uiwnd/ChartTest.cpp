// The chart control of the window layer: round ticks on both axes, the scene it lays out from
// a history (two points a pixel column at most, gaps, spans, the legend, labels that never
// overlap), its painting on the in-memory backend, and window placement and sizing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "Chart.h"
#include "MemWindowSystem.h"
#include "ProbeDialog.h"
#include "WindowLayout.h"

namespace vexlo::test {
namespace {

using wnd::Chart;
using wnd::ChartRow;
using wnd::ChartScene;
using wnd::MemTextMetrics;
using wnd::Rect;

// Checks the chart in four groups: axis ticks and labels, laid-out scenes, painting through the
// in-memory window system, and window placement. The scene tests fill a FakeSource, attach it with
// MakeChart, lay it out with Render and then read the resulting points, texts and boxes, mostly
// through RunsOf and HasText. Nothing is compared with stored pictures: expected pixels come from
// the scene's own XOfTime and YOfValue, so a change of margins alone does not break them. The tick
// and placement tests call free functions directly with tables of literal results.
constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kT0 = 1714564800000;  // 2024-05-01 12:00:00 UTC
// NaN marks a reading that is missing from a row. It is unequal even to itself, so a check for it
// needs std::isnan rather than ==.
constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

// A history held in a vector.
class FakeSource : public wnd::ChartSource {
public:
    size_t RowCount() const override { return rows.size(); }
    // The row is copied out, so the caller's copy stays valid when a later Add makes the vector
    // reallocate.
    void GetRow(size_t index, ChartRow* row) const override { *row = rows[index]; }

    // Fills every slot with kNone first, so a series for which no value is given counts as missing
    // and not as zero volts. The list must not be longer than ChartRow's value array, as the copy
    // does not check.
    void Add(int64_t timeMs, std::vector<float> values) {
        ChartRow row;
        row.timeMs = timeMs;
        std::fill(std::begin(row.values), std::end(row.values), kNone);
        std::copy(values.begin(), values.end(), row.values);
        rows.push_back(row);
    }
    // A gap is a row of its own with a time and no readings set. It takes its place among the
    // others by time, so call Add and AddGap in time order.
    void AddGap(int64_t timeMs) {
        ChartRow row;
        row.timeMs = timeMs;
        row.gap = true;
        rows.push_back(row);
    }
    std::vector<ChartRow> rows;
};

// The chart is given the address of the source, not its rows: rows added later show up in the next
// Render, and the source must outlive the returned chart.
Chart MakeChart(const FakeSource& source, int64_t spanMs, size_t series = 2) {
    Chart chart;
    chart.SetSource(&source);
    std::vector<wnd::ChartSeries> styles = {
        {"VIN", 0x1F77B4}, {"IGN", 0xFF7F0E}, {"5V", 0x2CA02C}, {"3.3V", 0xD62728}};
    // Keeps the first names of the list, so series n of the chart reads value n of each row. The
    // list has four entries; a larger count would add unnamed ones.
    styles.resize(series);
    chart.SetSeries(styles);
    chart.SetSpanMs(spanMs);
    return chart;
}

// Starts from an empty scene on each call, so whatever carries over from one paint to the next is
// held by the chart and not by the scene.
ChartScene Render(const Chart& chart, int width = 540, int height = 302) {
    ChartScene scene;
    chart.Render(width, height, MemTextMetrics(), scene);
    return scene;
}

// The points of one series, run by run.
std::vector<std::vector<wnd::ChartPoint>> RunsOf(const ChartScene& scene, size_t series) {
    std::vector<std::vector<wnd::ChartPoint>> runs;
    for (const ChartScene::Run& run : scene.runs) {
        if (run.series != series) continue;
        // A run does not hold points itself: it is a start and a count into the one point list
        // that all series share. The casts are there because iterator offsets are signed.
        runs.emplace_back(
            scene.points.begin() + static_cast<std::ptrdiff_t>(run.first),
            scene.points.begin() + static_cast<std::ptrdiff_t>(run.first + run.count));
    }
    return runs;
}

// Compares the whole text, so looking for "0" is not satisfied by a label such as "10".
bool HasText(const ChartScene& scene, const std::string& text) {
    for (const ChartScene::Text& t : scene.texts) {
        if (t.text == text) return true;
    }
    return false;
}

// Value ticks enclose the data, with the first at or below the low and the last at or above the
// high. For 3.28 to 14.05 and at most 8 ticks, a step of 1 would need 13 ticks (3 to 15), while a
// step of 2 needs exactly 8 (2 to 16). With room for only 6, the cranking dip from 8.90 cannot use
// step 1 either, as 8 to 15 is 8 ticks, and gets 8 to 16 by 2.
TEST(ChartAxisTest, ValueTicksHoldTheDataAtRoundNumbers) {
    struct Case {
        const char* name;
        double low, high;
        int maxTicks;
        double first, step;
        int count, decimals;
    };
    const Case cases[] = {
        {"battery and rails", 3.28, 14.05, 8, 2, 2, 8, 0},
        {"a steady reading sits in the middle", 13.8, 13.8, 6, 13.0, 0.5, 4, 1},
        {"cranking dip", 8.90, 14.05, 6, 8, 2, 5, 0},
        {"rail noise", 4.96, 5.04, 6, 4.96, 0.02, 5, 2},
        {"full scale", 0, 29.86, 7, 0, 5, 7, 0},
        {"below zero", -0.3, 0.4, 5, -0.4, 0.2, 5, 1},
        {"room for two ticks only", 0, 10, 1, 0, 10, 2, 0},
        {"bounds given the wrong way round", 14.05, 3.28, 8, 2, 2, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wnd::ValueTicks ticks = wnd::MakeValueTicks(c.low, c.high, c.maxTicks);
        // Compared with a tolerance because steps such as 0.02 have no exact binary form.
        EXPECT_NEAR(ticks.first, c.first, 1e-9);
        EXPECT_NEAR(ticks.step, c.step, 1e-12);
        EXPECT_EQ(ticks.count, c.count);
        EXPECT_EQ(ticks.decimals, c.decimals);
        // Taking min and max here lets the case with swapped bounds go through the same checks.
        EXPECT_LE(ticks.first, std::min(c.low, c.high) + 1e-9);
        EXPECT_GE(ticks.Last(), std::max(c.low, c.high) - 1e-9);
        // An axis needs two ticks to enclose a range, so a limit of 1 still gives two: 0 and 10.
        EXPECT_LE(ticks.count, std::max(c.maxTicks, 2));
    }
}

// Time ticks lie inside the range, unlike value ticks, which enclose it. From 7 s to 67 s with a
// step of 10 s they are 10 to 60, six in all. Roundness is judged on the local clock: at 5:30
// ahead of UTC, 12:00 UTC reads 17:30, so the first full hour is 18:00, which is kT0 plus 30
// minutes, and 19:00 is already past the end. At 3:30 behind, the range starts at 08:40 local time
// and its one full hour is 09:00, again kT0 plus 30 minutes.
TEST(ChartAxisTest, TimeTicksFallOnRoundTimesOfTheLocalClock) {
    struct Case {
        const char* name;
        int64_t from, to;
        int maxTicks;
        int64_t utcOffset;
        int64_t first, step;
        int count;
        bool withSeconds;
    };
    const Case cases[] = {
        {"one minute", kT0 + 7 * kSecond, kT0 + 67 * kSecond, 8, 0, kT0 + 10 * kSecond,
         10 * kSecond, 6, true},
        {"ten minutes", kT0 + 7 * kSecond, kT0 + 607 * kSecond, 8, 0, kT0 + 2 * kMinute,
         2 * kMinute, 5, false},
        {"an hour", kT0, kT0 + kHour, 7, 0, kT0, 10 * kMinute, 7, false},
        {"a clock half an hour off UTC", kT0, kT0 + kHour, 2, 5 * kHour + 30 * kMinute,
         kT0 + 30 * kMinute, kHour, 1, false},
        {"a clock behind UTC", kT0 + 10 * kMinute, kT0 + 70 * kMinute, 2, -3 * kHour - 30 * kMinute,
         kT0 + 30 * kMinute, kHour, 1, false},
        {"a day and a half", kT0, kT0 + 36 * kHour, 8, 0, kT0, 6 * kHour, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wnd::TimeTicks ticks = wnd::MakeTimeTicks(c.from, c.to, c.maxTicks, c.utcOffset);
        EXPECT_EQ(ticks.first, c.first);
        EXPECT_EQ(ticks.stepMs, c.step);
        EXPECT_EQ(ticks.count, c.count);
        EXPECT_EQ(ticks.withSeconds, c.withSeconds);
    }
}

// Sets or (null) clears the time zone of the C library's local time.
static void SetTimeZone(const char* zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone ? zone : "");  // an empty value removes the variable
    _tzset();
#else
    if (zone) {
        // The last argument makes setenv replace a value that is already there.
        setenv("TZ", zone, 1);
    } else {
        unsetenv("TZ");
    }
    // Makes the C library read TZ again; localtime_r, for one, is not required to do so by itself.
    tzset();
#endif
}

TEST(ChartAxisTest, LabelsReadAsClockTimesAndPlainNumbers) {
    const char* savedTz = std::getenv("TZ");
    // Copied before TZ changes, since the pointer from getenv may no longer be valid afterwards.
    // From here on savedTz serves only to tell whether the variable was set at all.
    const std::string saved = savedTz ? savedTz : "";
    // Pins the zone so that kT0 reads 12:00 on any machine.
    SetTimeZone("UTC0");
    wnd::TimeTicks minutes;
    minutes.stepMs = 2 * kMinute;
    wnd::TimeTicks seconds;
    seconds.stepMs = 10 * kSecond;
    seconds.withSeconds = true;
    wnd::TimeTicks hours;
    hours.stepMs = 6 * kHour;
    EXPECT_EQ(wnd::FormatTickTime(kT0 + 2 * kMinute, minutes), "12:02");
    EXPECT_EQ(wnd::FormatTickTime(kT0 + 10 * kSecond, seconds), "12:00:10");
    EXPECT_EQ(wnd::FormatTickTime(kT0 + 6 * kHour, hours), "18:00");
    // Twelve hours after noon on 1 May is 00:00 on 2 May. A label of "00:00" would not tell which
    // day begins there.
    EXPECT_EQ(wnd::FormatTickTime(kT0 + 12 * kHour, hours), "05-02") << "midnight shows the day";
    EXPECT_EQ(wnd::LocalUtcOffsetMs(kT0), 0);
    // Puts the zone back for the tests that run later in this process, and removes the variable if
    // it was not set before. The checks above are EXPECT and not ASSERT, so a failing one still
    // gets here.
    SetTimeZone(savedTz ? saved.c_str() : nullptr);

    EXPECT_EQ(wnd::FormatTickValue(13.5, 1), "13.5");
    // Plain rounding to one decimal would keep the sign and give "-0.0".
    EXPECT_EQ(wnd::FormatTickValue(-0.0001, 1), "0.0") << "no minus zero";
    // The third tick of an axis that starts at 4.96 with step 0.02. The sum need not be exactly 5
    // in binary, so the label relies on rounding to the tick's decimals.
    EXPECT_EQ(wnd::FormatTickValue(4.96 + 2 * 0.02, 2), "5.00");
    EXPECT_EQ(wnd::FormatTickValue(12, 0), "12");
}

// Five rows two seconds apart in a one-minute span are far fewer than the pixel columns, so no
// thinning takes place: each row gives one point, and the two equal readings of 9.02 stay two
// points.
TEST(ChartSceneTest, SparseRowsLandOnTheirOwnPixels) {
    FakeSource source;
    const float vin[] = {13.8f, 13.9f, 9.02f, 9.02f, 13.7f};
    for (int i = 0; i < 5; ++i) source.Add(kT0 + i * 2 * kSecond, {vin[i], vin[i] - 0.12f});
    const Chart chart = MakeChart(source, 60 * kSecond);
    const ChartScene scene = Render(chart);
    const auto runs = RunsOf(scene, 0);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[0][i],
                  (wnd::ChartPoint{scene.XOfTime(kT0 + i * 2 * kSecond), scene.YOfValue(vin[i])}));
        // The way back from pixel to volts is not exact, because a whole pixel row stands for a
        // small range of values.
        EXPECT_NEAR(scene.ValueAtY(runs[0][i].y), vin[i], 0.05);
    }
    // The right side of a Rect is exclusive, so the last column of the plot is right - 1.
    EXPECT_EQ(runs[0].back().x, scene.plot.right - 1) << "the newest row at the right edge";
    EXPECT_EQ(RunsOf(scene, 1).size(), 1u);
}

// With 86,400 rows on a control 540 pixels wide, each column stands for at least 160 rows.
TEST(ChartSceneTest, ALongHistoryIsDrawnWithAtMostTwoPointsAColumn) {
    FakeSource source;
    const int rows = 24 * 3600;  // a day at one row a second
    for (int i = 0; i < rows; ++i) {
        // A wave between 13.6 and 14.0 V with one row at 29 V and one at 2 V. Drawing every nth
        // row or the mean of a column would lose both.
        const float vin =
            i == 50000 ? 29.0f : (i == 60000 ? 2.0f : 13.8f + 0.2f * std::sin(i * 0.01f));
        source.Add(kT0 + i * kSecond, {vin, 5.0f});
    }
    const Chart chart = MakeChart(source, Chart::kAllSpan);
    const ChartScene scene = Render(chart);
    const auto runs = RunsOf(scene, 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_LE(runs[0].size(), static_cast<size_t>(2 * scene.plot.Width()));
    // More points than columns means that many columns keep two, so the limit above is not met by
    // simply dropping to one point each.
    EXPECT_GT(runs[0].size(), static_cast<size_t>(scene.plot.Width()));
    // A single spike and a single dip survive the thinning.
    int top = scene.plot.bottom, bottom = scene.plot.top;
    for (const wnd::ChartPoint& p : runs[0]) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
        ASSERT_GE(p.x, scene.plot.left);
        ASSERT_LT(p.x, scene.plot.right);
    }
    EXPECT_EQ(top, scene.YOfValue(29.0));
    EXPECT_EQ(bottom, scene.YOfValue(2.0));
    EXPECT_EQ(scene.timeFromMs, kT0);
    // The time between the first and the last of n rows is n - 1 steps.
    EXPECT_EQ(scene.timeToMs, kT0 + (rows - 1) * kSecond);
}

TEST(ChartSceneTest, SpansShowTheNewestStretchFromEdgeToEdge) {
    FakeSource source;
    // The loop includes its upper bound: 7201 rows, the last exactly two hours after kT0. Each
    // span in the table therefore begins exactly on a row, which is why the line can be expected
    // in the leftmost column.
    for (int i = 0; i <= 2 * 3600; ++i) source.Add(kT0 + i * kSecond, {13.8f + (i % 7) * 0.01f});
    const int64_t newest = kT0 + 2 * kHour;
    struct Case {
        const char* name;
        int64_t span;
        int64_t from;
    };
    const Case cases[] = {
        {"one minute", kMinute, newest - kMinute},
        {"ten minutes", 10 * kMinute, newest - 10 * kMinute},
        {"an hour", kHour, newest - kHour},
        {"all", Chart::kAllSpan, kT0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Chart chart = MakeChart(source, c.span, 1);
        const ChartScene scene = Render(chart);
        EXPECT_EQ(scene.timeFromMs, c.from);
        EXPECT_EQ(scene.timeToMs, newest);
        const auto runs = RunsOf(scene, 0);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].front().x, scene.plot.left) << "the line starts at the left edge";
        EXPECT_EQ(runs[0].back().x, scene.plot.right - 1);
        // Nothing older than the span may be drawn; one row's second is allowed for the rounding
        // of pixels to times.
        for (const wnd::ChartPoint& p : runs[0]) ASSERT_GE(scene.TimeAtX(p.x), c.from - kSecond);
    }
    // A history shorter than a minute is not stretched over the whole width.
    FakeSource young;
    // Ten rows cover only nine seconds, so the span shown has to be widened to kMinShownMs.
    for (int i = 0; i < 10; ++i) young.Add(kT0 + i * kSecond, {13.8f});
    const ChartScene youngScene = Render(MakeChart(young, Chart::kAllSpan, 1));
    EXPECT_EQ(youngScene.timeToMs - youngScene.timeFromMs, Chart::kMinShownMs);
}

// A gap row carries the time at which the gap was noticed, not its extent. The rows at 12 s and 41
// s therefore appear nowhere in the expected pixels: the shading starts at the reading before, at
// 9 s and 39 s.
TEST(ChartSceneTest, NoLineCrossesAGapAndTheGapIsShaded) {
    FakeSource source;
    for (int i = 0; i < 10; ++i) source.Add(kT0 + i * kSecond, {13.8f, 5.0f});
    source.AddGap(kT0 + 12 * kSecond);  // the connection closed
    for (int i = 30; i < 40; ++i) source.Add(kT0 + i * kSecond, {13.8f, 5.0f});
    source.AddGap(kT0 + 41 * kSecond);  // stalled, and nothing since
    const ChartScene scene = Render(MakeChart(source, kMinute));
    for (size_t series : {0u, 1u}) {
        SCOPED_TRACE(series);
        const auto runs = RunsOf(scene, series);
        // One gap row breaks every series, and the gap at the end adds no empty third run.
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].back().x, scene.XOfTime(kT0 + 9 * kSecond));
        EXPECT_EQ(runs[1].front().x, scene.XOfTime(kT0 + 30 * kSecond));
    }
    // Shaded from the last reading before to the first after; the plot's background (the
    // first box) and the legend's swatches are the other boxes.
    std::vector<Rect> shaded;
    for (const ChartScene::Box& box : scene.boxes) {
        // The shading is picked out by its fill colour, so this value has to follow if the chart's
        // gap colour changes.
        if (box.rgb == 0xEFEFEF) shaded.push_back(box.rect);
    }
    ASSERT_EQ(shaded.size(), 2u);
    EXPECT_EQ(shaded[0].left, scene.XOfTime(kT0 + 9 * kSecond));
    // The right side is exclusive, so the extra pixel takes in the column of the first reading
    // after the gap.
    EXPECT_EQ(shaded[0].right, scene.XOfTime(kT0 + 30 * kSecond) + 1);
    EXPECT_EQ(shaded[1].left, scene.XOfTime(kT0 + 39 * kSecond));
    // With no reading after it, the gap stays open and is shaded to the edge of the plot.
    EXPECT_EQ(shaded[1].right, scene.plot.right);
}

// IGN is VIN while the ignition is on: drawn in dashes over it, both stay in sight. The dashes
// keep their length along the line, on a level line and on a zigzag alike.
TEST(ChartSceneTest, ADashedSeriesLeavesTheOneUnderItInSight) {
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to plain function pointers.
        float (*vin)(int i);
    };
    const Case cases[] = {
        {"level", [](int) { return 13.8f; }},
        {"zigzag", [](int i) { return i % 2 ? 13.8f : 9.0f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource source;
        // Both series get the same value in each row, so a solid IGN would hide VIN completely.
        for (int i = 0; i < 600; ++i) source.Add(kT0 + i * kSecond, {c.vin(i), c.vin(i)});
        Chart chart = MakeChart(source, 10 * kMinute);
        std::vector<wnd::ChartSeries> series = chart.Series();
        series[1].dashed = true;
        chart.SetSeries(series);
        const ChartScene scene = Render(chart);
        const auto vin = RunsOf(scene, 0);
        ASSERT_EQ(vin.size(), 1u) << "VIN whole, under IGN";
        const auto dashes = RunsOf(scene, 1);
        // Has to stop the test here: front() and back() below need at least one dash, and a
        // handful would prove little about the pattern.
        ASSERT_GT(dashes.size(), 10u);
        EXPECT_EQ(dashes.front().front(), vin[0].front());
        // Walked along the line, each dash is kChartDashOnPx long and each space between two
        // kChartDashOffPx (give or take a pixel where a step is cut).
        const auto length = [](const std::vector<wnd::ChartPoint>& points) {
            int total = 0;
            for (size_t i = 1; i < points.size(); ++i) {
                // A step counts by its longer axis, the number of pixels a drawn line takes: one
                // of 1 across and 40 down has length 40. Measured by x alone, dashes on the zigzag
                // would look far too short.
                total += std::max(std::abs(points[i].x - points[i - 1].x),
                                  std::abs(points[i].y - points[i - 1].y));
            }
            return total;
        };
        // Leaves out the last dash, which the end of the data may cut short; it is checked on its
        // own after the loop.
        for (size_t d = 0; d + 1 < dashes.size(); ++d) {
            SCOPED_TRACE(d);
            EXPECT_NEAR(length(dashes[d]), wnd::kChartDashOnPx, 1);
            // Only on a level line does the distance in x equal the length of a space. On the
            // zigzag the space runs up and down the slopes, so its ends lie closer together in x.
            if (c.name == std::string("level")) {
                EXPECT_EQ(dashes[d + 1].front().x - dashes[d].back().x, wnd::kChartDashOffPx);
            }
        }
        EXPECT_LE(length(dashes.back()), wnd::kChartDashOnPx);
        // The line may end within a space, so the last dash may stop short of VIN's end, but by no
        // more than one space.
        EXPECT_GE(dashes.back().back().x, vin[0].back().x - wnd::kChartDashOffPx);
    }
}

// A paint lays the plot out with the numbers of the paint before and reads the rows once; when
// the new numbers move an edge or a tick it plots again. Either way it draws what a chart
// painted for the first time draws.
TEST(ChartSceneTest, APaintAfterNewReadingsDrawsWhatAFirstPaintDraws) {
    struct Case {
        const char* name;
        float vin;          // the new readings
        int64_t spanAfter;  // the span of the second paint
        bool stopped;       // a gap after them
    };
    const Case cases[] = {
        {"more of the same", 13.8f, 10 * kMinute, false},
        {"a spike moves the value axis", 29.0f, 10 * kMinute, false},
        {"a dip below ten narrows the labels", 2.0f, 10 * kMinute, false},
        {"another span", 13.8f, Chart::kAllSpan, false},
        {"the readings stop", 13.8f, 10 * kMinute, true},
    };
    // Turns a scene into one string, so that a single comparison covers everything and a failure
    // prints both sides. It holds the plot's sides, points, texts, the left and right of boxes and
    // the number of runs; colours and the top and bottom of boxes are not compared.
    const auto describe = [](const ChartScene& scene) {
        std::string text = std::to_string(scene.plot.left) + "-" + std::to_string(scene.plot.right);
        for (const wnd::ChartPoint& p : scene.points)
            text += " " + std::to_string(p.x) + "," + std::to_string(p.y);
        for (const ChartScene::Text& t : scene.texts) text += " '" + t.text + "'";
        for (const ChartScene::Box& b : scene.boxes)
            text += " [" + std::to_string(b.rect.left) + "," + std::to_string(b.rect.right) + "]";
        return text + " runs " + std::to_string(scene.runs.size());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource source;
        for (int i = 0; i < 600; ++i) source.Add(kT0 + i * kSecond, {13.8f, 13.7f, 5.0f, 3.3f});
        Chart painted = MakeChart(source, 10 * kMinute, 4);
        // The scene is dropped: the call is there only to give this chart a paint before the new
        // rows arrive.
        Render(painted);
        // The newest row moves from 599 s to 619 s, so with a ten-minute span the rows before 19 s
        // drop out on the left while twenty come in on the right.
        for (int i = 600; i < 620; ++i) source.Add(kT0 + i * kSecond, {c.vin, 13.7f, 5.0f, 3.3f});
        if (c.stopped) source.AddGap(kT0 + 621 * kSecond);
        painted.SetSpanMs(c.spanAfter);
        // Sees the same rows and span but has never painted, so it has no earlier numbers to start
        // from.
        const Chart fresh = MakeChart(source, c.spanAfter, 4);
        EXPECT_EQ(describe(Render(painted)), describe(Render(fresh)));
    }
}

// The newest row is at 5 min 4 s, so the one-minute span starts at 4 min 4 s and the 20 V row at
// kT0 is out. For IGN the newest row has no value, and "last" goes back to the newest one present,
// 5.04.
TEST(ChartSceneTest, LegendShowsTheLastLowestAndHighestOfTheSpan) {
    FakeSource source;
    source.Add(kT0, {20.0f, 1.0f});  // outside the one-minute span: not in the legend
    source.Add(kT0 + 5 * kMinute, {13.81f, 4.97f});
    source.Add(kT0 + 5 * kMinute + 2 * kSecond, {9.02f, 5.04f});
    source.Add(kT0 + 5 * kMinute + 4 * kSecond, {13.70f, kNone});  // IGN missing this time
    const ChartScene scene = Render(MakeChart(source, kMinute));
    // The legend's texts in order: headers, then name, last, min, max of each series.
    std::vector<std::string> legend;
    for (const ChartScene::Text& t : scene.texts) {
        // Legend texts are told from axis labels by position alone: they start at or beyond the
        // plot's right side.
        if (t.rect.left >= scene.plot.right) legend.push_back(t.text);
    }
    const std::vector<std::string> expected = {"last",  "min", "max",  "VIN",  "13.70", "9.02",
                                               "13.81", "IGN", "5.04", "4.97", "5.04"};
    EXPECT_EQ(legend, expected);
}

TEST(ChartSceneTest, AnEmptyHistorySaysSo) {
    FakeSource source;
    const ChartScene scene = Render(MakeChart(source, 10 * kMinute));
    EXPECT_TRUE(HasText(scene, "No readings yet"));
    EXPECT_TRUE(scene.runs.empty());
    EXPECT_TRUE(HasText(scene, "0")) << "a volt axis all the same";
    EXPECT_TRUE(HasText(scene, "V"));
}

// Dips of twenty seconds every two hundred keep the value axis wide, and four series make the
// legend as tall as these tests ever make it.
TEST(ChartSceneTest, TextsStayInsideTheControlAndNeverOverlap) {
    FakeSource source;
    for (int i = 0; i < 600; ++i) {
        const float vin = (i / 20) % 10 == 3 ? 9.02f : 13.8f;
        source.Add(kT0 + i * kSecond, {vin, vin - 0.12f, 5.0f, 3.3f});
    }
    struct Case {
        const char* name;
        int width, height;
        bool legend;
    };
    const Case cases[] = {
        {"the window as it opens", 540, 302, true},
        {"maximised", 1900, 1000, true},
        {"narrow: the legend gives way", 300, 200, false},
        {"tiny", 120, 80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChartScene scene = Render(MakeChart(source, 10 * kMinute, 4), c.width, c.height);
        for (size_t i = 0; i < scene.texts.size(); ++i) {
            const Rect& a = scene.texts[i].rect;
            SCOPED_TRACE(scene.texts[i].text);
            EXPECT_GE(a.left, 0);
            EXPECT_GE(a.top, 0);
            EXPECT_LE(a.right, c.width);
            EXPECT_LE(a.bottom, c.height);
            // Starting at i + 1 visits each pair once and never compares a text with itself.
            for (size_t j = i + 1; j < scene.texts.size(); ++j) {
                const Rect& b = scene.texts[j].rect;
                // Rects are half open, so two labels that merely touch, one's right equal to the
                // other's left, do not overlap.
                const bool overlap =
                    a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
                EXPECT_FALSE(overlap) << "overlaps " << scene.texts[j].text;
            }
        }
        // The "last" header stands for the whole legend: it is expected in the two larger sizes
        // and must be gone in the two smaller ones.
        EXPECT_EQ(HasText(scene, "last"), c.legend);
    }
}

TEST(ChartPaintTest, MemoryChartPaintsOnlyWhenShownAndAskedToOnce) {
    wnd::MemWindowSystem system;
    FakeSource source;
    source.Add(kT0, {13.8f});
    const Chart chart = MakeChart(source, kMinute, 1);
    // Declared after the chart and the source, so it is destroyed before them. The window is
    // handed a pointer to the chart.
    ProbeDialog dlg(IDD_CHART_DIALOG);
    ASSERT_TRUE(dlg.Create());
    auto& w = *static_cast<wnd::MemWindow*>(dlg.GetWindow());
    w.SetChart(IDC_CHART, &chart);
    system.Advance(1000);
    EXPECT_EQ(w.ChartPaints(IDC_CHART), 0) << "a hidden window paints nothing";
    dlg.ShowModeless();
    // Moves the clock by nothing but lets work that is due run, which is when a requested paint
    // takes place.
    system.Advance(0);
    EXPECT_EQ(w.ChartPaints(IDC_CHART), 1);
    // A single reading still forms a run, of one point.
    EXPECT_EQ(RunsOf(*w.PaintedScene(IDC_CHART), 0).size(), 1u);
    system.Advance(60000);
    EXPECT_EQ(w.ChartPaints(IDC_CHART), 1) << "nothing new, nothing painted";
    for (int i = 0; i < 4; ++i) w.InvalidateControl(IDC_CHART);
    system.Advance(0);
    EXPECT_EQ(w.ChartPaints(IDC_CHART), 2) << "four requests, one paint";
    w.MoveControl(IDC_CHART, w.GetControlRect(IDC_CHART));
    system.Advance(0);
    EXPECT_EQ(w.ChartPaints(IDC_CHART), 2) << "moved to where it was: nothing to paint";
    // -1 tells a control that was given no chart from a chart that has not painted yet, which
    // gives 0.
    EXPECT_EQ(w.ChartPaints(IDC_CHART_SPAN), -1);
}

// A window of 540 by 341 is placed with a space of 8. Beside an owner that ends at 580 it starts
// at 588 and ends at 1128. With the owner ending at 1880 it would reach 2428, past 1920, so it
// goes left, to 1400 - 8 - 540 = 852. An owner top of 900 would put the bottom at 1241, so the top
// is pulled up to 1080 - 341 = 739.
TEST(WindowLayoutTest, PlaceBesideTriesRightLeftBelowAbove) {
    const Rect screen{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        Rect owner;
        Rect expected;
    };
    const Case cases[] = {
        {"room on the right", {100, 100, 580, 312}, {588, 100, 1128, 441}},
        {"owner at the right edge: left", {1400, 100, 1880, 312}, {852, 100, 1392, 441}},
        {"top kept on screen", {100, 900, 580, 1112}, {588, 739, 1128, 1080}},
        {"wide owner: below", {0, 100, 1900, 312}, {0, 320, 540, 661}},
        {"no room anywhere: over the owner", {0, 0, 1920, 1080}, {1380, 0, 1920, 341}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rect r = wnd::PlaceBeside(c.owner, 540, 341, screen, 8);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

// The chart beside the tester on screens of every size: the tester moves aside only when the
// chart would cover it otherwise, and on a screen too small for both, Send and Close on the
// tester's right stay in sight.
TEST(WindowLayoutTest, PlaceBesideMovesTheOwnerOnlyWhenItMust) {
    struct Case {
        const char* name;
        Rect screen;
        Rect owner;
        Rect ownerAfter;
        Rect window;
    };
    // The window is 556 by 380 with a space of 8. On the 1366-pixel screen the owner must end at
    // 802 for the window to fit on the right, or start at 564 for the left. From 440 both are 124
    // away and the right wins; from 500 the left costs 64 against 184. Side by side the two need
    // 486 + 8 + 556 = 1050 pixels and stacked 340 + 8 + 380 = 728, so 1000 by 900 allows stacking
    // and 1024 by 720 allows neither.
    const Case cases[] = {
        {"room on the right: the owner stays",
         {0, 0, 1920, 1080},
         {100, 100, 586, 440},
         {100, 100, 586, 440},
         {594, 100, 1150, 480}},
        {"a laptop's screen, owner in the middle: it moves left",
         {0, 0, 1366, 738},
         {440, 199, 926, 539},
         {316, 199, 802, 539},
         {810, 199, 1366, 579}},
        {"owner nearer the right edge: the window goes left",
         {0, 0, 1366, 738},
         {500, 199, 986, 539},
         {564, 199, 1050, 539},
         {0, 199, 556, 579}},
        {"too narrow for both, tall enough: one above the other",
         {0, 0, 1000, 900},
         {257, 280, 743, 620},
         {257, 172, 743, 512},
         {257, 520, 813, 900}},
        {"too small either way: Send and Close stay in sight",
         {0, 0, 1024, 720},
         {269, 190, 755, 530},
         {538, 190, 1024, 530},
         {0, 190, 556, 570}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wnd::BesidePlacement placed =
            wnd::PlaceBesideMovingOwner(c.owner, 556, 380, c.screen, 8);
        const auto same = [](const Rect& a, const Rect& b) {
            return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
        };
        const auto text = [](const Rect& r) {
            return std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                   std::to_string(r.right) + "," + std::to_string(r.bottom);
        };
        EXPECT_TRUE(same(placed.owner, c.ownerAfter)) << text(placed.owner);
        EXPECT_TRUE(same(placed.window, c.window)) << text(placed.window);
        // The owner may be moved but not made narrower.
        EXPECT_EQ(placed.owner.Width(), c.owner.Width());
        EXPECT_EQ(placed.window.left >= c.screen.left && placed.window.right <= c.screen.right &&
                      placed.window.bottom <= c.screen.bottom,
                  true)
            << "on the screen";
        const Rect& w = placed.window;
        const Rect& o = placed.owner;
        // Only the last case needs the allowance of an eighth. The owner starts at 538 and the
        // window ends at 556, an overlap of 18 pixels where 486 / 8 = 60 are allowed.
        EXPECT_TRUE(w.right <= o.left + o.Width() / 8 || w.left >= o.right || w.bottom <= o.top ||
                    w.top >= o.bottom)
            << "the window covers no more than the owner's left edge";
    }
}

}  // namespace
}  // namespace vexlo::test
