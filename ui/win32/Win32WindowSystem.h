// The Win32 window system: dialog windows from the templates (Win32Window), the message box
// (MessageBoxW: OK, the exclamation icon, the application name as title), the wait cursor,
// and the modal message loop that every dialog runs in. It installs itself as the program's
// window system for its lifetime and initialises the common controls.
#pragma once

#include "Win32Api.h"

#include <functional>
#include <string>
#include <vector>

#include "Win32Window.h"
#include "Window.h"

namespace vexlo::wnd {

class Win32WindowSystem : public WindowSystem, public Win32WindowHost {
public:
    // instance: the module whose resources (the icons) the dialogs show; the program's own.
    explicit Win32WindowSystem(HINSTANCE instance = GetModuleHandleW(nullptr));
    ~Win32WindowSystem() override;
    Win32WindowSystem(const Win32WindowSystem&) = delete;
    Win32WindowSystem& operator=(const Win32WindowSystem&) = delete;

    std::unique_ptr<Window> CreateDialogWindow(const DialogTemplate& tpl, WindowEvents* events,
                                               Window* parent) override;
    // MessageBoxW runs a message loop of its own, which keeps every window's timers firing.
    int MessageBox(Window* owner, const std::string& text, const std::string& detail) override;
    // A box of its own, built at run time: the text, the detail, the whole list in a read-only
    // field that scrolls, and OK. The box hook sees it as it sees a message box.
    int MessageBoxWithList(Window* owner, const std::string& text, const std::string& detail,
                           const std::string& list) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    // GetSaveFileNameW: the path comes back in UTF-8 with '/' between its parts, completed by
    // CompleteSaveFileName (an existing path as typed).
    bool GetSaveFileName(Window* owner, const SaveFileRequest& request, std::string* path) override;
    // GetOpenFileNameW, the same way.
    bool GetOpenFileName(Window* owner, const OpenFileRequest& request, std::string* path) override;
    Rect WorkArea() const override;

    HINSTANCE Instance() const override { return m_instance; }
    int WaitCursorDepth() const override { return m_waitDepth; }
    int OpenMessageBoxes() const { return m_openBoxes; }
    // Called with each save-file dialog's request instead of the dialog (tests answer it):
    // false cancels, true gives the path as the user typed it.
    void SetSaveFileHook(std::function<bool(const SaveFileRequest&, std::string* path)> hook) {
        m_saveHook = std::move(hook);
    }
    // Called instead of the question before a file that the completed name hit is replaced:
    // true answers Yes.
    void SetReplaceFileHook(std::function<bool(const std::string& path)> hook) {
        m_replaceHook = std::move(hook);
    }
    void SetOpenFileHook(std::function<bool(const OpenFileRequest&, std::string* path)> hook) {
        m_openHook = std::move(hook);
    }
    // Called with each message box's window as it opens (tests read it and close it).
    void SetMessageBoxHook(std::function<void(HWND box)> hook) { m_boxHook = std::move(hook); }

    // Runs the thread's messages until `done` holds; false when WM_QUIT ended it (the quit
    // message is posted again for the loop outside).
    bool RunMessageLoop(const std::function<bool()>& done) override;
    // What the modal loops do with each message: a dialog of ours gets its keys (Enter, Esc,
    // Tab, ...) first, then the message is dispatched, then the dialog's default button follows
    // the focus.
    void HandleMessage(MSG& msg);
    // The first step of HandleMessage: true when a dialog took the message.
    bool PreTranslate(MSG& msg);

    // The window of this backend behind a handle or a layer window, or null.
    Win32Window* FindWindowOf(HWND hwnd) const;
    static HWND HandleOf(Window* window);

    void Register(Win32Window* window) override { m_windows.push_back(window); }
    void Unregister(Win32Window* window) override;

private:
    static LRESULT CALLBACK MessageBoxCbtHook(int code, WPARAM wParam, LPARAM lParam);
    // The dialog itself (or the test's hook): the name as typed.
    bool AskSaveFileName(Window* owner, const SaveFileRequest& request,
                         const std::string& suggestedName, std::string* typed);

    HINSTANCE m_instance;
    std::vector<Win32Window*> m_windows;
    std::function<void(HWND)> m_boxHook;
    std::function<bool(const SaveFileRequest&, std::string*)> m_saveHook;
    std::function<bool(const OpenFileRequest&, std::string*)> m_openHook;
    std::function<bool(const std::string&)> m_replaceHook;
    int m_openBoxes = 0;
    int m_waitDepth = 0;
};

}  // namespace vexlo::wnd
