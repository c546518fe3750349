/*
 * Runs dialogs made from templates on top of the window layer and addresses their controls by
 * identifier. CreateFromTemplate makes the window with the dialog as its event receiver and lists
 * the dialog in LiveDialogs; OnInitDialog then fills the controls through UpdateData and
 * DoDataExchange. Events come back through the On...Event methods, which pass them to the virtual
 * handlers a derived dialog overrides. The dialog owns its window, and both DestroyWindow and the
 * destructor take the dialog off the list before releasing it.
 */
#include "Afx.h"

#include <algorithm>
#include <vector>

#include "Resource.h"

namespace vexlo {

namespace {

// Dialogs whose windows exist, oldest first. The newest one is the active window: it owns
// message boxes and dialogs opened without a parent, as the active window does on the
// desktop. User-interface thread only.
std::vector<CDialog*>& LiveDialogs() {
    static std::vector<CDialog*> dialogs;
    return dialogs;
}

// Walks from newest to oldest. With modal A opened first and modeless B after it, B is skipped and
// A's window is returned. With no dialog to choose the result is null, which the callers pass on
// as the owner.
wnd::Window* ActiveWindow() {
    const auto& dialogs = LiveDialogs();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        // A modeless window beside the main one (the chart) owns nobody's boxes.
        if (!(*it)->IsModeless()) return (*it)->GetWindow();
    }
    return nullptr;
}

void Forget(CDialog* dialog) {
    auto& dialogs = LiveDialogs();
    dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), dialog), dialogs.end());
}

}  // namespace

// ---- CWnd and the control wrappers: an unattached control ignores calls and reads empty.

void CWnd::SetWindowText(const std::string& text) {
    if (m_window) m_window->SetControlText(m_id, text);
}

std::string CWnd::GetWindowText() const {
    return m_window ? m_window->GetControlText(m_id) : std::string();
}

void CWnd::EnableWindow(bool enable) {
    if (m_window) m_window->EnableControl(m_id, enable);
}

bool CWnd::IsWindowEnabled() const {
    return m_window && m_window->IsControlEnabled(m_id);
}

void CWnd::ShowWindow(bool show) {
    if (m_window) m_window->ShowControl(m_id, show);
}

bool CWnd::IsWindowVisible() const {
    return m_window && m_window->IsControlVisible(m_id);
}

int CComboBox::AddString(const std::string& text) {
    return m_window ? m_window->ComboAddString(m_id, text) : wnd::CB_ERR;
}

int CComboBox::GetCount() const {
    return m_window ? m_window->ComboGetCount(m_id) : wnd::CB_ERR;
}

int CComboBox::GetCurSel() const {
    return m_window ? m_window->ComboGetCurSel(m_id) : wnd::CB_ERR;
}

int CComboBox::SetCurSel(int index) {
    return m_window ? m_window->ComboSetCurSel(m_id, index) : wnd::CB_ERR;
}

intptr_t CComboBox::GetItemData(int index) const {
    return m_window ? m_window->ComboGetItemData(m_id, index) : wnd::CB_ERR;
}

int CComboBox::SetItemData(int index, intptr_t data) {
    return m_window ? m_window->ComboSetItemData(m_id, index, data) : wnd::CB_ERR;
}

std::string CComboBox::GetLBText(int index) const {
    return m_window ? m_window->ComboGetItemText(m_id, index) : std::string();
}

// ---- Data exchange

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    // At every exchange, not once: a dialog made again after a close has a new window.
    control.Attach(pDX->m_pDlgWnd->GetWindow(), id);
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value) {
    wnd::Window* window = pDX->m_pDlgWnd->GetWindow();
    // Without a window the exchange is skipped in both directions, so saving does not wipe the
    // member with an empty text.
    if (window == nullptr) {
        return;
    }
    if (pDX->m_bSaveAndValidate) {
        value = window->GetControlText(id);
    } else {
        window->SetControlText(id, value);  // which leaves a text the control shows alone
    }
}

// ---- CDialog

CDialog::CDialog(int templateId, CDialog* parent) : m_templateId(templateId), m_parent(parent) {}

CDialog::~CDialog() {
    // A derived dialog's DestroyWindow can no longer run here; the window still goes, with
    // its timers, so that nothing reaches this object afterwards.
    if (m_window) {
        // LiveDialogs holds plain pointers; one left behind would outlive this object.
        Forget(this);
        m_window.reset();
    }
}

bool CDialog::CreateFromTemplate() {
    // An existing window is kept, so the dialog is not listed twice.
    if (m_window) {
        return true;
    }
    const DialogTemplate* tpl = FindDialogTemplate(m_templateId);
    if (tpl == nullptr) {
        return false;
    }
    // Looked up before this dialog joins the list, so it cannot become its own owner. A parent
    // that has no window yields a null owner; the active window is not tried instead.
    wnd::Window* owner = m_parent ? m_parent->GetWindow() : ActiveWindow();
    m_window = wnd::GetWindowSystem().CreateDialogWindow(*tpl, this, owner);
    if (!m_window) {
        return false;
    }
    LiveDialogs().push_back(this);
    return true;
}

int CDialog::DoModal() {
    if (!CreateFromTemplate()) {
        return -1;
    }
    OnInitDialog();
    // OnInitDialog may destroy the window, and then there is nothing to run. The result goes into
    // a local because DestroyWindow releases the window next.
    const int result = m_window ? m_window->RunModal() : IDCANCEL;
    DestroyWindow();
    return result;
}

bool CDialog::Create() {
    if (!CreateFromTemplate()) {
        return false;
    }
    OnInitDialog();
    return true;
}

void CDialog::ShowModeless() {
    if (!m_window) return;
    // Set before the window is shown, so ActiveWindow already skips it for a box raised during the
    // showing.
    m_modeless = true;
    m_window->ShowModeless();
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(CDataExchange*) {}

bool CDialog::DestroyWindow() {
    if (!m_window) {
        return false;
    }
    Forget(this);
    m_window.reset();
    // The same object may be run again by DoModal and must then count as an owner.
    m_modeless = false;
    return true;
}

void CDialog::OnOK() {
    // Copies the controls into the members while the window still exists; after DoModal the caller
    // can read only the members.
    if (UpdateData(true)) {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int result) {
    if (m_window) m_window->EndDialog(result);
}

void CDialog::OnCommand(int controlId, int notification) {
    // Other notifications can carry the same identifiers; without this check they too could close
    // the dialog.
    if (notification != wnd::BN_CLICKED) {
        return;
    }
    if (controlId == IDOK) {
        OnOK();
    } else if (controlId == IDCANCEL) {
        OnCancel();
    }
}

void CDialog::OnTimer(uintptr_t) {}

void CDialog::OnSize(int, int) {}

void CDialog::OnSysCommand(unsigned command, intptr_t param) {
    if (m_window) m_window->DefaultSysCommand(command, param);
}

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return true;
}

void CDialog::SetWindowText(const std::string& text) {
    if (m_window) m_window->SetText(text);
}

std::string CDialog::GetWindowText() const {
    return m_window ? m_window->GetText() : std::string();
}

uintptr_t CDialog::SetTimer(uintptr_t id, unsigned periodMs) {
    return m_window ? m_window->SetTimer(id, periodMs) : 0;
}

bool CDialog::KillTimer(uintptr_t id) {
    return m_window && m_window->KillTimer(id);
}

void CDialog::BeginWaitCursor() {
    wnd::GetWindowSystem().BeginWaitCursor();
}

void CDialog::EndWaitCursor() {
    wnd::GetWindowSystem().EndWaitCursor();
}

void CDialog::OnCommandEvent(int controlId, int notification) {
    OnCommand(controlId, notification);
}

void CDialog::OnTimerEvent(uintptr_t timerId) {
    OnTimer(timerId);
}

void CDialog::OnSysCommandEvent(unsigned command, intptr_t param) {
    OnSysCommand(command, param);
}

void CDialog::OnSizeEvent(int width, int height) {
    OnSize(width, height);
}

int AfxMessageBox(const std::string& text, const std::string& detail) {
    return wnd::GetWindowSystem().MessageBox(ActiveWindow(), text, detail);
}

}  // namespace vexlo
