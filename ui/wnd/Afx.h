// A small dialog framework on top of the window layer: dialogs from templates, control
// wrappers, data exchange, timers, message boxes and the wait cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Window.h"

namespace vexlo {

class CDialog;

// A control of a dialog, addressed by identifier; unattached until DDX_Control.
class CWnd {
public:
    virtual ~CWnd() = default;
    bool IsAttached() const { return m_window != nullptr; }
    int GetDlgCtrlID() const { return m_id; }
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    void EnableWindow(bool enable);
    bool IsWindowEnabled() const;
    void ShowWindow(bool show);
    bool IsWindowVisible() const;

    void Attach(wnd::Window* window, int id) {
        m_window = window;
        m_id = id;
    }

protected:
    wnd::Window* m_window = nullptr;
    int m_id = 0;
};

class CButton : public CWnd {};
class CEdit : public CWnd {};
class CStatic : public CWnd {};

class CComboBox : public CWnd {
public:
    int AddString(const std::string& text);
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);  // raises no CBN_SELCHANGE
    intptr_t GetItemData(int index) const;
    int SetItemData(int index, intptr_t data);
    std::string GetLBText(int index) const;
};

class CDataExchange {
public:
    CDataExchange(CDialog* dialog, bool saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CDialog* m_pDlgWnd;
    bool m_bSaveAndValidate;  // true: controls -> members; false: members -> controls
};

// Attaches the member to the dialog's control (of the dialog's current window).
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
// Copies between a string member and a control's text; the control is written only when its
// text differs from the string (wnd::Window::SetControlText).
void DDX_Text(CDataExchange* pDX, int id, std::string& value);

class CDialog : public wnd::WindowEvents {
public:
    explicit CDialog(int templateId, CDialog* parent = nullptr);
    ~CDialog() override;

    // Creates the window, runs OnInitDialog, runs it modally, then DestroyWindow. Result: IDOK
    // or IDCANCEL (or what EndDialog was given).
    int DoModal();
    // Creates the window and runs OnInitDialog without a modal loop (tests drive it).
    bool Create();
    // Shows a window made by Create beside the others, or brings it to the front. Such a window
    // is no owner of message boxes and dialogs opened without a parent: those belong to the
    // newest window that runs modally (or was made by Create and never shown this way).
    void ShowModeless();

    virtual bool OnInitDialog();  // base: the first data exchange, UpdateData(false)
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual bool DestroyWindow();
    virtual void OnOK();      // ends the dialog with IDOK
    virtual void OnCancel();  // ends the dialog with IDCANCEL
    void EndDialog(int result);

    // Message routing; a derived dialog overrides these as its message map. The base
    // OnCommand sends IDOK to OnOK and IDCANCEL to OnCancel; the base OnSysCommand hands the
    // command to the window's default (Close cancels, Minimize minimises).
    virtual void OnCommand(int controlId, int notification);
    virtual void OnTimer(uintptr_t timerId);
    virtual void OnSysCommand(unsigned command, intptr_t param);
    virtual void OnSize(int width, int height);  // base: nothing

    bool UpdateData(bool saveAndValidate = true);
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    uintptr_t SetTimer(uintptr_t id, unsigned periodMs);
    bool KillTimer(uintptr_t id);
    void BeginWaitCursor();
    void EndWaitCursor();

    int GetTemplateId() const { return m_templateId; }
    wnd::Window* GetWindow() const { return m_window.get(); }

    // wnd::WindowEvents
    void OnCommandEvent(int controlId, int notification) override;
    void OnTimerEvent(uintptr_t timerId) override;
    void OnSysCommandEvent(unsigned command, intptr_t param) override;
    void OnSizeEvent(int width, int height) override;

    bool IsModeless() const { return m_modeless; }

protected:
    int m_templateId;
    CDialog* m_parent;
    std::unique_ptr<wnd::Window> m_window;

private:
    bool m_modeless = false;

    // Makes the window from the template (once); the owner is the parent's window or, without
    // a parent, the active dialog's.
    bool CreateFromTemplate();
};

// The modal message box of the application (OK, exclamation icon, application name as title).
int AfxMessageBox(const std::string& text, const std::string& detail = std::string());

// The wait cursor for as long as the object lives, so every way out of a handler removes it.
class WaitCursor {
public:
    explicit WaitCursor(CDialog& dialog) : m_dialog(dialog) { m_dialog.BeginWaitCursor(); }
    ~WaitCursor() { m_dialog.EndWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    CDialog& m_dialog;
};

}  // namespace vexlo
