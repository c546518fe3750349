// vexlo-bench-chart-history: what a full history costs the readings chart, with no controller:
// the history's ring filled directly with 131,072 polls (36 hours at a poll a second, with a
// crank now and then and a closed connection every few hours), the chart window open on it.
//   vexlo-bench-chart-history [--paints N] [--saves N]
// Prints, as key=value lines: the CPU time of one paint of the chart at span "All" (the
// median of N batches of paints of the real Qt widget, offscreen), of one layout of the scene
// alone, and the CPU and wall time of Save as CSV of the whole history (the CSV made and
// written to a new file through the safe file writer, median of N).
#include <QApplication>
#include <QDialog>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "CChartDlg.h"
#include "QtChartWidget.h"
#include "QtWindowSystem.h"
#include "ReadingHistory.h"
#include "Resource.h"
#include "SafeFileWriter.h"
#include "chart_fill.h"

namespace {

using namespace vexlo;
using bench::MonotonicNs;
using bench::ProcessCpuMs;

constexpr int kPaintsPerBatch = 20;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    wnd::QtWindowSystem windowSystem;
    int batches = 15;
    int saves = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--paints") == 0)
            batches = std::max(1, std::atoi(argv[++i]) / kPaintsPerBatch);
        else if (std::strcmp(argv[i], "--saves") == 0)
            saves = std::max(1, std::atoi(argv[++i]));
    }
    ReadingHistory history;
    bench::FillHistory(history);

    CChartDlg dialog(history, nullptr);
    dialog.Open();
    wnd::Window* window = dialog.GetWindow();
    window->ComboSetCurSel(IDC_CHART_SPAN, 3);  // "All"
    dialog.OnCbnSelchangeSpan();
    QWidget* widget = wnd::QtWindowSystem::WidgetOf(window);
    auto* chart = widget->findChild<wnd::QtChartWidget*>(QString::number(IDC_CHART));
    QApplication::processEvents();
    chart->repaint();  // warm: fonts, the scene's lists

    std::vector<double> paintMs;
    for (int b = 0; b < batches; ++b) {
        const double before = ProcessCpuMs();
        for (int i = 0; i < kPaintsPerBatch; ++i) chart->repaint();
        paintMs.push_back((ProcessCpuMs() - before) / kPaintsPerBatch);
    }
    // The layout alone, as every backend runs it, without the drawing.
    class Metrics : public wnd::ChartTextMetrics {
    public:
        int TextWidth(std::string_view text) const override {
            return static_cast<int>(text.size()) * 6;
        }
        int TextHeight() const override { return 13; }
    } metrics;
    wnd::ChartScene scene;
    std::vector<double> renderMs;
    for (int b = 0; b < batches; ++b) {
        const double before = ProcessCpuMs();
        for (int i = 0; i < kPaintsPerBatch; ++i)
            dialog.Chart().Render(chart->width(), chart->height(), metrics, scene);
        renderMs.push_back((ProcessCpuMs() - before) / kPaintsPerBatch);
    }

    const std::string path = "/tmp/vexlo-bench-chart-" + std::to_string(getpid()) + ".csv";
    std::vector<double> saveCpuMs, saveWallMs;
    size_t bytes = 0;
    for (int i = 0; i < saves; ++i) {
        const double cpu = ProcessCpuMs();
        const long long wall = MonotonicNs();
        const std::string csv = history.ToCsv();
        const std::string error = WriteFileSafely(path, csv, kChartSaveStallMs);
        saveCpuMs.push_back(ProcessCpuMs() - cpu);
        saveWallMs.push_back(static_cast<double>(MonotonicNs() - wall) / 1e6);
        bytes = csv.size();
        if (!error.empty()) {
            std::fprintf(stderr, "vexlo-bench-chart-history: %s\n", error.c_str());
            return 1;
        }
        unlink(path.c_str());
    }
    dialog.DestroyWindow();

    std::printf("rows=%zu\n", history.RowCount());
    std::printf("chart_size=%dx%d\n", chart->width(), chart->height());
    std::printf("paint_cpu_ms=%.3f\n", Median(paintMs));
    std::printf("paint_cpu_ms_min=%.3f\n", *std::min_element(paintMs.begin(), paintMs.end()));
    std::printf("render_cpu_ms=%.3f\n", Median(renderMs));
    std::printf("csv_bytes=%zu\n", bytes);
    std::printf("save_cpu_ms=%.1f\n", Median(saveCpuMs));
    std::printf("save_wall_ms=%.1f\n", Median(saveWallMs));
    return 0;
}
