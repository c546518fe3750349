// vexlo-bench-app: the tester's program started the way main.cpp starts it, watched from
// inside, for bench/run.
//   vexlo-bench-app --startup [TESTER ARGS...]
//     Prints "shown_ns=" at the window's first paint and "ready_ns=" (CLOCK_MONOTONIC) when the
//     controller's identification has become the caption, then closes the window and ends.
//   vexlo-bench-app --close [TESTER ARGS...]
//     Presses Close once the controller is identified, prints "closed" and then idles with the
//     port closed until it is killed.
// Both print "window_size=WxH" when the controller is identified; --startup also prints
// "ready_cpu_ms=", the CPU time the process has used by then. With --startup, the steps
// on the way are printed as NAME_ns=<CLOCK_MONOTONIC> too: main (entry), qapp (QApplication
// made), sim (simulated controller running), init (the window made, OnInitDialog entered),
// opened (OnInitDialog done: port scanned and opened).
#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "CVexloTesterDlg.h"
#include "CommandLine.h"
#include "QtWindowSystem.h"
#include "Resource.h"
#include "Simulation.h"
#include "Window.h"

namespace vexlo {
namespace {

using bench::MonotonicNs;
using bench::ProcessCpuMs;

// How often the caption is looked at: the figure is taken to within this.
constexpr int kCaptionPollMs = 1;

// Notes the first paint of any widget: the moment the window is first on the screen.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_seen && event->type() == QEvent::Paint) {
            m_seen = true;
            std::printf("shown_ns=%lld\n", MonotonicNs());
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

bool g_marks = false;

void Mark(const char* name) {
    if (g_marks) {
        std::printf("%s_ns=%lld\n", name, MonotonicNs());
    }
}

// The tester's main window with its start-up steps marked.
class WatchedDlg : public CVexloTesterDlg {
public:
    bool OnInitDialog() override {
        Mark("init");
        const bool result = CVexloTesterDlg::OnInitDialog();
        Mark("opened");
        return result;
    }
};

bool IsIdentificationCaption(const std::string& caption) {
    return !caption.empty() && caption != kCaptionClosed && caption != kCaptionOpened &&
           caption != kCaptionOpenFailed;
}

}  // namespace
}  // namespace vexlo

int main(int argc, char** argv) {
    using namespace vexlo;
    const long long mainAt = MonotonicNs();
    std::vector<std::string> args(argv + 1, argv + argc);
    bool startup = false;
    bool closeAfter = false;
    while (!args.empty() && (args.front() == "--startup" || args.front() == "--close")) {
        (args.front() == "--startup" ? startup : closeAfter) = true;
        args.erase(args.begin());
    }
    const ProgramOptions options = ParseProgramOptions(args);
    if (options.action != ProgramOptions::Action::Run || startup == closeAfter) {
        std::fprintf(stderr,
                     "usage: vexlo-bench-app --startup|--close [--simulate] [PORT [HIGHEST]]\n");
        return 2;
    }

    g_marks = startup;
    if (startup) {
        std::printf("main_ns=%lld\n", mainAt);
    }
    QApplication qtApp(argc, argv);
    Mark("qapp");
    FirstPaint firstPaint;
    if (startup) {
        qtApp.installEventFilter(&firstPaint);
    }
    wnd::QtWindowSystem windowSystem;
    wnd::SetApplicationName("vexlotester");

    Simulation simulation;
    if (options.simulate) {
        std::string error;
        if (!simulation.Start(true, &error)) {
            std::fprintf(stderr, "vexlo-bench-app: %s\n", error.c_str());
            return 1;
        }
    }
    Mark("sim");

    // As CVexloTesterApp::InitInstance runs the window, with a watcher beside it.
    WatchedDlg dlg;
    ApplyCommandLine(options.commandLine, dlg.m_strPort, dlg.m_highestPort);
    QTimer watch;
    watch.setInterval(kCaptionPollMs);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (dlg.GetWindow() == nullptr || !IsIdentificationCaption(dlg.GetWindowText())) {
            return;
        }
        const long long identifiedAt = MonotonicNs();
        watch.stop();
        const wnd::Rect rect = dlg.GetWindow()->GetWindowRect();
        std::printf("window_size=%dx%d\n", rect.Width(), rect.Height());
        if (startup) {
            std::printf("ready_cpu_ms=%.1f\n", ProcessCpuMs());
            std::printf("ready_ns=%lld\n", identifiedAt);
            std::fflush(stdout);
            dlg.EndDialog(IDCANCEL);
            return;
        }
        dlg.OnBnClickedOpen();  // the Open/Close button, now reading "Close"
        std::printf("closed caption=%s open=%d\n", dlg.GetWindowText().c_str(),
                    dlg.m_comm.IsOpen() ? 1 : 0);
        std::fflush(stdout);
    });
    watch.start();
    dlg.DoModal();
    return 0;
}
