// CChartDlg: the readings chart, a window the user sizes beside the tester. It plots the
// tester's history of VIN, IGN and the two rails against clock time over a chosen span, and
// saves the whole history as CSV. It draws when the history or the window changes (on a long
// span, new readings wait up to a pixel column's time, at most 30 s); while the readings have
// stopped (the connection is closed) a timer keeps its time axis running with the clock, and
// draws only when the axis has moved by a pixel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Afx.h"
#include "Chart.h"
#include "WindowLayout.h"

namespace vexlo {

class ReadingHistory;

// The spans the chart offers, in seconds (0: the whole history); the second is the default.
struct ChartSpan {
    const char* text;
    int64_t seconds;
};
constexpr ChartSpan kChartSpans[] = {{"1 min", 60}, {"10 min", 600}, {"1 h", 3600}, {"All", 0}};
constexpr int kDefaultChartSpanIndex = 1;
// Each series' name in the legend and its colour (0xRRGGBB), in the order of the RAM addresses,
// which is the order they are drawn in. IGN is dashed: with the ignition on it is VIN, give or
// take a diode's drop, and a solid line would hide VIN wherever the two meet.
constexpr wnd::ChartSeries kChartSeriesStyles[] = {{"VIN", 0x1F77B4, false},
                                                   {"IGN", 0xFF7F0E, true},
                                                   {"5V", 0x2CA02C, false},
                                                   {"3.3V", 0xD62728, false}};
// Pixels between the tester and the chart beside it.
constexpr int kChartPlacementGapPx = wnd::kBesideOwnerGapPx;
// How often the time axis is looked at while the readings have stopped.
constexpr unsigned kChartClockTickMs = 1000;
constexpr uintptr_t kChartClockTimerId = 1;
constexpr const char* kSaveCsvTitle = "Save readings as CSV";
// How long a save may wait for a FIFO's reader or a device to take something: the window does
// nothing else meanwhile. A FIFO that no program reads fails at once.
constexpr int kChartSaveStallMs = 5000;

class CChartDlg : public CDialog {
public:
    CChartDlg(ReadingHistory& history, CDialog* parent);
    ~CChartDlg() override;

    // Makes the window beside the parent and shows it, or brings it to the front when it is open.
    void Open();
    bool IsOpen() const { return GetWindow() != nullptr; }

    bool OnInitDialog() override;
    bool DestroyWindow() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnCommand(int controlId, int notification) override;
    void OnTimer(uintptr_t timerId) override;
    void OnSize(int width, int height) override;
    void OnOK() override;      // Enter: nothing (no button is the default)
    void OnCancel() override;  // Esc and the close box: the window goes; the history stays

    void OnCbnSelchangeSpan();
    void OnBnClickedSaveCsv();

    const wnd::Chart& Chart() const { return m_chart; }
    // The clock of the time axis (milliseconds since 1970, UTC); the system clock unless a
    // test sets its own.
    void SetClock(std::function<int64_t()> nowMs);

private:
    void FillSpanList();
    void PlaceBesideParent();
    // The history has news: one paint when the window next has time, however much came.
    void OnHistoryChanged();
    bool ReadingsStopped() const;  // the newest row is a gap
    // The clock's timer runs while the chart is open and the readings have stopped, or new
    // readings wait to be painted.
    void UpdateClockTimer();
    std::string SuggestedFileName() const;

    ReadingHistory& m_history;
    wnd::Chart m_chart;
    wnd::AnchorLayout m_layout;
    CComboBox m_cbSpan;
    std::string m_lastSaveFolder;  // offered again for the next save (file system encoding)
    bool m_clockTimerRunning = false;
    bool m_readingsWaiting = false;  // came since the last paint, which the timer will ask for
};

}  // namespace vexlo
