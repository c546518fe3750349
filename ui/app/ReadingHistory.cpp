#include "ReadingHistory.h"

#include "LocalTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "ValueConversion.h"

namespace vexlo {

namespace {

constexpr float kMissing = std::numeric_limits<float>::quiet_NaN();
constexpr const char* kCsvHeader = "time,vin,ign,rail_5v,rail_3v3\n";
// A CSV line: the time (29 characters), four readings of up to six, separators, newline.
constexpr size_t kCsvLineLength = 29 + 4 * 7 + 1;

}  // namespace

ReadingHistory::ReadingHistory(size_t capacity)
    : m_capacity(std::max<size_t>(capacity, 1)),
      m_rows(std::make_unique_for_overwrite<Row[]>(m_capacity)) {}

bool ReadingHistory::IsGap(const Row& row) {
    return std::all_of(std::begin(row.volts), std::end(row.volts),
                       [](float v) { return std::isnan(v); });
}

bool ReadingHistory::IsComplete(const Row& row) {
    return std::none_of(std::begin(row.volts), std::end(row.volts),
                        [](float v) { return std::isnan(v); });
}

ReadingHistory::Row& ReadingHistory::Append(int64_t timeMs) {
    if (m_count == m_capacity) {
        m_start = (m_start + 1) % m_capacity;  // the oldest row makes room
    } else {
        ++m_count;
    }
    Row& row = Newest();
    row.timeMs = timeMs;
    std::fill(std::begin(row.volts), std::end(row.volts), kMissing);
    return row;
}

void ReadingHistory::AddReading(size_t series, float volts, int64_t timeMs) {
    if (series >= kSeriesCount || std::isnan(volts)) {
        return;
    }
    if (m_count > 0) {
        Row& newest = Newest();
        timeMs = std::max(timeMs, newest.timeMs);
        if (!IsGap(newest) && std::isnan(newest.volts[series])) {
            newest.volts[series] = volts;
            if (IsComplete(newest)) Notify();
            return;
        }
        // The poll before was cut short: show what it brought before the new row fills.
        if (!IsGap(newest) && !IsComplete(newest)) Notify();
    }
    Append(timeMs).volts[series] = volts;
}

void ReadingHistory::AddGap(int64_t timeMs) {
    if (m_count == 0 || IsGap(Newest())) {
        return;
    }
    Append(std::max(timeMs, Newest().timeMs));
    Notify();
}

void ReadingHistory::Notify() const {
    if (m_listener) m_listener();
}

void ReadingHistory::GetRow(size_t index, wnd::ChartRow* row) const {
    GetRows(index, 1, row);
}

void ReadingHistory::GetRows(size_t first, size_t count, wnd::ChartRow* rows) const {
    size_t slot = Slot(first);
    for (size_t i = 0; i < count; ++i) {
        const Row& r = m_rows[slot];
        wnd::ChartRow& row = rows[i];
        row.timeMs = r.timeMs;
        row.gap = IsGap(r);
        for (size_t s = 0; s < kSeriesCount; ++s) row.values[s] = r.volts[s];
        if (++slot == m_capacity) slot = 0;
    }
}

std::string ReadingHistory::ToCsv() const {
    std::string csv = kCsvHeader;
    csv.reserve(csv.size() + m_count * kCsvLineLength);
    // A poll still under way, or one that a stall or Close cut short, is no line: the file
    // holds whole polls only, as vexlo monitor writes them. An empty line marks where the
    // readings stopped, once, and only after a line of readings.
    bool lineSinceGap = false;
    for (size_t i = 0; i < m_count; ++i) {
        const Row& row = At(i);
        if (IsGap(row)) {
            if (lineSinceGap) csv += '\n';
            lineSinceGap = false;
            continue;
        }
        if (!IsComplete(row)) continue;
        csv += FormatIsoTime(row.timeMs);
        for (float v : row.volts) {
            csv += ',';
            csv += FormatTwoDecimals(v);
        }
        csv += '\n';
        lineSinceGap = true;
    }
    return csv;
}

int64_t ReadingHistory::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string ReadingHistory::FormatIsoTime(int64_t timeMs) {
    return FormatIsoLocalTime(timeMs);
}

}  // namespace vexlo
