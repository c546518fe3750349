// vexlo-bench-empty-dialog: the floor for the Windows tester's idle figure. An empty dialog of
// the tester's size, made by the dialog manager from an in-memory template as the tester's
// window is, shown, with the tester's two window timers (10 ms and 2000 ms) that do nothing,
// in a plain message loop. It runs until it is closed or ended.
//   vexlo-bench-empty-dialog.exe [--sleeper-ms N]
// --sleeper-ms adds a thread that only sleeps N ms in a loop: the connection worker's idle
// pause, the other periodic wake-up the tester's design keeps.
#include "Win32Api.h"

#include <shellapi.h>

#include <chrono>
#include <span>
#include <string>
#include <thread>

#include "DialogTemplateBuilder.h"
#include "Resource.h"

namespace {

INT_PTR CALLBACK EmptyDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_TIMER:
        return TRUE;  // the timers' work: none
    case WM_COMMAND:
        if (LOWORD(wParam) == vexlo::IDCANCEL) DestroyWindow(hwnd);
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return TRUE;
    case WM_DESTROY:
        PostQuitMessage(0);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    const int sleeperMs =
        count == 3 && std::wstring(args[1]) == L"--sleeper-ms" ? _wtoi(args[2]) : 0;
    LocalFree(args);
    if (sleeperMs > 0) {
        std::thread([sleeperMs] {
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(sleeperMs));
        }).detach();
    }

    const vexlo::DialogTemplate& tester = *vexlo::FindDialogTemplate(vexlo::IDD_TESTER_DIALOG);
    const vexlo::DialogTemplate empty{tester.id,
                                      tester.caption,
                                      tester.width,
                                      tester.height,
                                      tester.styles,
                                      tester.exStyles,
                                      std::span<const vexlo::ControlTemplate>()};
    const std::vector<uint16_t> words = vexlo::wnd::win32::BuildDialogTemplate(empty);
    HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                             reinterpret_cast<LPCDLGTEMPLATEW>(words.data()),
                                             nullptr, &EmptyDialogProc, 0);
    if (!dialog) return 1;
    ShowWindow(dialog, SW_SHOW);
    SetTimer(dialog, 1, 10, nullptr);
    SetTimer(dialog, 2, 2000, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
