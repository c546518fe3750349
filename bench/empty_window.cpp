// vexlo-bench-empty-window: the floor for the tester's window figures. An empty Qt window of a
// given size, started the way the tester starts (a QApplication, one top-level window), with
// no timers and nothing in it.
//   vexlo-bench-empty-window [--size WxH] [--startup] [--controls] [--timer-ms N] [--sleeper-ms N]
// --controls puts one control of each kind the tester's window has into it (a label, a group
// box, an editable combo box, an edit box and a button): a window that shows text at all loads
// the font database, which the truly empty window never needs.
// --timer-ms adds a window timer that does nothing, --sleeper-ms a thread that only sleeps in
// a loop: the two periodic wake-ups the tester's design keeps (the reply pump and the idle
// worker's pause), so that the tester's idle cost can be set against what they cost alone.
// With --startup it prints "main_ns=" and "qapp_ns=" (CLOCK_MONOTONIC) at the entry of main and
// once the QApplication is made, "shown_ns=" and "ready_ns=" at its first paint (with
// "ready_cpu_ms=", the CPU time used by then), and ends; without, it idles until it is killed.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "BenchClock.h"

namespace {

using vexlo::bench::MonotonicNs;
using vexlo::bench::ProcessCpuMs;

// The tester's window at 96 dpi, after its status area is cut off.
constexpr int kDefaultWidth = 420;
constexpr int kDefaultHeight = 300;

class EmptyWindow : public QWidget {
public:
    explicit EmptyWindow(bool startup) : m_startup(startup) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_startup || m_painted) {
            return;
        }
        m_painted = true;
        const long long now = MonotonicNs();
        std::printf("ready_cpu_ms=%.1f\nshown_ns=%lld\nready_ns=%lld\n", ProcessCpuMs(), now, now);
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    bool m_startup;
    bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv) {
    const long long mainAt = MonotonicNs();
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    bool startup = false;
    bool controls = false;
    int timerMs = 0;
    int sleeperMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--startup") == 0) {
            startup = true;
        } else if (std::strcmp(argv[i], "--controls") == 0) {
            controls = true;
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            std::sscanf(argv[++i], "%dx%d", &width, &height);
        } else if (std::strcmp(argv[i], "--timer-ms") == 0 && i + 1 < argc) {
            timerMs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--sleeper-ms") == 0 && i + 1 < argc) {
            sleeperMs = std::atoi(argv[++i]);
        }
    }
    QApplication app(argc, argv);
    if (startup) {
        std::printf("main_ns=%lld\nqapp_ns=%lld\n", mainAt, MonotonicNs());
    }
    EmptyWindow window(startup);
    window.setWindowTitle("Vexlo");
    window.resize(width, height);
    if (controls) {
        auto* group = new QGroupBox("Readings", &window);
        group->setGeometry(8, 8, width / 2, height / 2);
        auto* label = new QLabel("VIN [V]", group);
        label->setGeometry(8, 24, 80, 20);
        auto* combo = new QComboBox(&window);
        combo->setEditable(true);
        for (int port = 1; port <= 10; ++port) {
            combo->addItem(QString::number(port));
        }
        combo->addItem("Auto");
        combo->setGeometry(width / 2 + 16, 8, 100, 24);
        auto* edit = new QLineEdit(&window);
        edit->setGeometry(width / 2 + 16, 40, 100, 24);
        auto* button = new QPushButton("Open", &window);
        button->setGeometry(width / 2 + 16, 72, 100, 24);
    }
    window.show();
    QTimer timer;
    if (timerMs > 0) {
        timer.start(timerMs);
    }
    std::atomic<bool> run{true};
    std::thread sleeper;
    if (sleeperMs > 0) {
        sleeper = std::thread([&] {
            while (run) {
                std::this_thread::sleep_for(std::chrono::milliseconds(sleeperMs));
            }
        });
    }
    const int status = QApplication::exec();
    run = false;
    if (sleeper.joinable()) {
        sleeper.join();
    }
    return status;
}
