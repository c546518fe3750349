// The Qt 6 Widgets window system: dialog windows from templates (QtWindow), the modal message
// box (QMessageBox: OK, warning icon, the application name as title) and the wait cursor
// (the application's override cursor). Needs a QApplication to exist; it installs itself as
// the program's window system for its lifetime.
#pragma once

#include <QFont>
#include <QIcon>
#include <functional>

#include "Window.h"

class QFileDialog;
class QMessageBox;
class QWidget;

namespace vexlo::wnd {

class QtWindowSystem : public WindowSystem {
public:
    QtWindowSystem();
    ~QtWindowSystem() override;
    QtWindowSystem(const QtWindowSystem&) = delete;
    QtWindowSystem& operator=(const QtWindowSystem&) = delete;

    std::unique_ptr<Window> CreateDialogWindow(const DialogTemplate& tpl, WindowEvents* events,
                                               Window* parent) override;
    // Runs the box's own event loop, so every window's timers keep firing while it is open.
    int MessageBox(Window* owner, const std::string& text, const std::string& detail) override;
    // The list goes to the box's details ("Show Details..."), which scroll.
    int MessageBoxWithList(Window* owner, const std::string& text, const std::string& detail,
                           const std::string& list) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    // QFileDialog, asking before it replaces a file; the path in the file system's encoding,
    // completed by CompleteSaveFileName (an existing path as typed).
    bool GetSaveFileName(Window* owner, const SaveFileRequest& request, std::string* path) override;
    bool GetOpenFileName(Window* owner, const OpenFileRequest& request, std::string* path) override;
    Rect WorkArea() const override;

    // Called with each box just before it runs (tests close it from a timer); the question
    // before a file is replaced is such a box too.
    void SetMessageBoxHook(std::function<void(QMessageBox&)> hook) { m_boxHook = std::move(hook); }
    // Called with each save-file dialog just before it runs (tests type into it from a timer).
    void SetSaveDialogHook(std::function<void(QFileDialog&)> hook) {
        m_saveDialogHook = std::move(hook);
    }
    int WaitCursorDepth() const { return m_waitDepth; }

    // The dialog font: DejaVu Sans 7.5 pt, standing in for the templates' 8-point shell dialog
    // font.
    static QFont DialogFont();
    // The icon with every size it comes in; null for an unknown id.
    static QIcon LoadIcon(int iconId);
    // The widget of a window of this backend, or null.
    static QWidget* WidgetOf(Window* window);

private:
    std::function<void(QMessageBox&)> m_boxHook;
    std::function<void(QFileDialog&)> m_saveDialogHook;
    int m_waitDepth = 0;
};

}  // namespace vexlo::wnd
