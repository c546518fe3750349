/*
 * Plots a reading history in a modeless window and writes it out as CSV. The chart reads its rows
 * from the history by pointer; the history calls back through a listener, and OnHistoryChanged
 * either asks for a paint or leaves the news to the timer. m_readingsWaiting and
 * m_clockTimerRunning carry that decision between the listener, OnTimer and the span list, so
 * whoever changes the first calls UpdateClockTimer afterwards. The listener is set in OnInitDialog
 * and taken away in DestroyWindow.
 */
#include "CChartDlg.h"

#include <ctime>
#include <vector>

#include "Cp1252.h"
#include "LocalTime.h"
#include "ReadingHistory.h"
#include "Resource.h"
#include "SafeFileWriter.h"

namespace vexlo {

namespace {

constexpr int64_t kMsPerSecond = 1000;

}  // namespace

// The chart belongs to the dialog, not to its window, so a chosen span outlasts closing and
// reopening. The history is held by reference and must outlive this object.
CChartDlg::CChartDlg(ReadingHistory& history, CDialog* parent)
    : CDialog(IDD_CHART_DIALOG, parent), m_history(history) {
    m_chart.SetSource(&m_history);
    m_chart.SetSeries(std::vector<wnd::ChartSeries>(std::begin(kChartSeriesStyles),
                                                    std::end(kChartSeriesStyles)));
    m_chart.SetSpanMs(kChartSpans[kDefaultChartSpanIndex].seconds * kMsPerSecond);
    SetClock(&ReadingHistory::NowMs);
}

void CChartDlg::SetClock(std::function<int64_t()> nowMs) {
    m_chart.SetClock(std::move(nowMs));
}

// Inside a destructor this reaches the class's own DestroyWindow, which removes the listener that
// captured this before the members go.
CChartDlg::~CChartDlg() {
    DestroyWindow();
}

void CChartDlg::Open() {
    if (!IsOpen() && !Create()) {
        return;
    }
    ShowModeless();
}

void CChartDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_CHART_SPAN, m_cbSpan);
}

// FillSpanList needs the combo box that DoDataExchange binds, so it follows the base call.
// UpdateClockTimer runs at the end because a history that already ends in a gap needs the timer
// without any further news.
bool CChartDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    FillSpanList();
    wnd::Window& window = *GetWindow();
    window.SetChart(IDC_CHART, &m_chart);
    // The plot takes whatever the window gains; the strip below it keeps its height, with
    // the span on the left and Save on the right.
    m_layout.Add(window, IDC_CHART, wnd::kAnchorAll);
    m_layout.Add(window, IDC_CHART_SPAN_LABEL, wnd::kAnchorLeft | wnd::kAnchorBottom);
    m_layout.Add(window, IDC_CHART_SPAN, wnd::kAnchorLeft | wnd::kAnchorBottom);
    m_layout.Add(window, IDC_SAVE_CSV, wnd::kAnchorRight | wnd::kAnchorBottom);
    PlaceBesideParent();
    m_history.SetListener([this] { OnHistoryChanged(); });
    m_clockTimerRunning = false;
    UpdateClockTimer();
    return true;
}

// The listener goes first, so no news arrives for a window being torn down. The fresh layout keeps
// the next OnInitDialog from adding its controls to the old ones.
bool CChartDlg::DestroyWindow() {
    if (!GetWindow()) return false;
    m_history.SetListener(nullptr);
    m_clockTimerRunning = false;  // the window's timers go with it
    m_readingsWaiting = false;
    GetWindow()->SetChart(IDC_CHART, nullptr);
    m_layout = wnd::AnchorLayout();
    return CDialog::DestroyWindow();
}

void CChartDlg::FillSpanList() {
    for (const ChartSpan& span : kChartSpans) {
        m_cbSpan.AddString(span.text);
        m_cbSpan.SetItemData(m_cbSpan.GetCount() - 1, static_cast<intptr_t>(span.seconds));
    }
    // Selects the entry that matches the chart's span, which may be one chosen before the window
    // was last closed: 600 s matches 600000 ms, and "All" matches 0.
    for (int i = 0; i < m_cbSpan.GetCount(); ++i) {
        if (m_cbSpan.GetItemData(i) * kMsPerSecond == m_chart.SpanMs()) m_cbSpan.SetCurSel(i);
    }
}

void CChartDlg::PlaceBesideParent() {
    wnd::Window* owner = m_parent ? m_parent->GetWindow() : nullptr;
    // On a small screen (a laptop's, say) the tester moves aside rather than be covered.
    if (owner) wnd::PlaceBesideOwner(*GetWindow(), *owner, wnd::GetWindowSystem().WorkArea());
}

// An empty history does not count as stopped, so it starts no timer.
bool CChartDlg::ReadingsStopped() const {
    wnd::ChartRow newest;
    const size_t rows = m_history.RowCount();
    if (rows > 0) m_history.GetRow(rows - 1, &newest);
    return rows > 0 && newest.gap;
}

void CChartDlg::OnHistoryChanged() {
    if (!GetWindow()) return;
    // The end of the readings is shown at once; new readings as soon as they would move a
    // pixel, or the legend has waited long enough.
    if (ReadingsStopped() || m_chart.NewReadingsDue()) {
        GetWindow()->InvalidateControl(IDC_CHART);
        m_readingsWaiting = false;
    } else {
        m_readingsWaiting = true;
    }
    UpdateClockTimer();
}

void CChartDlg::UpdateClockTimer() {
    // A running timer is left alone: setting it again would restart its countdown, and readings
    // arriving faster than the tick could keep it from firing. If SetTimer returns 0 the flag
    // stays false and the next call tries again.
    const bool needed = ReadingsStopped() || m_readingsWaiting;
    if (needed && !m_clockTimerRunning) {
        m_clockTimerRunning = SetTimer(kChartClockTimerId, kChartClockTickMs) != 0;
    } else if (!needed && m_clockTimerRunning) {
        KillTimer(kChartClockTimerId);
        m_clockTimerRunning = false;
    }
}

void CChartDlg::OnTimer(uintptr_t timerId) {
    if (timerId != kChartClockTimerId) {
        CDialog::OnTimer(timerId);
        return;
    }
    if (!GetWindow()) return;
    // A paint costs the more the longer the history; one that would move nothing is left out.
    if (m_readingsWaiting && m_chart.NewReadingsDue()) {
        m_readingsWaiting = false;
        GetWindow()->InvalidateControl(IDC_CHART);
    } else if (m_chart.ClockMovesAxis()) {
        GetWindow()->InvalidateControl(IDC_CHART);
    }
    UpdateClockTimer();
}

void CChartDlg::OnCommand(int controlId, int notification) {
    if (controlId == IDC_CHART_SPAN && notification == wnd::CBN_SELCHANGE) {
        OnCbnSelchangeSpan();
        return;
    }
    if (controlId == IDC_SAVE_CSV && notification == wnd::BN_CLICKED) {
        OnBnClickedSaveCsv();
        return;
    }
    CDialog::OnCommand(controlId, notification);
}

void CChartDlg::OnSize(int width, int height) {
    if (GetWindow()) m_layout.Apply(*GetWindow(), width, height);
}

void CChartDlg::OnOK() {}

// Goes through DestroyWindow because the window is modeless; ending it as a modal dialog would
// leave the listener in place.
void CChartDlg::OnCancel() {
    DestroyWindow();
}

void CChartDlg::OnCbnSelchangeSpan() {
    const int item = m_cbSpan.GetCurSel();
    if (item == wnd::CB_ERR) return;
    m_chart.SetSpanMs(static_cast<int64_t>(m_cbSpan.GetItemData(item)) * kMsPerSecond);
    GetWindow()->InvalidateControl(IDC_CHART);
    // The repaint for the new span also shows the waiting readings, so the timer may no longer be
    // needed.
    m_readingsWaiting = false;
    UpdateClockTimer();
}

std::string CChartDlg::SuggestedFileName() const {
    const std::time_t now = std::time(nullptr);
    const std::tm local = LocalTimeOf(now);
    // The name takes 34 characters plus the terminator, as in vexlo-readings-20240131-235959.csv.
    char name[64];
    std::strftime(name, sizeof name, "vexlo-readings-%Y%m%d-%H%M%S.csv", &local);
    return m_lastSaveFolder.empty() ? std::string(name) : m_lastSaveFolder + "/" + name;
}

void CChartDlg::OnBnClickedSaveCsv() {
    const wnd::SaveFileRequest request{kSaveCsvTitle, SuggestedFileName(), "CSV files", "csv"};
    std::string path;
    if (!wnd::GetWindowSystem().GetSaveFileName(GetWindow(), request, &path)) {
        return;
    }
    const size_t slash = path.find_last_of('/');
    // Remembered before the write, so a failed save still offers the same folder next time.
    if (slash != std::string::npos) m_lastSaveFolder = path.substr(0, slash);
    std::string error;
    {
        // The inner block ends the wait cursor before a message box can open. An empty error text
        // means the file was written.
        WaitCursor wait(*this);
        error = WriteFileSafely(path, m_history.ToCsv(), kChartSaveStallMs);
    }
    if (!error.empty()) {
        // Paths are the file system's UTF-8; the box shows the window layer's code page.
        wnd::GetWindowSystem().MessageBox(GetWindow(), "Saving " + Utf8ToCp1252(path) + " failed!",
                                          Utf8ToCp1252(error));
    }
}

}  // namespace vexlo
