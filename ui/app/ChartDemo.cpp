// A developer's look at the readings chart on the simulated controller, for the README's
// screenshot: the real tester window on COM1 (the simulated controller, with 2400-baud timing
// and the crank fault), polled every second, its chart opened on the last minute, the
// connection closed for a few seconds on the way. Not installed.
//   vexlo-chart-demo [--crank SECONDS] [--gap FROM:TO] [--size WxH] [--span INDEX] [--grab FILE.png
//   --at SECONDS]
// With --grab the chart window is saved to the file at that many seconds after the start
// (default 62: the third crank of 20 s is under way), and the program ends.
#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CChartDlg.h"
#include "CVexloTesterApp.h"
#include "CVexloTesterDlg.h"
#include "QtWindowSystem.h"
#include "Resource.h"
#include "Simulation.h"

namespace {

using namespace vexlo;

CVexloTesterDlg* Tester(const CVexloTesterApp& app) {
    return static_cast<CVexloTesterDlg*>(app.m_pMainWnd);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    wnd::QtWindowSystem windowSystem;
    wnd::SetApplicationName("vexlotester");
    int crankEvery = 20;
    int gapFrom = 28, gapTo = 33;
    int grabAt = 62;
    int width = 0, height = 0;
    int span = 0;  // the last minute
    QString grabFile;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--crank") == 0)
            crankEvery = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--gap") == 0)
            std::sscanf(argv[++i], "%d:%d", &gapFrom, &gapTo);
        else if (std::strcmp(argv[i], "--grab") == 0)
            grabFile = argv[++i];
        else if (std::strcmp(argv[i], "--at") == 0)
            grabAt = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--size") == 0)
            std::sscanf(argv[++i], "%dx%d", &width, &height);
        else if (std::strcmp(argv[i], "--span") == 0)
            span = std::atoi(argv[++i]);
    }

    Simulation simulation;
    std::string error;
    if (!simulation.Start(true, &error)) {
        std::fprintf(stderr, "vexlo-chart-demo: %s\n", error.c_str());
        return 1;
    }
    SimFaults faults;
    faults.crankEverySec = crankEvery;
    simulation.Line()->SetFaults(faults);

    CVexloTesterApp app;
    app.m_lpCmdLine.assign(1, static_cast<char>('0' + kSimulatedComPort));  // COM1
    QTimer::singleShot(0, [&] {
        CVexloTesterDlg* tester = Tester(app);
        tester->GetWindow()->ComboSetCurSel(IDC_REFRESH_RATE, 0);  // a poll a second
        tester->OnCbnSelchangeRefreshRate();
        tester->OnSysCommand(IDM_CHART, 0);
        wnd::Window* chart = tester->m_chartDlg->GetWindow();
        chart->ComboSetCurSel(IDC_CHART_SPAN, span);
        tester->m_chartDlg->OnCbnSelchangeSpan();
        if (width > 0 && height > 0) {
            const wnd::Rect r = chart->GetWindowRect();
            chart->MoveWindow(wnd::Rect{r.left, r.top, r.left + width, r.top + height}, true);
        }
    });
    if (gapTo > gapFrom) {
        QTimer::singleShot(gapFrom * 1000, [&] { Tester(app)->OnBnClickedOpen(); });
        QTimer::singleShot(gapTo * 1000, [&] { Tester(app)->OnBnClickedOpen(); });
    }
    if (!grabFile.isEmpty()) {
        QTimer::singleShot(grabAt * 1000, [&] {
            CVexloTesterDlg* tester = Tester(app);
            QWidget* chart = wnd::QtWindowSystem::WidgetOf(tester->m_chartDlg->GetWindow());
            chart->grab().save(grabFile);
            tester->EndDialog(IDCANCEL);
        });
    }
    app.InitInstance();
    return 0;
}
