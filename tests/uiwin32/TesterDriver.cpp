/*
 * Starts the tester as a separate process, finds its windows and works them through window
 * messages. Input is posted and returns at once, while questions to a control are sent with a time
 * limit, so a hung program can't block the caller for good. After posting input, a caller
 * therefore polls until the effect shows. The process object comes first, since windows are
 * searched by its process id, and it ends the program when it goes out of scope.
 */
#include "TesterDriver.h"

#include <thread>

#include "ParamTables.h"

namespace vexlo::test {

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, static_cast<DWORD>(std::size(value)));
    // When the buffer is too small, the call returns the size it needs and not the length copied.
    // A value of 1023 characters still fits; a longer one is treated like an unset variable.
    return length > 0 && length < std::size(value) ? std::wstring(value) : std::wstring();
}

// A path of the build (a Linux path) as Windows programs under Wine name it.
std::wstring WindowsPath(std::wstring path) {
    // Wine shows the Linux root as drive Z:, so /build/a.exe becomes Z:\build\a.exe. A path
    // without a leading slash gets no drive, only the backslashes.
    if (!path.empty() && path.front() == L'/') path = L"Z:" + path;
    for (wchar_t& ch : path) {
        if (ch == L'/') ch = L'\\';
    }
    return path;
}

bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDriverWaitBound;
    // The condition is tested before the deadline, so it is evaluated at least once. Its own
    // running time adds to the bound.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, static_cast<int>(std::size(name)));
    return name;
}

// A window's text through WM_GETTEXT, which the system carries across processes.
std::wstring Text(HWND hwnd) {
    wchar_t text[512] = {};
    DWORD_PTR result = 0;
    // The zeroed buffer makes a window that doesn't answer within 5 seconds read as empty text.
    SendMessageTimeoutW(hwnd, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 5000, &result);
    return text;
}

LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Starting from 0 means that a timeout or a failure returns 0.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG, 15000, &result);
    return static_cast<LRESULT>(result);
}

// A click of the left button at a point of the window's client area.
void Click(HWND hwnd, int x, int y) {
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

void PressKey(HWND hwnd, WPARAM key) {
    PostMessageW(hwnd, WM_KEYDOWN, key, 1);
    // Bits 30 and 31 mark a key that was down and is now released, as the system sets them for a
    // real key-up.
    PostMessageW(hwnd, WM_KEYUP, key, 0xC0000001);
}

void Type(HWND hwnd, const std::wstring& text) {
    // The characters are posted directly, without key presses, so the keyboard layout plays no
    // part.
    for (wchar_t ch : text) PostMessageW(hwnd, WM_CHAR, ch, 1);
}

// The message selector's item of a parameter: item 0 is the prompt, then the listed rows.
int SelectorItem(const char* name) {
    int item = 0;
    for (const ParamDef& row : EepromParamTable) {
        if (!IsSelectorRow(row)) continue;
        // Counting comes before comparing, so the first listed row is item 1, after the prompt. A
        // name that is unknown or not listed gives -1.
        ++item;
        if (std::string(row.name) == name) return item;
    }
    return -1;
}

TesterProcess::TesterProcess(const std::wstring& exe, const std::wstring& arguments,
                             bool stdHandles) {
    const std::wstring path = WindowsPath(exe);
    // The path is quoted so that blanks in it don't split it. The string must be writable, because
    // `CreateProcessW` may change it in place.
    std::wstring commandLine = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (!stdHandles) startup.dwFlags = STARTF_USESTDHANDLES;  // all three null
    PROCESS_INFORMATION info{};
    if (CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                       stdHandles ? 0 : DETACHED_PROCESS, nullptr, nullptr, &startup, &info)) {
        m_process = info.hProcess;
        m_id = info.dwProcessId;
        // The process handle is kept for waiting and for the exit status. If the start failed, it
        // stays null and `Started` returns false.
        CloseHandle(info.hThread);
    }
}

TesterProcess::~TesterProcess() {
    if (!m_process) return;
    // A wait of zero only asks whether the program still runs; one that has ended keeps its own
    // exit status.
    if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) TerminateProcess(m_process, 99);
    CloseHandle(m_process);
}

HWND TesterProcess::FindWindowOf(const std::wstring& className, const std::wstring& caption) const {
    // `EnumWindows` takes a plain function, so the lambda can't capture, and its inputs and result
    // travel through this struct.
    struct Search {
        DWORD id;
        const std::wstring* className;
        const std::wstring* caption;
        HWND found;
    } search{m_id, &className, &caption, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            // The caption is read only after these checks, so text messages go to this program's
            // matching windows and not to every window on the desktop.
            if (owner != s->id || !IsWindowVisible(hwnd) || ClassOf(hwnd) != *s->className)
                return TRUE;
            if (!s->caption->empty() && Text(hwnd) != *s->caption) return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND TesterProcess::WaitForWindow(const std::wstring& className,
                                  const std::wstring& caption) const {
    HWND found = nullptr;
    // The result of the wait is not needed, since `found` is still null after a timeout.
    WaitFor([&] { return (found = FindWindowOf(className, caption)) != nullptr; });
    return found;
}

int TesterProcess::WaitForExit() const {
    const auto bound = static_cast<DWORD>(std::chrono::milliseconds(kDriverWaitBound).count());
    if (WaitForSingleObject(m_process, bound) != WAIT_OBJECT_0) return -1;
    DWORD status = 0;
    GetExitCodeProcess(m_process, &status);
    return static_cast<int>(status);
}

bool PickParameter(const TesterProcess& tester, HWND selector, int item) {
    Send(selector, CB_SHOWDROPDOWN, TRUE);
    HWND list = tester.WaitForWindow(L"ComboLBox", L"");
    if (!list) return false;
    // The item's place from the list's item height and first shown item (messages without
    // pointers, which need no carrying across processes).
    const auto itemHeight = static_cast<int>(Send(list, LB_GETITEMHEIGHT, 0));
    const auto top = static_cast<int>(Send(list, LB_GETTOPINDEX));
    // A height of 0 is also what `Send` gives when the list doesn't answer, and no click position
    // can be worked out from it.
    if (itemHeight <= 0) return false;
    // The click aims at the middle of the row. With item 12, first shown item 10 and a height of
    // 16, y is 2 * 16 + 8 = 40.
    Click(list, 10, (item - top) * itemHeight + itemHeight / 2);
    return true;
}

void TypeValueAndEnter(HWND value, const std::wstring& text) {
    Click(value, 3, 3);
    Send(value, EM_SETSEL, 0, -1);
    Type(value, text);
    // The characters and Enter are posted to the same window in order, so Enter is handled after
    // the last character.
    PressKey(value, VK_RETURN);
}

}  // namespace vexlo::test
