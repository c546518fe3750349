// A dialog window of the Win32 backend: a real dialog made by the dialog manager from the
// template (DialogTemplateBuilder.h), with the system's STATIC, BUTTON, EDIT and COMBOBOX
// controls. It passes the dialog's messages to the window layer's events by the layer's rules
// (WindowRules.h): clicks, a user's pick in a combo box, Enter, Esc, the close box, system
// commands (the system menu), timers. Texts are Windows-1252 in the layer, UTF-16 here.
#pragma once

#include "Win32Api.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Window.h"
#include "WindowRules.h"

namespace vexlo::wnd {

class Win32Window;
struct Win32ChartPaint;  // what a chart control paints (Win32Window.cpp)

// What a window needs of the window system that made it. The system (Win32WindowSystem)
// provides it; the window knows it only by this, so that calls between the two run one way.
class Win32WindowHost {
public:
    virtual HINSTANCE Instance() const = 0;
    // Every live window, so that the modal loops give each its keys.
    virtual void Register(Win32Window* window) = 0;
    virtual void Unregister(Win32Window* window) = 0;
    virtual int WaitCursorDepth() const = 0;
    // Runs the thread's messages until `done` holds; false when WM_QUIT ended it.
    virtual bool RunMessageLoop(const std::function<bool()>& done) = 0;

protected:
    ~Win32WindowHost() = default;
};

class Win32Window : public Window {
public:
    // Check Handle() afterwards: null when the dialog manager could not make the window.
    Win32Window(Win32WindowHost& system, const DialogTemplate& tpl, WindowEvents* events,
                Win32Window* owner);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Window
    void SetText(const std::string& text) override;
    std::string GetText() const override;
    Rect GetWindowRect() const override;
    void MoveWindow(const Rect& rect, bool repaint) override;
    Rect GetClientRect() const override;
    bool IsIconic() const override;
    void SetIcon(int iconId, bool big) override;
    bool HasSystemMenu() const override;
    void AppendSystemMenuSeparator() override;
    void AppendSystemMenuItem(unsigned command, const std::string& text) override;
    void DefaultSysCommand(unsigned command, intptr_t param) override;
    uintptr_t SetTimer(uintptr_t id, unsigned periodMs) override;
    bool KillTimer(uintptr_t id) override;
    bool HasControl(int id) const override;
    std::string GetControlText(int id) const override;
    void EnableControl(int id, bool enable) override;
    bool IsControlEnabled(int id) const override;
    void ShowControl(int id, bool show) override;
    bool IsControlVisible(int id) const override;
    Rect GetControlRect(int id) const override;
    void MoveControl(int id, const Rect& rect) override;
    void SetChart(int id, const Chart* chart) override;
    void InvalidateControl(int id) override;
    int ComboAddString(int id, const std::string& text) override;
    int ComboGetCount(int id) const override;
    int ComboGetCurSel(int id) const override;
    int ComboSetCurSel(int id, int index) override;
    intptr_t ComboGetItemData(int id, int index) const override;
    int ComboSetItemData(int id, int index, intptr_t data) override;
    std::string ComboGetItemText(int id, int index) const override;
    void TableSetColumns(int id, const std::vector<TableColumn>& columns) override;
    void TableSetRowCount(int id, int rows) override;
    int TableGetRowCount(int id) const override;
    void TableSetCell(int id, int row, int column, const std::string& text) override;
    std::string TableGetCell(int id, int row, int column) const override;
    void TableSetRowMarked(int id, int row, bool marked) override;
    bool TableIsRowMarked(int id, int row) const override;
    int TableGetCurSel(int id) const override;
    void TableSetCurSel(int id, int row) override;
    bool TableBeginEdit(int id, int row, int column, const std::string& text) override;
    void TableCancelEdit(int id) override;
    bool TableIsEditing(int id) const override;
    int TableGetEditRow(int id) const override;
    std::string TableGetEditText(int id) const override;
    int RunModal() override;
    void ShowModeless() override;
    void EndDialog(int result) override;

    // ---- For the window system and tests
    HWND Handle() const { return m_hwnd; }
    // The first control with the id (template order), or null.
    HWND ControlHandle(int id) const;
    const DialogTemplate& Template() const { return m_template; }
    // Shows the window without a modal loop: centred on its owner (or the screen) when
    // `centre` holds, and with the focus on its first tab stop the first time.
    void Show(bool centre = true);
    // How many times a chart control has painted itself (0 for any other control).
    int ChartPaintCount(int id) const;
    // The outer size the window may not be made smaller than: its size as first made.
    int MinTrackWidth() const { return m_minTrackWidth; }
    int MinTrackHeight() const { return m_minTrackHeight; }
    bool IsEnded() const { return m_ended; }
    int Result() const { return m_result; }
    // The control that has the keyboard focus (a combo box's edit field counts as the box), or 0.
    int FocusedControlId() const;
    // The edit control laid over a table's cell while it is edited, or null.
    HWND TableEditor() const { return m_editor; }

    // Enter and Esc of the dialog's controls, taken before the dialog manager would: true
    // when the key was this window's (a combo box with its list open keeps them). Before them
    // come a table editor's keys and the template's accelerators.
    bool TranslateDialogKey(const MSG& msg);
    // The user's keys and the close box, as the window layer's rules turn them into commands.
    void PressEnter();
    void PressEsc();
    void PressCloseBox();
    // Draws the button that Enter would press as the default one. The modal loops call
    // TrackFocus after each message, so that the look follows the focus however it moved (a
    // click, Tab, a mnemonic).
    void ShowDefaultButton();
    void TrackFocus();

private:
    // Window: a text the control does not show yet.
    void WriteControlText(int id, const std::string& text) override;

    struct Control {
        const ControlTemplate* tpl;
        HWND hwnd;
        std::shared_ptr<Win32ChartPaint> chart;  // chart controls only
        std::vector<bool> marked;                // table controls: rows drawn bold
    };

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    const Control* Find(int id) const;
    const Control* FindCombo(int id) const;
    Control* FindTable(int id);
    const Control* FindTable(int id) const;
    // A list view's notification (WM_NOTIFY): selection, double-click, bold rows.
    INT_PTR HandleTableNotify(const NMHDR& header);
    // The table's font in bold, for marked rows: made once.
    HFONT BoldFontOf(const Control& table);
    // Widens the column, where it must, to show the row's cell whole as it is drawn (bold on a
    // marked row); columns never narrow.
    void FitTableCell(const Control& table, int row, int column);
    void FitTableColumn(const Control& table, int column, const std::wstring& text, bool bold);
    void EndTableEdit(bool commit);
    bool TranslateAccelerator(const MSG& msg);
    bool TakesInput(int id) const;
    // Gives a command to the dialog as the dialog manager does: WM_COMMAND with BN_CLICKED.
    void SendCommand(int id);
    // Hands a control's notification to the owner when it is one that reaches a dialog.
    void Notify(int id, int notification);
    // Runs an event handler of the owner; the window may be destroyed inside it.
    template <typename F>
    void Dispatch(F&& f);

    Win32WindowHost& m_system;
    const DialogTemplate& m_template;
    WindowEvents* m_events;
    HWND m_hwnd = nullptr;
    std::vector<Control> m_controls;
    HWND m_lastFocus = nullptr;  // as TrackFocus last saw it
    // The table editor: an edit control of the dialog over the cell being edited.
    HWND m_editor = nullptr;
    int m_editTable = 0;
    int m_editRow = -1;
    std::string m_editText;
    bool m_programSelects = false;  // LVN_ITEMCHANGED of the program's own selection
    HFONT m_boldFont = nullptr;
    HICON m_bigIcon = nullptr;
    HICON m_smallIcon = nullptr;
    // Cleared by the destructor, for a modal loop's frame to see after its window is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_minTrackWidth = 0;
    int m_minTrackHeight = 0;
    bool m_shownOnce = false;
    bool m_ownerDisabled = false;  // by RunModal, to be enabled again by EndDialog
    bool m_ended = false;
    int m_result = 0;
};

// Registers the window class of chart controls (win32::kChartClassName) in the module; the
// window system does it once.
bool RegisterChartClass(HINSTANCE instance);

// Text of the window layer (Windows-1252) to and from the system's UTF-16.
std::wstring ToWide(const std::string& text);
std::string FromWide(const std::wstring& text);

}  // namespace vexlo::wnd
