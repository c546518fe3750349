// The settings sheet's line use: the tester's window (in memory, its 10 ms pump in step with
// real time) on the simulated controller with 2400-baud timing, its sheet reading all 30 listed
// parameters and then writing a new value to each, as a share of the line's limit (30
// exchanges at 24 a second). Each is taken with the tester's polling stopped (the sheet alone
// on the line) and with it running every 2 s, as the window starts.
//   vexlo-bench-settings [RUNS]
// Prints one line per figure: "NAME seconds=S ratio=R" (the median of RUNS, default 5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CSettingsDlg.h"
#include "CVexloTesterDlg.h"
#include "MemWindowSystem.h"
#include "ParamLookup.h"
#include "Resource.h"
#include "SimLine.h"

namespace vexlo::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kLineLimitPerSecond = 24.0;
constexpr auto kBound = std::chrono::seconds(30);

struct Figures {
    std::vector<double> read, write;
};

// Seconds until the sheet is idle again.
double Timed(wnd::MemWindowSystem& system, CSettingsDlg& sheet) {
    const auto start = Clock::now();
    system.RunUntil([&] { return !sheet.IsBusy(); }, kBound);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A value other than the one held, for every row: the write is never skipped.
std::string OtherValue(const CSettingsDlg::Row& row) {
    const bool duration = ParamRow(row.rowIndex).kind == ValueKind::Duration;
    const std::string held = row.held ? row.held->Value() : "";
    if (duration) return held == "00:00:01" ? "00:00:02" : "00:00:01";
    return held == "1" ? "2" : "1";
}

bool RunOnce(bool polling, Figures& figures) {
    wnd::MemWindowSystem system;
    SimLine line(SimLine::Options{});
    if (!line.Start()) return false;
    CVexloTesterDlg tester;
    tester.m_strPort = line.DevicePath();
    if (!tester.Create()) return false;
    if (!system.RunUntil([&] { return tester.m_comm.IsIdentified(); }, kBound)) return false;
    if (!polling) tester.KillTimer(TIMER_POLL);
    tester.OnSysCommand(IDM_SETTINGS, 0);
    CSettingsDlg& sheet = *tester.m_settingsDlg;
    Timed(system, sheet);  // the read on opening: the figure is taken from F5

    sheet.OnReadAll();
    figures.read.push_back(Timed(system, sheet));

    auto& window = *static_cast<wnd::MemWindow*>(sheet.GetWindow());
    for (size_t r = 0; r < sheet.Rows().size(); ++r) {
        window.UserSelectRow(IDC_SETTINGS_TABLE, static_cast<int>(r));
        sheet.OnEditValue();
        window.UserTypeInEditor(IDC_SETTINGS_TABLE, OtherValue(sheet.Rows()[r]));
        window.PressEnter();
    }
    sheet.OnWriteChanges();
    figures.write.push_back(Timed(system, sheet));
    const bool allWritten = window.GetControlText(IDC_SETTINGS_STATUS) == "30 written, 0 failed.";
    tester.DestroyWindow();
    return allWritten;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Print(const char* name, const std::vector<double>& seconds) {
    const double median = Median(seconds);
    const double exchanges = static_cast<double>(ListedRowIndexes().size());
    std::printf("%s seconds=%.3f ratio=%.4f\n", name, median,
                exchanges / kLineLimitPerSecond / median);
}

}  // namespace
}  // namespace vexlo::bench

int main(int argc, char** argv) {
    using namespace vexlo::bench;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    for (bool polling : {false, true}) {
        Figures figures;
        for (int i = 0; i < runs; ++i) {
            if (!RunOnce(polling, figures)) {
                std::fprintf(stderr, "vexlo-bench-settings: a run failed\n");
                return 1;
            }
        }
        Print(polling ? "read_all_polling" : "read_all", figures.read);
        Print(polling ? "write_all_polling" : "write_all", figures.write);
    }
    return 0;
}
