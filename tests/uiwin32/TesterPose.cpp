// vexlo-tester-pose: puts vexlotester.exe into the state the screenshot shows. It starts the
// program with --simulate, waits for the controller's identification and readings, picks
// "Max. limit for 5V" as a user would and waits for its value; then it prints the window's
// rectangle on the screen ("X Y WIDTH HEIGHT") and holds the window so until a line arrives on
// its input, when it closes the program. With --settings it then opens the settings sheet from
// the window's menu, waits for it to read the controller and prints the sheet's rectangle
// instead. scripts/screenshot-windows.sh runs it.
// Usage: vexlo-tester-pose.exe VEXLOTESTER_EXE [--settings]
#include "Win32Api.h"

#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "Resource.h"
#include "TesterDriver.h"
#include "Window.h"

int main() {
    using namespace vexlo::test;
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count < 2 || count > 3) {
        std::fputs("usage: vexlo-tester-pose VEXLOTESTER_EXE [--settings]\n", stderr);
        return 2;
    }
    const bool settings = count == 3 && std::wstring(args[2]) == L"--settings";
    TesterProcess tester(args[1], L"--simulate");
    LocalFree(args);
    HWND window = tester.WaitForWindow(L"#32770", kSimulatedCaption);
    if (!window) {
        std::fputs("vexlo-tester-pose: the tester did not identify the controller\n", stderr);
        return 1;
    }
    HWND vin = GetDlgItem(window, vexlo::IDC_VIN);
    HWND value = GetDlgItem(window, vexlo::IDC_VALUE);
    const bool posed = WaitFor([&] { return !Text(vin).empty(); }) &&
                       PickParameter(tester, GetDlgItem(window, vexlo::IDC_MESSAGE),
                                     SelectorItem("Max. limit for 5V")) &&
                       WaitFor([&] { return IsWindowEnabled(value) && !Text(value).empty(); });
    if (!posed) {
        std::fputs("vexlo-tester-pose: the window did not come to its pose\n", stderr);
        return 1;
    }
    // The focus in the value box, as after a click into it, and the pointer out of the way.
    Click(value, 3, 3);
    Send(value, EM_SETSEL, 0, 0);
    HWND shown = window;
    if (settings) {
        PostMessageW(window, WM_SYSCOMMAND, vexlo::IDM_SETTINGS, 0);
        HWND sheet = nullptr;
        const bool read = WaitFor([&] {
            sheet = FindWindowW(L"#32770", L"Settings");
            return sheet &&
                   Text(GetDlgItem(sheet, vexlo::IDC_SETTINGS_STATUS)).rfind(L"Read ", 0) == 0;
        });
        if (!read) {
            std::fputs("vexlo-tester-pose: the settings sheet did not read the controller\n",
                       stderr);
            return 1;
        }
        shown = sheet;
    }
    Sleep(500);  // a few pump ticks, so that every control is painted
    RECT r{};
    GetWindowRect(shown, &r);
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    PostMessageW(window, WM_SYSCOMMAND, vexlo::wnd::SC_CLOSE, 0);
    return tester.WaitForExit() == 0 ? 0 : 1;
}
