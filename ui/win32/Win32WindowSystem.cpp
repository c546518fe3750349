#include "Win32WindowSystem.h"

#include <algorithm>

#include "Resource.h"
#include "Win32Window.h"

namespace vexlo::wnd {

namespace {

// The system whose message box is opening, for its hook (user-interface thread only).
Win32WindowSystem* g_boxSystem = nullptr;

bool IsDialogClass(HWND hwnd) {
    wchar_t name[16] = {};
    GetClassNameW(hwnd, name, static_cast<int>(std::size(name)));
    return std::wstring_view(name) == L"#32770";
}

}  // namespace

Win32WindowSystem::Win32WindowSystem(HINSTANCE instance) : m_instance(instance) {
    // The classes of every control the dialogs have; with the program's manifest they are the
    // common controls of version 6.
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);
    SetWindowSystem(this);
}

Win32WindowSystem::~Win32WindowSystem() {
    while (m_waitDepth > 0) EndWaitCursor();
    if (FindWindowSystem() == this) SetWindowSystem(nullptr);
}

std::unique_ptr<Window> Win32WindowSystem::CreateDialogWindow(const DialogTemplate& tpl, WindowEvents* events,
                                                              Window* parent) {
    auto window = std::make_unique<Win32Window>(*this, tpl, events, dynamic_cast<Win32Window*>(parent));
    if (!window->Handle()) return nullptr;
    return window;
}

void Win32WindowSystem::Unregister(Win32Window* window) {
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
}

Win32Window* Win32WindowSystem::FindWindowOf(HWND hwnd) const {
    if (!hwnd) return nullptr;
    for (Win32Window* window : m_windows) {
        if (window->Handle() == hwnd) return window;
    }
    return nullptr;
}

HWND Win32WindowSystem::HandleOf(Window* window) {
    auto* win32Window = dynamic_cast<Win32Window*>(window);
    return win32Window ? win32Window->Handle() : nullptr;
}

LRESULT CALLBACK Win32WindowSystem::MessageBoxCbtHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && g_boxSystem) {
        auto box = reinterpret_cast<HWND>(wParam);
        Win32WindowSystem* system = g_boxSystem;
        if (IsDialogClass(box) && !system->FindWindowOf(box)) {
            g_boxSystem = nullptr;  // once per box; a box inside the hook sets it again
            if (system->m_boxHook) system->m_boxHook(box);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

int Win32WindowSystem::MessageBox(Window* owner, const std::string& text, const std::string& detail) {
    // A box over a window that is not on screen yet (start-up) stands alone, and then keeps
    // the program's other windows from input itself.
    HWND ownerHwnd = HandleOf(owner);
    if (ownerHwnd && !IsWindowVisible(ownerHwnd)) ownerHwnd = nullptr;
    std::wstring body = ToWide(text);
    if (!detail.empty()) body += L"\n\n" + ToWide(detail);
    const std::wstring title = ToWide(ApplicationName());

    HHOOK hook = nullptr;
    if (m_boxHook) {
        g_boxSystem = this;
        hook = SetWindowsHookExW(WH_CBT, &Win32WindowSystem::MessageBoxCbtHook, nullptr, GetCurrentThreadId());
    }
    ++m_openBoxes;
    // The pointer over the box is an arrow even while the window works under the wait cursor:
    // the box sets its own cursor, and the windows under the wait cursor keep theirs.
    MessageBoxW(ownerHwnd, body.c_str(), title.c_str(),
                MB_OK | MB_ICONEXCLAMATION | (ownerHwnd ? MB_APPLMODAL : MB_TASKMODAL));
    --m_openBoxes;
    if (hook) UnhookWindowsHookEx(hook);
    g_boxSystem = nullptr;
    if (m_waitDepth > 0) SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return IDOK;
}

void Win32WindowSystem::BeginWaitCursor() {
    ++m_waitDepth;
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

void Win32WindowSystem::EndWaitCursor() {
    if (m_waitDepth == 0) return;
    if (--m_waitDepth == 0) SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

bool Win32WindowSystem::RunMessageLoop(const std::function<bool()>& done) {
    while (!done()) {
        MSG msg;
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (got == -1) return false;
        HandleMessage(msg);
    }
    return true;
}

void Win32WindowSystem::HandleMessage(MSG& msg) {
    // Only the user's input can move the focus or be a dialog's key; the rest (the pump's
    // timer, a hundred times a second) goes straight to its window, without the look-ups.
    const bool input = (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
                       (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST);
    if (!input) {
        DispatchMessageW(&msg);
        return;
    }
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (!PreTranslate(msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Looked up again: the window may have gone while the message was handled.
    if (Win32Window* window = FindWindowOf(root)) window->TrackFocus();
}

bool Win32WindowSystem::PreTranslate(MSG& msg) {
    if (!msg.hwnd) return false;
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    Win32Window* window = FindWindowOf(root);
    if (!window) return false;
    if (window->TranslateDialogKey(msg)) return true;
    return IsDialogMessageW(root, &msg) != FALSE;
}

}  // namespace vexlo::wnd
