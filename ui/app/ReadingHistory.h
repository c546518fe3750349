// ReadingHistory: every voltage reading the tester has shown since it started (VIN, IGN, the
// 5 V and the 3.3 V rail), with the moments the readings stopped, kept for the chart window and
// its CSV file. A ring of fixed size allocated once: a reading costs no allocation, and once the
// ring is full the oldest row makes room for the newest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Chart.h"

namespace vexlo {

class ReadingHistory : public wnd::ChartSource {
public:
    // The series are the RAM addresses of the readings: 0 VIN, 1 IGN, 2 the 5 V, 3 the 3.3 V rail.
    static constexpr size_t kSeriesCount = 4;
    // Rows kept: a poll a second, the fastest refresh rate, for a day and a half.
    static constexpr size_t kDefaultCapacity = 131072;

    explicit ReadingHistory(size_t capacity = kDefaultCapacity);

    // One reading, in volts, at timeMs (milliseconds since 1970, UTC). The four readings of a
    // poll make one row: a reading joins the newest row unless that row holds its series already
    // or is a gap, and otherwise starts a new one. A time before the newest row's (the clock was
    // set back) counts as the newest row's, so that the rows stay in order.
    void AddReading(size_t series, float volts, int64_t timeMs);
    // The readings stopped here (the connection was closed or stalled): no line joins the rows
    // on either side. A gap with nothing before it, or right after another, adds nothing.
    void AddGap(int64_t timeMs);

    // Called when a row is complete (all four readings), when a row is left incomplete by the
    // next one, and after a gap: about once a poll, not once a reading.
    void SetListener(std::function<void()> listener) { m_listener = std::move(listener); }

    size_t Capacity() const { return m_capacity; }

    // wnd::ChartSource: the rows oldest first.
    size_t RowCount() const override { return m_count; }
    void GetRow(size_t index, wnd::ChartRow* row) const override;
    void GetRows(size_t first, size_t count, wnd::ChartRow* rows) const override;

    // The whole history as CSV: the header time,vin,ign,rail_5v,rail_3v3, then a line a
    // complete row (all four readings) with its local time in ISO 8601 (milliseconds and UTC
    // offset) and the volts with two decimals, '.' as the decimal point; an empty line stands
    // where the readings stopped. A row still filling, or left short, has no line.
    std::string ToCsv() const;

    // The system clock in milliseconds since 1970.
    static int64_t NowMs();
    // 2024-05-01T14:03:22.125+02:00: the local time of timeMs (FormatIsoLocalTime).
    static std::string FormatIsoTime(int64_t timeMs);

private:
    // A row is plain numbers; a gap is the row whose four values are all missing (NaN), which a
    // row of readings never is.
    struct Row {
        int64_t timeMs;
        float volts[kSeriesCount];
    };

    // The ring's slot of a row; no division: the chart reads every row at each paint.
    size_t Slot(size_t index) const {
        const size_t slot = m_start + index;
        return slot >= m_capacity ? slot - m_capacity : slot;
    }
    const Row& At(size_t index) const { return m_rows[Slot(index)]; }
    Row& Newest() { return m_rows[Slot(m_count - 1)]; }
    static bool IsGap(const Row& row);
    static bool IsComplete(const Row& row);
    Row& Append(int64_t timeMs);
    void Notify() const;

    size_t m_capacity;
    // Left uninitialised until used, so that the memory of rows not yet written is never touched.
    std::unique_ptr<Row[]> m_rows;
    size_t m_start = 0;  // the oldest row
    size_t m_count = 0;
    std::function<void()> m_listener;
};

}  // namespace vexlo
