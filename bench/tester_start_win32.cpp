// vexlo-bench-tester-start: the Windows tester's start-up, from just before the process is
// made to the moment its caption has become the controller's identification, for
// bench/windows-window.sh. Each run starts vexlotester.exe with the given arguments, watches
// the caption (every millisecond) and closes the window; the figures go to standard output as
// key=value lines: one "ready_ms=" per run and "ready_median_ms=".
// Usage: vexlo-bench-tester-start.exe VEXLOTESTER_EXE RUNS [TESTER ARGS...]
#include "Win32Api.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "TesterDriver.h"
#include "Window.h"

namespace {

double NowMs() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main() {
    using namespace vexlo::test;
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count < 3) {
        std::fputs("usage: vexlo-bench-tester-start VEXLOTESTER_EXE RUNS [TESTER ARGS...]\n",
                   stderr);
        return 2;
    }
    const std::wstring exe = args[1];
    const int runs = _wtoi(args[2]);
    std::wstring testerArgs;
    for (int i = 3; i < count; ++i) testerArgs += (i > 3 ? L" " : L"") + std::wstring(args[i]);
    LocalFree(args);

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double start = NowMs();
        TesterProcess tester(exe, testerArgs);
        HWND window = nullptr;
        const double deadline = start + 30000;
        while (!(window = tester.FindWindowOf(L"#32770", kSimulatedCaption)) && NowMs() < deadline)
            Sleep(1);
        if (!window) {
            std::fputs("vexlo-bench-tester-start: the caption never became the identification\n",
                       stderr);
            return 1;
        }
        times.push_back(NowMs() - start);
        std::printf("ready_ms=%.1f\n", times.back());
        PostMessageW(window, WM_SYSCOMMAND, vexlo::wnd::SC_CLOSE, 0);
        tester.WaitForExit();
    }
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::printf("ready_median_ms=%.1f\n", median);
    return 0;
}
