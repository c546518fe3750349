// vexlo-bench-chart: what the readings chart costs while the tester idles, measured inside one
// run of the tester's window on the simulated controller (2400-baud timing, as --simulate).
//   vexlo-bench-chart [--refresh-index K] [--phase SECONDS] [--rounds N] [--full-history]
//                     [--span-index K]
// After a warm-up, phases without and with the chart window open alternate (N rounds of a pair,
// SECONDS each); the process's CPU time in each is printed, then the ratio with / without.
// The chart shows its default span (the last 10 minutes), or the span of --span-index (3:
// "All"); --full-history fills the history's ring before the phases, as 36 hours of polls would. At
// the end of the last open phase the chart is painted kTimedPaints times over, for the CPU time of
// one paint. Run it on a display (xvfb-run -a).
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "CChartDlg.h"
#include "CVexloTesterApp.h"
#include "CVexloTesterDlg.h"
#include "QtChartWidget.h"
#include "QtWindowSystem.h"
#include "Resource.h"
#include "Simulation.h"
#include "chart_fill.h"

namespace {

using namespace vexlo;
using bench::MonotonicNs;
using bench::ProcessCpuMs;

constexpr int kWarmUpMs = 5000;
constexpr int kTimedPaints = 200;

struct Phase {
    bool chart;
    double cpuMs = 0;
    double wallMs = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    wnd::QtWindowSystem windowSystem;
    int refreshIndex = kInitialRefreshRateIndex;
    int phaseSeconds = 20;
    int rounds = 3;
    int spanIndex = -1;
    bool fullHistory = false;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--refresh-index") == 0)
            refreshIndex = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--phase") == 0)
            phaseSeconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--span-index") == 0)
            spanIndex = std::atoi(argv[++i]);
    }
    for (int i = 1; i < argc; ++i)
        fullHistory = fullHistory || std::strcmp(argv[i], "--full-history") == 0;
    Simulation simulation;
    std::string error;
    if (!simulation.Start(true, &error)) {
        std::fprintf(stderr, "vexlo-bench-chart: %s\n", error.c_str());
        return 1;
    }
    CVexloTesterApp app;
    app.m_lpCmdLine.assign(1, static_cast<char>('0' + kSimulatedComPort));
    std::vector<Phase> phases;
    // Closed, open, open, closed, closed, open...: a cost that drifts with the time the program
    // has run (or with the machine's load) weighs the same on both sides.
    for (int r = 0; r < rounds; ++r) {
        phases.push_back({r % 2 != 0});
        phases.push_back({r % 2 == 0});
    }
    size_t current = 0;
    double phaseCpu = 0;
    long long phaseStart = 0;
    QTimer phaseTimer;
    double paintMs = 0;
    int paintsInPhases = 0;
    size_t historyRows = 0;
    const auto tester = [&] { return static_cast<CVexloTesterDlg*>(app.m_pMainWnd); };
    const auto startPhase = [&] {
        if (phases[current].chart) {
            tester()->OnSysCommand(IDM_CHART, 0);
            if (spanIndex >= 0) {
                tester()->m_chartDlg->GetWindow()->ComboSetCurSel(IDC_CHART_SPAN, spanIndex);
                tester()->m_chartDlg->OnCbnSelchangeSpan();
            }
        }
        phaseCpu = ProcessCpuMs();
        phaseStart = MonotonicNs();
    };
    QObject::connect(&phaseTimer, &QTimer::timeout, [&] {
        phases[current].cpuMs = ProcessCpuMs() - phaseCpu;
        phases[current].wallMs = static_cast<double>(MonotonicNs() - phaseStart) / 1e6;
        if (phases[current].chart) {
            QWidget* window = wnd::QtWindowSystem::WidgetOf(tester()->m_chartDlg->GetWindow());
            auto* chart = window->findChild<wnd::QtChartWidget*>(QString::number(IDC_CHART));
            paintsInPhases += chart->Paints();
            if (current + 1 == phases.size() ||
                (current + 2 == phases.size() && !phases.back().chart)) {
                const double before = ProcessCpuMs();
                for (int i = 0; i < kTimedPaints; ++i) chart->repaint();
                paintMs = (ProcessCpuMs() - before) / kTimedPaints;
            }
            tester()->m_chartDlg->OnCancel();  // closes the chart window
        }
        if (++current == phases.size()) {
            historyRows = tester()->m_history.RowCount();
            phaseTimer.stop();
            tester()->EndDialog(IDCANCEL);
            return;
        }
        startPhase();
    });
    QTimer::singleShot(0, [&] {
        if (fullHistory) bench::FillHistory(tester()->m_history);
        tester()->GetWindow()->ComboSetCurSel(IDC_REFRESH_RATE, refreshIndex);
        tester()->OnCbnSelchangeRefreshRate();
    });
    QTimer::singleShot(kWarmUpMs, [&] {
        startPhase();
        phaseTimer.start(phaseSeconds * 1000);
    });
    app.InitInstance();

    double without = 0, with = 0, withoutWall = 0, withWall = 0;
    for (const Phase& p : phases) {
        std::printf("%-13s %7.1f ms CPU in %6.0f ms: %5.2f ms/s\n",
                    p.chart ? "chart open" : "chart closed", p.cpuMs, p.wallMs,
                    p.cpuMs * 1000 / p.wallMs);
        (p.chart ? with : without) += p.cpuMs;
        (p.chart ? withWall : withoutWall) += p.wallMs;
    }
    const double perSecondWithout = without * 1000 / withoutWall;
    const double perSecondWith = with * 1000 / withWall;
    std::printf("history rows: %zu\n", historyRows);
    std::printf("chart paints while open: %d in %.0f s; one paint: %.3f ms CPU\n", paintsInPhases,
                withWall / 1000, paintMs);
    std::printf(
        "poll every %d ms: without the chart %.2f ms CPU/s, with it %.2f ms CPU/s, ratio %.3f\n",
        (refreshIndex + 1) * kRefreshRateStepMs, perSecondWithout, perSecondWith,
        perSecondWith / perSecondWithout);
    return 0;
}
