/*
 * Turns rows of timed readings into a ChartScene: lists of boxes, lines, points and texts in
 * pixels. Render finds the rows and times to show, lays out the plot from the value ticks and
 * legend, has PlotRows reduce the rows to a few points per pixel column, and then adds grid,
 * labels, lines and legend. The scene's plot, ticks and times must be set before its conversion
 * methods are used, since those read them. Const methods still update remembered state: the row
 * buffer, each series' points, the last paint's numbers and its time, which later paints and the
 * repaint checks rely on.
 */
#include "Chart.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexlo::wnd {

namespace {

constexpr uint32_t kBackgroundRgb = 0xFFFFFF;
constexpr uint32_t kAxisRgb = 0x808080;
constexpr uint32_t kGridRgb = 0xE4E4E4;
constexpr uint32_t kGapRgb = 0xEFEFEF;
constexpr uint32_t kTextRgb = 0x000000;
constexpr uint32_t kMutedTextRgb = 0x606060;

constexpr int kPadPx = 8;
constexpr int kTickPx = 4;
constexpr int kLabelGapPx = 3;
constexpr int kLegendGapPx = 16;
constexpr int kLegendRowGapPx = 4;
constexpr int kLegendColumnGapPx = 10;
constexpr int kSwatchPx = 10;
constexpr int kSwatchGapPx = 6;
constexpr int kSwatchDashGapPx = 2;
// Room between two time labels, and between two value ticks (in text heights).
constexpr int kTimeLabelGapPx = 16;
constexpr double kValueTickSpacing = 2.0;
// Below this the plot gives up the legend's room; below the minimum it draws no data.
constexpr int kMinPlotWidthPx = 120;
constexpr int kMinPlotPx = 8;
// The axis of a chart with nothing to show.
constexpr double kEmptyLow = 0;
constexpr double kEmptyHigh = 15;
constexpr int kLegendDecimals = 2;
constexpr const char* kNoValue = "-";
constexpr const char* kValueUnit = "V";
constexpr const char* kLegendHeaders[] = {"last", "min", "max"};
constexpr const char* kWidestTimeLabel = "00:00:00";

// The lowest and highest value of one series within one pixel column, in the order they came.
struct Column {
    int x = -1;
    float min = 0, max = 0;
    bool minCameFirst = true;
    bool open = false;

    void Start(int column, float v) {
        x = column;
        min = max = v;
        minCameFirst = true;
        open = true;
    }
    // For 3, 5, 2 in one column, 5 becomes the maximum and then 2 the minimum, so the column is
    // drawn from 5 to 2, the way the readings went. A value equal to an extreme changes nothing.
    void Add(float v) {
        if (v < min) {
            min = v;
            minCameFirst = false;  // the newest extreme is the minimum: the maximum came first
        } else if (v > max) {
            max = v;
            minCameFirst = true;
        }
    }
};

Rect TextRect(int left, int top, const std::string& text, const ChartTextMetrics& metrics) {
    return Rect{left, top, left + metrics.TextWidth(text), top + metrics.TextHeight()};
}

}  // namespace

// Clearing the vectors keeps their capacity, so a scene used for paint after paint need not
// allocate its lists anew.
void ChartScene::Clear() {
    plot = Rect{};
    valueTicks = ValueTicks{};
    timeFromMs = timeToMs = 0;
    boxes.clear();
    lines.clear();
    points.clear();
    runs.clear();
    texts.clear();
}

// The last tick lies on the plot's top row and the first on its bottom row, which is bottom - 1.
// With ticks from 0 to 15, top 20 and height 101, the value 7.5 lands on 20 + 50 = 70. Values
// beyond the ticks are not clamped. An empty span returns the bottom row rather than dividing by
// zero.
int ChartScene::YOfValue(double value) const {
    const double span = valueTicks.Last() - valueTicks.first;
    if (span <= 0) return plot.bottom - 1;
    return plot.top +
           static_cast<int>(std::lround((valueTicks.Last() - value) / span * (plot.Height() - 1)));
}

// Times before timeFromMs give a column left of the plot; callers that need a column inside it
// clamp the time first, as the gap boxes do.
int ChartScene::XOfTime(int64_t timeMs) const {
    const int64_t span = timeToMs - timeFromMs;
    if (span <= 0) return plot.right - 1;
    const double fraction = static_cast<double>(timeMs - timeFromMs) / static_cast<double>(span);
    // Rounded half away from zero, as lround does, without its call: this runs for every row
    // of a long history.
    const double offset = fraction * (plot.Width() - 1);
    const int column =
        offset >= 0 ? static_cast<int>(offset + 0.5) : -static_cast<int>(0.5 - offset);
    return plot.left + column;
}

// The inverse of YOfValue, exact to a pixel row: with ticks from 0 to 15, top 20 and height 101,
// row 70 gives back 7.5. A plot one row high or less has no scale to divide by and gives the first
// tick.
double ChartScene::ValueAtY(int y) const {
    if (plot.Height() <= 1) return valueTicks.first;
    return valueTicks.Last() - static_cast<double>(y - plot.top) / (plot.Height() - 1) *
                                   (valueTicks.Last() - valueTicks.first);
}

int64_t ChartScene::TimeAtX(int x) const {
    if (plot.Width() <= 1) return timeToMs;
    return timeFromMs + static_cast<int64_t>(
                            std::llround(static_cast<double>(x - plot.left) / (plot.Width() - 1) *
                                         static_cast<double>(timeToMs - timeFromMs)));
}

void Chart::SetSeries(std::vector<ChartSeries> series) {
    // The per-series arrays in Render and PlotRows have kMaxChartSeries entries and are indexed by
    // series, so a longer list would run past them. The surplus at the end is dropped.
    if (series.size() > kMaxChartSeries) series.resize(kMaxChartSeries);
    m_series = std::move(series);
}

// The rows shown are begin up to but not including end, while fromMs and toMs are both drawn, at
// the plot's first and last column. With no rows the defaults stay, and any tells Render to leave
// out the time ticks.
struct Chart::Range {
    bool any = false;      // there is at least one row
    bool stopped = false;  // the newest row is a gap: the readings have stopped
    bool byClock = false;  // the axis ends at the clock's time
    size_t begin = 0;      // first row shown
    size_t end = 0;
    int64_t fromMs = 0, toMs = 0;
};

// Binary search, so rows must be in ascending time order. Rows before low are known to be earlier
// than timeMs, and rows from high on are known not to be. Among equal times the first is found; if
// every row is earlier, the result is the row count.
size_t Chart::FirstRowAtOrAfter(int64_t timeMs) const {
    size_t low = 0, high = m_source->RowCount();
    ChartRow row;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        m_source->GetRow(middle, &row);
        if (row.timeMs < timeMs) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

Chart::Range Chart::FindRange() const {
    Range range;
    const size_t count = m_source ? m_source->RowCount() : 0;
    if (count == 0) return range;
    ChartRow row;
    m_source->GetRow(count - 1, &row);
    range.any = true;
    range.end = count;
    range.toMs = row.timeMs;
    range.stopped = row.gap;
    if (range.stopped && m_clock) {
        // The maximum keeps the newest row on the axis even if the clock reads earlier than that
        // row's time.
        range.toMs = std::max(range.toMs, m_clock());
        range.byClock = true;
    }
    if (m_spanMs > 0) {
        range.fromMs = range.toMs - m_spanMs;
    } else {
        m_source->GetRow(0, &row);
        range.fromMs = row.timeMs;
    }
    // A single row would otherwise start and end the axis at the same time. The first row is
    // looked up after this step, because an earlier start can bring more rows into view.
    range.fromMs = std::min(range.fromMs, range.toMs - kMinShownMs);
    range.begin = m_spanMs > 0 ? FirstRowAtOrAfter(range.fromMs) : 0;
    return range;
}

namespace {

// Cuts a polyline into dashes: each a run of its own, from where a dash begins along the line
// to where it ends, through the corners between.
void AddDashes(size_t series, uint32_t rgb, const ChartPoint* points, size_t count,
               ChartScene& scene) {
    // Lengths count along the longer of a segment's two axes, so a slanted dash looks longer than
    // a level one. Were a dash 6 pixels and a space 4, a level line of 18 would give dashes at 0
    // to 6 and 10 to 16, with 2 pixels of space left for the next segment. The caller must pass at
    // least one point.
    bool drawing = true;
    int left = kChartDashOnPx;  // pixels to the end of this dash, or of this space
    size_t dashFirst = scene.points.size();
    scene.points.push_back(points[0]);
    const auto endDash = [&] {
        scene.runs.push_back({series, rgb, dashFirst, scene.points.size() - dashFirst});
    };
    for (size_t i = 1; i < count; ++i) {
        const ChartPoint a = points[i - 1], b = points[i];
        const int length = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
        int at = 0;
        // After this loop left is greater than what remains of the segment, so it stays above
        // zero. A segment of length zero therefore does not enter the loop, where it would be a
        // divisor.
        while (length - at >= left) {
            at += left;
            const ChartPoint p{
                a.x + static_cast<int>(std::lround(double(b.x - a.x) * at / length)),
                a.y + static_cast<int>(std::lround(double(b.y - a.y) * at / length))};
            if (drawing) {
                if (scene.points.back() != p) scene.points.push_back(p);
                endDash();
            } else {
                dashFirst = scene.points.size();
                scene.points.push_back(p);
            }
            drawing = !drawing;
            left = drawing ? kChartDashOnPx : kChartDashOffPx;
        }
        // What is left of the dash or space carries over the corner, so the pattern does not
        // restart at each point.
        left -= length - at;
        // A dash that began exactly at this corner already has the point.
        if (drawing && scene.points.back() != b) scene.points.push_back(b);
    }
    if (drawing) endDash();
}

}  // namespace

// Reads rows in blocks of kRowBlock, the last one shorter, to spare a source call for each row.
// The blocks share m_rowBlock, so visit must not call ForEachRow itself and must copy what it
// needs: the next block overwrites the row. An empty range does not touch the source, which may
// then be null.
template <typename Visit>
void Chart::ForEachRow(size_t begin, size_t end, Visit&& visit) const {
    m_rowBlock.resize(kRowBlock);
    for (size_t first = begin; first < end; first += kRowBlock) {
        const size_t count = std::min(kRowBlock, end - first);
        m_source->GetRows(first, count, m_rowBlock.data());
        for (size_t i = 0; i < count; ++i) visit(m_rowBlock[i]);
    }
}

// Tells whether a chart whose axis ends at the clock has fallen behind by a pixel column. With
// 60000 ms over 601 columns that is 100 ms. The lower bound of 1 matters when a column covers less
// than a millisecond and the division gave 0; an unmoved clock would then count as movement.
bool Chart::ClockMovesAxis() const {
    return m_renderedByClock && m_clock &&
           m_clock() - m_renderedToMs >= std::max<int64_t>(m_renderedMsPerColumn, 1);
}

// Fills m_seriesPoints and m_seriesRuns, adds the gap boxes to the scene and returns each series'
// numbers in seen. It resets all of these but the boxes, so Render can call it again after cutting
// the boxes back. The numbers depend on the rows and the range, not on the layout.
void Chart::PlotRows(const Range& range, ChartScene& scene, SeriesStats* seen) const {
    const size_t seriesCount = m_series.size();
    const Rect& plot = scene.plot;
    for (size_t s = 0; s < kMaxChartSeries; ++s) seen[s] = SeriesStats{};
    Column columns[kMaxChartSeries];
    struct LeadIn {
        bool valid = false;
        int64_t timeMs = 0;
        float value = 0;
    } leadIns[kMaxChartSeries];
    for (size_t s = 0; s < seriesCount; ++s) {
        m_seriesPoints[s].clear();
        m_seriesRuns[s].clear();
    }
    size_t runStart[kMaxChartSeries] = {};
    // Writes out a finished column: its two extremes in the order they came, or one point if both
    // fall on the same pixel row.
    const auto flush = [&](size_t s) {
        Column& c = columns[s];
        if (!c.open) return;
        const float firstValue = c.minCameFirst ? c.min : c.max;
        const float secondValue = c.minCameFirst ? c.max : c.min;
        const int y1 = scene.YOfValue(firstValue);
        const int y2 = scene.YOfValue(secondValue);
        m_seriesPoints[s].push_back({c.x, y1});
        if (y2 != y1) m_seriesPoints[s].push_back({c.x, y2});
        c.open = false;
    };
    // Closes the line of one series. The open column must be flushed first or its points would
    // fall into the next run. Runs are kept as index and count because the point vector may still
    // move as it grows. Several gap rows in succession add no empty runs.
    const auto endRun = [&](size_t s) {
        flush(s);
        const size_t end = m_seriesPoints[s].size();
        if (end > runStart[s]) m_seriesRuns[s].push_back({runStart[s], end - runStart[s]});
        runStart[s] = end;
    };
    // Trims the gap to the shown times. The right edge of a Rect is exclusive, hence x2 + 1: a gap
    // that begins and ends in one column still gets a box one pixel wide.
    const auto addGapBox = [&](int64_t fromMs, int64_t toMs) {
        const int x1 = scene.XOfTime(std::max(fromMs, range.fromMs));
        const int x2 = scene.XOfTime(std::min(toMs, range.toMs));
        if (x2 >= x1) scene.boxes.push_back({Rect{x1, plot.top, x2 + 1, plot.bottom}, kGapRgb});
    };
    bool inGap = false;
    bool seenData = false;
    int64_t lastDataMs = 0;
    int64_t gapFromMs = 0;
    // Starts one row early when there is one, so that a line or a gap that began before the left
    // edge is carried into the plot.
    ForEachRow(range.begin > 0 ? range.begin - 1 : 0, range.end, [&](const ChartRow& row) {
        if (row.gap) {
            for (size_t s = 0; s < seriesCount; ++s) {
                endRun(s);
                leadIns[s].valid = false;
            }
            // The gap is shaded from the last reading before it, or from its own first row if
            // there was none. Further gap rows leave that start alone.
            if (!inGap) gapFromMs = seenData ? lastDataMs : row.timeMs;
            inGap = true;
            return;
        }
        if (inGap) {
            addGapBox(gapFromMs, row.timeMs);
            inGap = false;
        }
        const int x = scene.XOfTime(row.timeMs);
        for (size_t s = 0; s < seriesCount; ++s) {
            const float v = row.values[s];
            // A missing value in one series does not break its line: the points on either side
            // stay in the same run and are joined. A gap row is what ends a run.
            if (!std::isfinite(v)) continue;
            if (row.timeMs < range.fromMs) {
                leadIns[s] = {true, row.timeMs, v};  // the line comes in from the left edge
                continue;
            }
            seen[s].min = std::min(seen[s].min, v);
            seen[s].max = std::max(seen[s].max, v);
            seen[s].last = v;
            // Starts the line on the left edge, at the value interpolated between the last reading
            // before it and this one. With the edge at 1000 ms, 10 read at 600 and 20 at 1600, f
            // is 0.4 and the line enters at 14. The time check keeps the divisor above zero.
            if (leadIns[s].valid && m_seriesPoints[s].size() == runStart[s] &&
                row.timeMs > leadIns[s].timeMs) {
                const double f = static_cast<double>(range.fromMs - leadIns[s].timeMs) /
                                 static_cast<double>(row.timeMs - leadIns[s].timeMs);
                const double edgeValue = leadIns[s].value + (v - leadIns[s].value) * f;
                m_seriesPoints[s].push_back({plot.left, scene.YOfValue(edgeValue)});
            }
            leadIns[s].valid = false;
            // Readings in the same pixel column are merged; the first one in a new column writes
            // out the previous column.
            if (columns[s].open && columns[s].x == x) {
                columns[s].Add(v);
            } else {
                flush(s);
                columns[s].Start(x, v);
            }
        }
        seenData = true;
        lastDataMs = row.timeMs;
    });
    // A gap with no reading after it reaches the right edge, which is the clock's time when
    // readings have stopped and a clock is set.
    if (inGap) addGapBox(gapFromMs, range.toMs);
    for (size_t s = 0; s < seriesCount; ++s) endRun(s);
}

// The time one pixel column covers, capped at kMaxPaintDelayMs. Without a clock or a completed
// paint there is nothing to wait for.
int64_t Chart::PaintDelayMs() const {
    if (!m_clock || !m_rendered) return 0;
    return std::min(m_renderedMsPerColumn, kMaxPaintDelayMs);
}

bool Chart::NewReadingsDue() const {
    // Readings coming back after a stop are shown at once, and with them the legend's last.
    return !m_clock || !m_rendered || m_renderedStopped ||
           m_clock() - m_renderedAtMs >= PaintDelayMs();
}

void Chart::Render(int width, int height, const ChartTextMetrics& metrics,
                   ChartScene& scene) const {
    scene.Clear();
    m_renderedByClock = false;
    // Set back to true only once the plot is complete, so a Render that returns early leaves
    // NewReadingsDue answering true.
    m_rendered = false;
    scene.boxes.push_back({Rect{0, 0, width, height}, kBackgroundRgb});
    const size_t seriesCount = m_series.size();
    const int textHeight = metrics.TextHeight();
    const Range range = FindRange();

    // Each series' last value and its lowest and highest in the span. Readings that have
    // stopped have no last value: the legend must not pass them off as live.
    const auto stopLast = [&](SeriesStats* stats) {
        if (!range.stopped) return;
        for (size_t s = 0; s < kMaxChartSeries; ++s)
            stats[s].last = std::numeric_limits<float>::quiet_NaN();
    };
    // The layout depends on the numbers: the value axis holds them, and the widths of its
    // labels and of the legend's numbers set the plot's left and right edges. A paint of a long
    // history reads its rows once only: it lays the plot out with the numbers of the last
    // paint, gathers the new ones as it plots, and plots again only in the rare case that they
    // move an edge or a tick. With no last paint to go by, they are read first.
    SeriesStats stats[kMaxChartSeries];
    // The remembered numbers are used if the series count matches. If they are out of date, even
    // for other series, the second layout below corrects the result at the cost of another plot.
    const bool guessed = m_statsGuessValid && m_statsGuessCount == seriesCount;
    if (guessed) {
        std::copy(std::begin(m_statsGuess), std::end(m_statsGuess), std::begin(stats));
    } else {
        ForEachRow(range.begin, range.end, [&](const ChartRow& row) {
            if (row.gap) return;
            for (size_t s = 0; s < seriesCount; ++s) {
                const float v = row.values[s];
                if (!std::isfinite(v)) continue;
                stats[s].min = std::min(stats[s].min, v);
                stats[s].max = std::max(stats[s].max, v);
                stats[s].last = v;
            }
        });
        stopLast(stats);
    }

    Rect& plot = scene.plot;
    std::string legendTexts[kMaxChartSeries][3];
    int nameWidth = 0;
    int numberWidth = 0;
    bool anyValue = false;
    bool showLegend = false;
    const auto layOut = [&](const SeriesStats* numbers) {
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (size_t s = 0; s < seriesCount; ++s) {
            if (!numbers[s].Any()) continue;
            low = std::min(low, static_cast<double>(numbers[s].min));
            high = std::max(high, static_cast<double>(numbers[s].max));
        }
        // With no finite value low stays at infinity and high at minus infinity, so this test is
        // false and the empty axis is used.
        anyValue = low <= high;
        if (!anyValue) {
            low = kEmptyLow;
            high = kEmptyHigh;
        }
        // The legend: a header and one row a series, its numbers right-aligned in three
        // columns.
        nameWidth = 0;
        numberWidth = 0;
        for (const char* header : kLegendHeaders)
            numberWidth = std::max(numberWidth, metrics.TextWidth(header));
        for (size_t s = 0; s < seriesCount; ++s) {
            nameWidth = std::max(nameWidth, metrics.TextWidth(m_series[s].name));
            const float values[3] = {numbers[s].last, numbers[s].min, numbers[s].max};
            for (int c = 0; c < 3; ++c) {
                legendTexts[s][c] = std::isfinite(values[c])
                                        ? FormatTickValue(values[c], kLegendDecimals)
                                        : kNoValue;
                numberWidth = std::max(numberWidth, metrics.TextWidth(legendTexts[s][c]));
            }
        }
        const int legendWidth =
            kSwatchPx + kSwatchGapPx + nameWidth + 3 * (kLegendColumnGapPx + numberWidth);

        // The plot's height, and with it the value ticks, whose labels then fix its left edge.
        plot.top = kPadPx + textHeight + textHeight / 2 + kLabelGapPx;
        plot.bottom = height - kPadPx - textHeight - kTickPx - kLabelGapPx;
        // As many intervals as fit at their spacing; one tick more than intervals.
        const int maxValueTicks =
            static_cast<int>(std::max(0, plot.Height()) / (kValueTickSpacing * textHeight)) + 1;
        scene.valueTicks = MakeValueTicks(low, high, maxValueTicks);
        const ValueTicks& ticks = scene.valueTicks;
        int valueLabelWidth = metrics.TextWidth(kValueUnit);
        for (int k = 0; k < ticks.count; ++k) {
            valueLabelWidth = std::max(
                valueLabelWidth,
                metrics.TextWidth(FormatTickValue(ticks.first + k * ticks.step, ticks.decimals)));
        }
        plot.left = kPadPx + valueLabelWidth + kLabelGapPx + kTickPx;
        plot.right = width - kPadPx - legendWidth - kLegendGapPx;
        // The width is first measured with the legend in place; if too little remains, the plot
        // takes over the legend's room.
        showLegend = plot.Width() >= kMinPlotWidthPx;
        if (!showLegend) plot.right = width - kPadPx;
    };
    layOut(stats);
    if (plot.Width() < kMinPlotPx || plot.Height() < kMinPlotPx) {
        // The numbers may be old ones and no rows were plotted to refresh them, so the next paint
        // reads the rows first.
        m_statsGuessValid = false;
        return;  // too small to show anything but the background
    }
    // PlotRows places every row through XOfTime, which needs these times.
    scene.timeFromMs = range.fromMs;
    scene.timeToMs = range.toMs;

    // The lines, at most two points a series in each pixel column, broken at gaps; the numbers
    // of the rows in the span on the way.
    SeriesStats seen[kMaxChartSeries];
    const size_t boxesBefore = scene.boxes.size();
    PlotRows(range, scene, seen);
    stopLast(seen);
    if (guessed) {
        // Copies, because layOut writes the new layout into the same scene. It also refreshes the
        // legend texts and anyValue, which are needed whether or not the plot has moved.
        const Rect plotted = plot;
        const ValueTicks plottedTicks = scene.valueTicks;
        layOut(seen);
        const ValueTicks& ticks = scene.valueTicks;
        const bool moved = plot.left != plotted.left || plot.right != plotted.right ||
                           ticks.first != plottedTicks.first || ticks.step != plottedTicks.step ||
                           ticks.count != plottedTicks.count;
        // Wider labels can squeeze the plot below the minimum. Its height needs no second check,
        // since it depends on the control and the text height alone. Cutting the boxes back leaves
        // just the background.
        if (plot.Width() < kMinPlotPx) {
            m_statsGuessValid = false;
            scene.boxes.resize(boxesBefore);
            return;
        }
        if (moved) {
            // The gap boxes of the first plot were placed with the old edges and would otherwise
            // remain beside the new ones.
            scene.boxes.resize(boxesBefore);
            PlotRows(range, scene, seen);
            stopLast(seen);
        }
    }
    std::copy(std::begin(seen), std::end(seen), std::begin(m_statsGuess));
    m_statsGuessCount = seriesCount;
    m_statsGuessValid = true;
    m_renderedByClock = range.byClock;
    m_renderedToMs = range.toMs;
    // The clock checks compare elapsed time with this. A plot spans one interval fewer than it has
    // columns, and the lower bound keeps the divisor from being zero.
    m_renderedMsPerColumn = (range.toMs - range.fromMs) / std::max(1, plot.Width() - 1);
    m_renderedAtMs = m_clock ? m_clock() : 0;
    m_renderedStopped = range.stopped;
    m_rendered = true;
    const ValueTicks& valueTicks = scene.valueTicks;

    // Grid, axes and their labels.
    for (int k = 0; k < valueTicks.count; ++k) {
        const double value = valueTicks.first + k * valueTicks.step;
        const int y = scene.YOfValue(value);
        scene.lines.push_back({{plot.left, y}, {plot.right - 1, y}, kGridRgb});
        // The tick mark stops at plot.left - 2, because the axis line itself takes the column
        // plot.left - 1.
        scene.lines.push_back({{plot.left - kTickPx - 1, y}, {plot.left - 2, y}, kAxisRgb});
        const std::string label = FormatTickValue(value, valueTicks.decimals);
        const int labelWidth = metrics.TextWidth(label);
        scene.texts.push_back({TextRect(plot.left - kTickPx - kLabelGapPx - labelWidth,
                                        y - textHeight / 2, label, metrics),
                               label, kTextRgb});
    }
    const int unitWidth = metrics.TextWidth(kValueUnit);
    scene.texts.push_back(
        {TextRect(plot.left - kTickPx - kLabelGapPx - unitWidth, kPadPx, kValueUnit, metrics),
         kValueUnit, kMutedTextRgb});
    if (range.any) {
        // With a plot 400 wide and a widest label of 48, each label needs 64 pixels with its gap,
        // so 400 / 64 + 1 = 7 ticks at most are asked for. One local time offset, taken at the
        // right end, serves the whole axis.
        const int maxTimeTicks =
            plot.Width() / (metrics.TextWidth(kWidestTimeLabel) + kTimeLabelGapPx) + 1;
        const TimeTicks timeTicks =
            MakeTimeTicks(range.fromMs, range.toMs, maxTimeTicks, LocalUtcOffsetMs(range.toMs));
        // The lowest int lets the first label pass the neighbour check; adding the gap to it does
        // not overflow.
        int lastLabelRight = std::numeric_limits<int>::min();
        for (int k = 0; k < timeTicks.count; ++k) {
            const int64_t t = timeTicks.first + k * timeTicks.stepMs;
            const int x = scene.XOfTime(t);
            scene.lines.push_back({{x, plot.top}, {x, plot.bottom - 1}, kGridRgb});
            scene.lines.push_back({{x, plot.bottom + 1}, {x, plot.bottom + kTickPx}, kAxisRgb});
            const std::string label = FormatTickTime(t, timeTicks);
            const int labelWidth = metrics.TextWidth(label);
            const int left = x - labelWidth / 2;
            // A label that would run off the control or into its neighbour is left out; the
            // tick and its grid line stay.
            if (left < 0 || left + labelWidth > width || left < lastLabelRight + kLabelGapPx)
                continue;
            scene.texts.push_back(
                {TextRect(left, plot.bottom + kTickPx + kLabelGapPx, label, metrics), label,
                 kTextRgb});
            lastLabelRight = left + labelWidth;
        }
    }
    scene.lines.push_back({{plot.left - 1, plot.top}, {plot.left - 1, plot.bottom}, kAxisRgb});
    scene.lines.push_back({{plot.left - 1, plot.bottom}, {plot.right - 1, plot.bottom}, kAxisRgb});

    for (size_t s = 0; s < seriesCount; ++s) {
        for (const auto& [first, count] : m_seriesRuns[s]) {
            const ChartPoint* points = m_seriesPoints[s].data() + first;
            // A run of one point has no length to cut into dashes and is copied whole like a solid
            // line.
            if (m_series[s].dashed && count > 1) {
                AddDashes(s, m_series[s].rgb, points, count, scene);
                continue;
            }
            // The start index is taken before the points are appended, and it counts in the
            // scene's shared point list, not in the series' own.
            scene.runs.push_back({s, m_series[s].rgb, scene.points.size(), count});
            scene.points.insert(scene.points.end(), points, points + count);
        }
    }
    // Shown when no series has a finite value in the span, even if there are rows.
    if (!anyValue && !m_emptyText.empty()) {
        const int textWidth = metrics.TextWidth(m_emptyText);
        scene.texts.push_back(
            {TextRect(plot.left + (plot.Width() - textWidth) / 2,
                      plot.top + (plot.Height() - textHeight) / 2, m_emptyText, metrics),
             m_emptyText, kMutedTextRgb});
    }

    if (!showLegend) return;
    const int rowHeight = textHeight + kLegendRowGapPx;
    const int legendLeft = plot.right + kLegendGapPx;
    const int numbersLeft = legendLeft + kSwatchPx + kSwatchGapPx + nameWidth;
    for (int c = 0; c < 3; ++c) {
        const std::string header = kLegendHeaders[c];
        // The right edge of number column c. With numbersLeft at 500 and numbers 30 wide, the
        // edges are 540, 580 and 620. Headers and values use the same formula and so line up.
        const int right = numbersLeft + (c + 1) * (kLegendColumnGapPx + numberWidth);
        scene.texts.push_back(
            {TextRect(right - metrics.TextWidth(header), plot.top, header, metrics), header,
             kMutedTextRgb});
    }
    for (size_t s = 0; s < seriesCount; ++s) {
        // Row 0 holds the headers, so series s goes into row s + 1.
        const int top = plot.top + static_cast<int>(s + 1) * rowHeight;
        const int swatchTop = top + (textHeight - kSwatchPx) / 2;
        const Rect swatch{legendLeft, swatchTop, legendLeft + kSwatchPx, swatchTop + kSwatchPx};
        // Each dash is (10 - 2) / 2 = 4 pixels wide, so the two boxes cover 0 to 4 and 6 to 10 of
        // the swatch.
        if (m_series[s].dashed) {
            // Two dashes with a gap between them, as the line is drawn.
            const int dash = (kSwatchPx - kSwatchDashGapPx) / 2;
            scene.boxes.push_back({Rect{swatch.left, swatch.top, swatch.left + dash, swatch.bottom},
                                   m_series[s].rgb});
            scene.boxes.push_back(
                {Rect{swatch.right - dash, swatch.top, swatch.right, swatch.bottom},
                 m_series[s].rgb});
        } else {
            scene.boxes.push_back({swatch, m_series[s].rgb});
        }
        scene.texts.push_back(
            {TextRect(legendLeft + kSwatchPx + kSwatchGapPx, top, m_series[s].name, metrics),
             m_series[s].name, kTextRgb});
        for (int c = 0; c < 3; ++c) {
            const std::string& text = legendTexts[s][c];
            const int right = numbersLeft + (c + 1) * (kLegendColumnGapPx + numberWidth);
            scene.texts.push_back(
                {TextRect(right - metrics.TextWidth(text), top, text, metrics), text, kTextRgb});
        }
    }
}

}  // namespace vexlo::wnd
