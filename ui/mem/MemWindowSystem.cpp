/*
 * Lets dialog code run without a screen: what would wait for a user is answered within the call,
 * through a hook if the test has set one, and mostly recorded for the test to read. RunModal takes
 * a window through its modal life, and Advance moves the manual clock that timers and message box
 * times share. RunFor and RunUntil tie that clock to real time by calling Advance in fixed steps.
 * Hooks and timer handlers run in the middle of these methods and may call back in, so state is
 * updated and functions or ids are copied out first.
 */
#include "MemWindowSystem.h"

#include <algorithm>
#include <thread>

#include "Resource.h"
#include "SaveFileName.h"

namespace vexlo::wnd {

MemWindowSystem::MemWindowSystem() : m_defaultModalResult(IDCANCEL) {
    SetWindowSystem(this);
}

MemWindowSystem::~MemWindowSystem() {
    // A system constructed later takes over as the installed one; clearing the slot then would
    // remove the newer one.
    if (FindWindowSystem() == this) {
        SetWindowSystem(nullptr);
    }
}

std::unique_ptr<Window> MemWindowSystem::CreateDialogWindow(const DialogTemplate& tpl,
                                                            WindowEvents* events, Window* parent) {
    return std::make_unique<MemWindow>(*this, tpl, events, parent);
}

void MemWindowSystem::Unregister(MemWindow* window) {
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
}

MemWindow* MemWindowSystem::FindWindow(int templateId) const {
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
        if ((*it)->TemplateId() == templateId) return *it;
    }
    return nullptr;
}

int MemWindowSystem::RunModal(MemWindow& window) {
    // Recorded before the early return, so a dialog that ends itself during initialisation still
    // counts as a run.
    m_modalRuns.push_back(window.TemplateId());
    if (window.m_ended) {
        return window.m_result;  // ended during OnInitDialog: never shown
    }
    window.m_shown = true;
    window.m_runningModal = true;
    if (m_modalHandler) {
        auto handler = m_modalHandler;  // the handler may replace itself
        handler(window);
    }
    window.m_runningModal = false;
    // Without a handler, or with one that leaves the dialog open, the default result ends it here.
    if (!window.m_ended) {
        window.EndDialog(m_defaultModalResult);
    }
    return window.m_result;
}

void MemWindowSystem::Advance(uint64_t ms) {
    // The target is fixed on entry. From 0, Advance(100) with one 30 ms timer fires at 30, 60 and
    // 90, then leaves the clock at 100 and the timer due at 120.
    const uint64_t target = m_nowMs + ms;
    for (;;) {
        // The next due timer across all windows; windows and timers may come and go in every
        // handler, so look again each time.
        MemWindow* window = nullptr;
        const MemTimer* next = nullptr;
        for (MemWindow* w : m_windows) {
            for (const MemTimer& t : w->m_timers) {
                if (t.dueMs > target) continue;
                // Timers due at the same moment fire in the order they were set, whichever window
                // owns them.
                if (!next || t.dueMs < next->dueMs ||
                    (t.dueMs == next->dueMs && t.setOrder < next->setOrder)) {
                    next = &t;
                    window = w;
                }
            }
        }
        if (!next) break;
        // The handler may change the timer list and leave next dangling, so the id is copied out
        // beforehand.
        const uintptr_t id = next->id;
        m_nowMs = std::max(m_nowMs, next->dueMs);
        // Due again one period from now, unless the handler re-sets or kills it.
        for (MemTimer& t : window->m_timers) {
            // Moved on before the handler runs, so an Advance called inside it does not find the
            // same timer still due.
            if (t.id == id) t.dueMs = m_nowMs + t.periodMs;
        }
        window->FireTimer(id);
        PaintPending();
    }
    // A handler that advanced the clock itself may already have passed this target; the clock must
    // not go back.
    m_nowMs = std::max(m_nowMs, target);
    PaintPending();
}

void MemWindowSystem::PaintPending() {
    // A paint may not open or close windows, but copy the list all the same: it is cheap.
    const std::vector<MemWindow*> windows = m_windows;
    for (MemWindow* w : windows) w->PaintPending();
}

bool MemWindowSystem::GetSaveFileName(Window*, const SaveFileRequest& request, std::string* path) {
    m_saveFileRequests.push_back(request);
    if (!m_saveFileHook) return false;
    auto hook = m_saveFileHook;  // the hook may replace itself
    const std::optional<std::string> typed = hook(request);
    if (!typed) return false;
    // As the real dialogs complete a name; a name the extension made that hits an existing file
    // is recorded as the question the dialogs ask, answered Yes.
    const std::string chosen = CompleteSaveFileName(*typed, request.extension);
    if (chosen != *typed && PathExists(chosen)) m_replaceQuestions.push_back(chosen);
    if (path) *path = chosen;
    return true;
}

// Unlike the save dialog, keeps no record of the request and hands the path on as chosen, without
// completing it. On Cancel, path is left untouched.
bool MemWindowSystem::GetOpenFileName(Window*, const OpenFileRequest& request, std::string* path) {
    if (!m_openFileHook) return false;
    auto hook = m_openFileHook;
    const std::optional<std::string> chosen = hook(request);
    if (!chosen) return false;
    if (path) *path = *chosen;
    return true;
}

void MemWindowSystem::RunFor(std::chrono::milliseconds real) {
    // Rounds up to whole steps: 25 ms takes three and moves the clock 30 ms.
    for (auto spent = std::chrono::milliseconds(0); spent < real;
         spent += std::chrono::milliseconds(kStepMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        Advance(kStepMs);
    }
}

bool MemWindowSystem::RunUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Tested after done, so a zero timeout still checks the condition once. The limit is real
        // time, not the manual clock.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        Advance(kStepMs);
    }
    return true;
}

int MemWindowSystem::MessageBox(Window* owner, const std::string& text, const std::string& detail) {
    return MessageBoxWithList(owner, text, detail, "");
}

int MemWindowSystem::MessageBoxWithList(Window* owner, const std::string& text,
                                        const std::string& detail, const std::string& list) {
    const auto* memOwner = dynamic_cast<const MemWindow*>(owner);
    ++m_openBoxes;
    MemMessageBox box{
        text,        detail,      ApplicationName(), owner, memOwner ? memOwner->TemplateId() : -1,
        m_openBoxes, m_waitDepth, m_nowMs,           list};
    m_boxes.push_back(box);
    if (m_boxHook) {
        auto hook = m_boxHook;  // the hook may replace itself
        // Gets the local box, not the element in m_boxes: a box opened inside the hook appends to
        // that vector and may move its elements.
        hook(box);
    }
    --m_openBoxes;
    return IDOK;
}

std::vector<std::string> MemWindowSystem::MessageTexts() const {
    std::vector<std::string> texts;
    for (const MemMessageBox& box : m_boxes) texts.push_back(box.text);
    return texts;
}

void MemWindowSystem::BeginWaitCursor() {
    ++m_waitDepth;
    ++m_waitBegins;
}

void MemWindowSystem::EndWaitCursor() {
    // A surplus end must not push the depth below zero, or the next Begin would only bring it back
    // to 0.
    if (m_waitDepth == 0) {
        ++m_unbalancedWaitEnds;
        return;
    }
    --m_waitDepth;
}

}  // namespace vexlo::wnd
