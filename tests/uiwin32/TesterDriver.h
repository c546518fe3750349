// Driving vexlotester.exe from another program under Wine, as the system delivers a user's
// input: posted clicks, keys and characters, with every control read back through its
// messages (which the system carries across processes). For the end-to-end suite and for the
// screenshot pose (TesterPose.cpp).
#pragma once

#include "Win32Api.h"

#include <chrono>
#include <functional>
#include <string>

namespace vexlo::test {

constexpr auto kDriverWaitBound = std::chrono::seconds(20);
// The caption of the tester's window once it has found the simulated controller: the
// controller's identification (SimController::kDefaultIdentification).
constexpr const wchar_t* kSimulatedCaption = L"VexloSim v1.0.0 ";

// An environment variable, empty when unset.
std::wstring Environment(const wchar_t* name);
// A path of the build (a Linux path) as Windows programs under Wine name it.
std::wstring WindowsPath(std::wstring path);
// Polls until `done` holds; false after kDriverWaitBound.
bool WaitFor(const std::function<bool()>& done);

std::wstring ClassOf(HWND hwnd);
// A window's text through WM_GETTEXT.
std::wstring Text(HWND hwnd);
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// A click of the left button at a point of the window's client area.
void Click(HWND hwnd, int x, int y);
void PressKey(HWND hwnd, WPARAM key);
void Type(HWND hwnd, const std::wstring& text);
// The message selector's item of a parameter: item 0 is the prompt, then the listed rows.
int SelectorItem(const char* name);

// The program under test, and its windows.
class TesterProcess {
public:
    // Starts the program with the arguments. stdHandles false: with no standard handles and no
    // console, as from a desktop shortcut.
    TesterProcess(const std::wstring& exe, const std::wstring& arguments, bool stdHandles = true);
    ~TesterProcess();  // ends the program if it still runs
    TesterProcess(const TesterProcess&) = delete;
    TesterProcess& operator=(const TesterProcess&) = delete;

    bool Started() const { return m_process != nullptr; }
    // A visible top-level window of the program with the class and, unless empty, the caption.
    HWND FindWindowOf(const std::wstring& className, const std::wstring& caption) const;
    HWND WaitForWindow(const std::wstring& className, const std::wstring& caption) const;
    // The exit status, once the program has ended; -1 when it did not end in time.
    int WaitForExit() const;

private:
    HANDLE m_process = nullptr;
    DWORD m_id = 0;
};

// The user's part: opens the selector's list and clicks the item; false when the list did
// not open.
bool PickParameter(const TesterProcess& tester, HWND selector, int item);
// Clicks into the value box, types the text over what it holds and presses Enter there.
void TypeValueAndEnter(HWND value, const std::wstring& text);

}  // namespace vexlo::test
