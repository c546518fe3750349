// The in-memory window system for tests: windows as plain data (MemWindow), a manual clock
// that fires their timers, message boxes recorded and answered at once, the wait cursor as a
// depth and a count. Modal loops do not block: a test-supplied handler drives each modal
// window, or the test makes the dialog with CDialog::Create() and drives it itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MemWindow.h"
#include "Window.h"

namespace vexlo::wnd {

struct MemMessageBox {
    std::string text;
    std::string detail;
    std::string title;
    const Window* owner;  // for comparison only: the owner may be gone by now
    int ownerTemplateId;  // -1 without an owner
    int nesting;          // 1 for a box opened with no other box open, 2 inside one, ...
    int waitCursorDepth;  // the wait cursor's depth while the box was open
    uint64_t atMs;        // the manual clock when it opened
    std::string list;     // the whole list behind the detail (MessageBoxWithList), or empty
};

class MemWindowSystem : public WindowSystem {
public:
    // Installs itself as the window system (SetWindowSystem) and removes itself on destruction.
    MemWindowSystem();
    ~MemWindowSystem() override;
    MemWindowSystem(const MemWindowSystem&) = delete;
    MemWindowSystem& operator=(const MemWindowSystem&) = delete;

    // WindowSystem
    std::unique_ptr<Window> CreateDialogWindow(const DialogTemplate& tpl, WindowEvents* events,
                                               Window* parent) override;
    // Records the box, calls the hook while it is "open", and answers IDOK.
    int MessageBox(Window* owner, const std::string& text, const std::string& detail) override;
    int MessageBoxWithList(Window* owner, const std::string& text, const std::string& detail,
                           const std::string& list) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    // Records the request and answers with the hook's choice (cancelled when there is no hook).
    bool GetSaveFileName(Window* owner, const SaveFileRequest& request, std::string* path) override;
    // The same for the open-file dialog, with its own hook.
    bool GetOpenFileName(Window* owner, const OpenFileRequest& request, std::string* path) override;
    Rect WorkArea() const override { return m_workArea; }

    // ---- Windows
    const std::vector<MemWindow*>& Windows() const { return m_windows; }  // oldest first
    // The newest existing window made from the template, or null.
    MemWindow* FindWindow(int templateId) const;
    // Called by RunModal with the window; it may act, advance the clock and end the dialog.
    void SetModalHandler(std::function<void(MemWindow&)> handler) {
        m_modalHandler = std::move(handler);
    }
    // What RunModal returns when the dialog was not ended (IDCANCEL unless set).
    void SetDefaultModalResult(int result) { m_defaultModalResult = result; }
    int DefaultModalResult() const { return m_defaultModalResult; }
    // Template ids of the windows run modally, in order.
    const std::vector<int>& ModalRuns() const { return m_modalRuns; }

    // ---- The manual clock
    uint64_t NowMs() const { return m_nowMs; }
    // Moves the clock on, firing every due timer of every window in order of due time; a timer
    // re-set in a handler restarts its period, one killed there does not fire again. After each
    // timer, and at the end, the windows paint what asked to be painted (Advance(0) only paints).
    void Advance(uint64_t ms);
    // For code that works in real time beside the window (the connection's worker): advances
    // the clock in 10 ms steps, sleeping 10 ms of real time before each.
    void RunFor(std::chrono::milliseconds real);
    // Like RunFor until `done` holds (checked before each step); false after `timeout`.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // ---- Message boxes
    const std::vector<MemMessageBox>& MessageBoxes() const { return m_boxes; }
    std::vector<std::string> MessageTexts() const;
    void ClearMessageBoxes() { m_boxes.clear(); }
    // Called with each box while it is open (the box's own message loop): the test may
    // advance the clock here, and further boxes may open inside.
    void SetMessageBoxHook(std::function<void(const MemMessageBox&)> hook) {
        m_boxHook = std::move(hook);
    }
    int OpenMessageBoxes() const { return m_openBoxes; }

    // ---- The save-file dialog
    // Called with each request while the dialog is open; returns the path as the user typed
    // it, or nothing for Cancel. The dialog completes it as the real ones do
    // (CompleteSaveFileName).
    void SetSaveFileHook(std::function<std::optional<std::string>(const SaveFileRequest&)> hook) {
        m_saveFileHook = std::move(hook);
    }
    const std::vector<SaveFileRequest>& SaveFileRequests() const { return m_saveFileRequests; }
    void SetOpenFileHook(std::function<std::optional<std::string>(const OpenFileRequest&)> hook) {
        m_openFileHook = std::move(hook);
    }
    // The completed names that hit an existing file: the dialogs ask before replacing it; here
    // the answer is Yes.
    const std::vector<std::string>& ReplaceQuestions() const { return m_replaceQuestions; }

    // ---- Wait cursor
    int WaitCursorDepth() const { return m_waitDepth; }
    int WaitCursorBegins() const { return m_waitBegins; }
    // Ends without a matching Begin (the depth stays at 0).
    int UnbalancedWaitCursorEnds() const { return m_unbalancedWaitEnds; }

    static constexpr unsigned kStepMs = 10;
    // The screen the memory windows live on.
    static constexpr Rect kScreenRect{0, 0, 1920, 1080};
    // The part of it that windows may take: the whole screen unless a test says otherwise.
    void SetWorkArea(const Rect& area) { m_workArea = area; }

private:
    friend class MemWindow;

    void Register(MemWindow* window) { m_windows.push_back(window); }
    void PaintPending();
    void Unregister(MemWindow* window);
    uint64_t NextTimerOrder() { return ++m_timerOrder; }
    int RunModal(MemWindow& window);

    std::vector<MemWindow*> m_windows;
    Rect m_workArea = kScreenRect;
    std::function<void(MemWindow&)> m_modalHandler;
    int m_defaultModalResult;
    std::vector<int> m_modalRuns;
    uint64_t m_nowMs = 0;
    uint64_t m_timerOrder = 0;
    std::vector<MemMessageBox> m_boxes;
    std::function<void(const MemMessageBox&)> m_boxHook;
    int m_openBoxes = 0;
    int m_waitDepth = 0;
    int m_waitBegins = 0;
    int m_unbalancedWaitEnds = 0;
    std::function<std::optional<std::string>(const SaveFileRequest&)> m_saveFileHook;
    std::vector<SaveFileRequest> m_saveFileRequests;
    std::function<std::optional<std::string>(const OpenFileRequest&)> m_openFileHook;
    std::vector<std::string> m_replaceQuestions;
};

}  // namespace vexlo::wnd
