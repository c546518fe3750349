// The chart control of the window layer: readings against clock time, one line per series, a
// legend with the last, lowest and highest value of each, and gaps where the readings stopped.
// Everything is worked out here, down to the pixel: Chart::Render turns the data into a
// ChartScene, a list of boxes, lines, polylines and texts, which a backend only draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ChartAxis.h"
#include "Window.h"

namespace vexlo::wnd {

constexpr size_t kMaxChartSeries = 8;

// One row of the data: a moment and a value of each series (NaN: none at that moment), or a
// gap mark, where the readings stopped and no line may be drawn across.
struct ChartRow {
    int64_t timeMs = 0;  // milliseconds since 1970, UTC
    bool gap = false;
    float values[kMaxChartSeries] = {};
};

// What a chart plots; the application's history of readings implements it.
class ChartSource {
public:
    virtual ~ChartSource() = default;
    // Rows oldest first; their times never go backwards.
    virtual size_t RowCount() const = 0;
    virtual void GetRow(size_t index, ChartRow* row) const = 0;
    // Rows first to first + count - 1 into rows[0..count): what a paint reads of a long
    // history, a block at a time. The default asks GetRow for each.
    virtual void GetRows(size_t first, size_t count, ChartRow* rows) const {
        for (size_t i = 0; i < count; ++i) GetRow(first + i, rows + i);
    }
};

struct ChartSeries {
    std::string name;  // legend text, Windows-1252
    uint32_t rgb;      // 0xRRGGBB
    // Drawn in dashes, so that the series drawn before it shows through where the two are
    // equal (VIN under IGN while the ignition is on).
    bool dashed = false;
};

// The dashes of a dashed series: so many pixels drawn, so many left out, along the line
// (a pixel a step across or down, whichever is more, as a one-pixel line covers them).
constexpr int kChartDashOnPx = 6;
constexpr int kChartDashOffPx = 4;

// The size of texts in the backend's font, so that the layout leaves each label its room.
class ChartTextMetrics {
public:
    virtual ~ChartTextMetrics() = default;
    virtual int TextWidth(std::string_view text) const = 0;
    virtual int TextHeight() const = 0;
};

struct ChartPoint {
    int x = 0, y = 0;
    bool operator==(const ChartPoint&) const = default;
};

// What to draw, in the control's client pixels, in this order: boxes (filled), lines (one pixel
// wide), the series' polylines (two pixels wide, clipped to the plot; a run of one point is a
// dot; a dashed series comes as one run a dash) and texts (left and top at the rectangle's
// corner, which the text exactly fills).
struct ChartScene {
    struct Box {
        Rect rect;
        uint32_t rgb;
    };
    struct Line {
        ChartPoint from, to;
        uint32_t rgb;
    };
    // One unbroken stretch of a series: points[first] to points[first + count - 1].
    struct Run {
        size_t series;
        uint32_t rgb;
        size_t first;
        size_t count;
    };
    struct Text {
        Rect rect;
        std::string text;
        uint32_t rgb;
    };

    Rect plot;               // where the data goes; the axes run along its left and bottom
    ValueTicks valueTicks;   // the value axis: valueTicks.first at the bottom, .Last() at the top
    int64_t timeFromMs = 0;  // the time axis: at plot.left
    int64_t timeToMs = 0;    // at the last pixel column of the plot
    std::vector<Box> boxes;
    std::vector<Line> lines;
    std::vector<ChartPoint> points;
    std::vector<Run> runs;
    std::vector<Text> texts;

    // Empties every list; the lists keep their memory for the next rendering.
    void Clear();
    // Where a value and a time land, and back (for tests and for whoever reads the pixels).
    int YOfValue(double value) const;
    int XOfTime(int64_t timeMs) const;
    double ValueAtY(int y) const;
    int64_t TimeAtX(int x) const;
};

class Chart {
public:
    static constexpr int64_t kAllSpan = 0;
    // The shortest stretch of time the axis shows, so that a young history is not stretched.
    static constexpr int64_t kMinShownMs = 60 * 1000;

    void SetSource(const ChartSource* source) { m_source = source; }
    void SetSeries(std::vector<ChartSeries> series);
    const std::vector<ChartSeries>& Series() const { return m_series; }
    // How much time the chart shows, ending at the newest row; kAllSpan: the whole history.
    void SetSpanMs(int64_t spanMs) { m_spanMs = spanMs; }
    int64_t SpanMs() const { return m_spanMs; }
    // The text shown while there is nothing to plot.
    void SetEmptyText(std::string text) { m_emptyText = std::move(text); }
    // The clock (milliseconds since 1970, UTC) that the time axis follows once the readings
    // have stopped, that is while the newest row is a gap: the axis then runs on to the clock's
    // time, the stretch since the readings stopped is shaded up to it, and the legend's last
    // values are blank, there being none. Without a clock the axis ends at the newest row.
    void SetClock(std::function<int64_t()> nowMs) { m_clock = std::move(nowMs); }
    // True when the last rendering followed the clock and the clock has since moved on by a
    // pixel column or more: painting again would move the axis.
    bool ClockMovesAxis() const;
    // How long new readings may wait to be painted, counted from the last rendering (by the
    // clock): as long as a pixel column lasts, up to kMaxPaintDelayMs. A long span shows
    // hundreds of polls in a column, and painting it reads all of them: a paint for each
    // poll would cost more than the rest of the program. 0 without a clock or a rendering.
    static constexpr int64_t kMaxPaintDelayMs = 30 * 1000;
    int64_t PaintDelayMs() const;
    // True when new readings that came since the last rendering are due to be painted: at
    // once after a rendering of readings that had stopped.
    bool NewReadingsDue() const;

    // Lays the chart out in a control of width x height pixels and fills the scene. Reads the
    // rows in the span shown (and the one before it) once to scale the axis and once to plot;
    // each series gets at most two points a pixel column (its lowest and highest there, in the
    // order they came), so the drawing never grows with the length of the history.
    void Render(int width, int height, const ChartTextMetrics& metrics, ChartScene& scene) const;

private:
    struct Range;  // the rows and times shown
    // A series' last, lowest and highest value in the span.
    struct SeriesStats {
        float last = std::numeric_limits<float>::quiet_NaN();
        float min = std::numeric_limits<float>::infinity();
        float max = -std::numeric_limits<float>::infinity();
        bool Any() const { return min <= max; }
    };
    Range FindRange() const;
    // Plots the rows of the range into the scene as laid out (points and gap boxes), and
    // gathers each series' numbers on the way.
    void PlotRows(const Range& range, ChartScene& scene, SeriesStats* seen) const;
    size_t FirstRowAtOrAfter(int64_t timeMs) const;

    const ChartSource* m_source = nullptr;
    std::function<int64_t()> m_clock;
    std::vector<ChartSeries> m_series;
    int64_t m_spanMs = kAllSpan;
    std::string m_emptyText = "No readings yet";
    // Scratch for Render, kept between renderings so that painting allocates nothing once warm.
    mutable std::vector<ChartPoint> m_seriesPoints[kMaxChartSeries];
    mutable std::vector<std::pair<size_t, size_t>> m_seriesRuns[kMaxChartSeries];
    // Rows read a block at a time.
    static constexpr size_t kRowBlock = 256;
    mutable std::vector<ChartRow> m_rowBlock;
    // Calls visit(row) for rows begin to end - 1, in order.
    template <typename Visit>
    void ForEachRow(size_t begin, size_t end, Visit&& visit) const;
    // The numbers of the last rendering: the next one lays out with them (see Render).
    mutable bool m_statsGuessValid = false;
    mutable size_t m_statsGuessCount = 0;
    mutable SeriesStats m_statsGuess[kMaxChartSeries];
    // What the last rendering showed, for ClockMovesAxis.
    mutable bool m_renderedByClock = false;
    mutable int64_t m_renderedToMs = 0;
    mutable int64_t m_renderedMsPerColumn = 0;
    mutable int64_t m_renderedAtMs = 0;  // the clock's time of the last rendering
    mutable bool m_rendered = false;
    mutable bool m_renderedStopped = false;
};

}  // namespace vexlo::wnd
