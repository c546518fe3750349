// The window layer's seam: one dialog window whose controls are addressed by identifier, and
// the window system that makes windows, message boxes and the wait cursor. The Qt backend and
// the in-memory backend implement it; the dialog framework (Afx.h) is written against it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DialogTemplate.h"

namespace vexlo::wnd {

class Chart;

// Notifications carried by a command event.
constexpr int BN_CLICKED = 0;
constexpr int CBN_SELCHANGE = 1;
constexpr int CB_ERR = -1;
// Table controls: the user moved the selection; asked to edit the selected row
// (double-click); committed the in-place editor (Enter, or the focus left it: the text is
// TableGetEditText); cancelled it (Esc).
constexpr int TBN_SELCHANGE = 2;
constexpr int TBN_ACTIVATE = 3;
constexpr int TBN_ENDEDIT = 4;
constexpr int TBN_CANCELEDIT = 5;

// Standard commands of the window menu; a command's low four bits are not part of it.
constexpr unsigned SC_MINIMIZE = 0xF020;
constexpr unsigned SC_CLOSE = 0xF060;
constexpr unsigned SC_RESTORE = 0xF120;

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// What a window reports to its owner (the dialog framework routes these to handlers).
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // BN_CLICKED of a button (IDOK from Enter when no default button exists, IDCANCEL from
    // Esc and the close box) or CBN_SELCHANGE of a combo box picked by the user.
    virtual void OnCommandEvent(int controlId, int notification) = 0;
    virtual void OnTimerEvent(uintptr_t timerId) = 0;
    // System commands: the About item of the window's menu sends its command id.
    virtual void OnSysCommandEvent(unsigned command, intptr_t param) = 0;
    // The client area has a new size (the user sized the window, or the program moved it).
    virtual void OnSizeEvent(int width, int height) {
        (void)width;
        (void)height;
    }
};

// What the save-file and open-file dialogs ask for.
struct SaveFileRequest {
    std::string title;       // of the dialog
    std::string fileName;    // suggested, with or without a folder (open: the folder to start in)
    std::string filterName;  // "CSV files"
    std::string extension;   // "csv": the filter; added to a new name typed without one
};
using OpenFileRequest = SaveFileRequest;

// A column of a table control: its heading and width in dialog units.
struct TableColumn {
    std::string title;
    int width = 0;
};

// One dialog window built from a template. Texts are 8-bit Windows-1252 strings; the backend
// converts for display. Operations on an identifier the window lacks do nothing and give
// empty or error results.
class Window {
public:
    virtual ~Window() = default;

    // Caption.
    virtual void SetText(const std::string& text) = 0;
    virtual std::string GetText() const = 0;

    // Outer rectangle in screen pixels; MoveWindow changes position and size.
    virtual Rect GetWindowRect() const = 0;
    virtual void MoveWindow(const Rect& rect, bool repaint) = 0;
    // The client area in pixels, at (0, 0).
    virtual Rect GetClientRect() const = 0;
    virtual bool IsIconic() const = 0;
    virtual void SetIcon(int iconId, bool big) = 0;

    // The system menu (the window's context menu in the Qt backend). It starts with the
    // standard items (Minimize when the window has a minimise box, a separator, Close);
    // appended items follow them.
    virtual bool HasSystemMenu() const = 0;
    virtual void AppendSystemMenuSeparator() = 0;
    virtual void AppendSystemMenuItem(unsigned command, const std::string& text) = 0;
    // What the window does with a system command its owner passes on (WindowRules.h):
    // SC_CLOSE raises IDCANCEL, SC_MINIMIZE minimises, SC_RESTORE restores; others go to the
    // system's own handling where there is one (param: the command's extra parameter, e.g.
    // the mouse position), and are ignored elsewhere.
    virtual void DefaultSysCommand(unsigned command, intptr_t param) = 0;

    // Window timers; SetTimer returns the id (0 on failure); re-setting an id restarts it.
    virtual uintptr_t SetTimer(uintptr_t id, unsigned periodMs) = 0;
    virtual bool KillTimer(uintptr_t id) = 0;

    // Controls.
    virtual bool HasControl(int id) const = 0;
    // Writes the text unless the control shows it already: the dialog's pump hands every bound
    // text over again each tick, and a write repaints the control and puts an edit field's
    // cursor back at its start. A drop-down list takes a text by selecting the first item that
    // reads so (WindowRules.h).
    void SetControlText(int id, const std::string& text);
    virtual std::string GetControlText(int id) const = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual bool IsControlEnabled(int id) const = 0;
    virtual void ShowControl(int id, bool show) = 0;
    virtual bool IsControlVisible(int id) const = 0;

    // A control's rectangle in client pixels; MoveControl puts it there.
    virtual Rect GetControlRect(int id) const = 0;
    virtual void MoveControl(int id, const Rect& rect) = 0;
    // Chart controls: the chart the control paints, whenever it is painted (null: none; the
    // chart must outlive the window or be taken away first). InvalidateControl asks for the
    // control to be painted again soon; requests before that paint become one paint.
    virtual void SetChart(int id, const Chart* chart) = 0;
    virtual void InvalidateControl(int id) = 0;

    // Combo boxes (never sorted). SetCurSel raises no CBN_SELCHANGE.
    virtual int ComboAddString(int id, const std::string& text) = 0;  // index, or CB_ERR
    virtual int ComboGetCount(int id) const = 0;
    virtual int ComboGetCurSel(int id) const = 0;       // CB_ERR when none
    virtual int ComboSetCurSel(int id, int index) = 0;  // CB_ERR for -1 or a bad index
    virtual intptr_t ComboGetItemData(int id, int index) const = 0;
    virtual int ComboSetItemData(int id, int index, intptr_t data) = 0;
    virtual std::string ComboGetItemText(int id, int index) const = 0;

    // Table controls: rows of text cells under headed columns, one row selected at a time, rows
    // shown marked (bold) and one cell at a time edited in place. The program's changes raise
    // no notification. A backend without tables keeps the defaults, which do nothing.
    virtual void TableSetColumns(int id, const std::vector<TableColumn>& columns) {
        (void)id, (void)columns;
    }
    virtual void TableSetRowCount(int id, int rows) { (void)id, (void)rows; }
    virtual int TableGetRowCount(int id) const { return (void)id, 0; }
    virtual void TableSetCell(int id, int row, int column, const std::string& text) {
        (void)id, (void)row, (void)column, (void)text;
    }
    virtual std::string TableGetCell(int id, int row, int column) const {
        return (void)id, (void)row, (void)column, std::string();
    }
    virtual void TableSetRowMarked(int id, int row, bool marked) {
        (void)id, (void)row, (void)marked;
    }
    virtual bool TableIsRowMarked(int id, int row) const { return (void)id, (void)row, false; }
    virtual int TableGetCurSel(int id) const { return (void)id, -1; }  // -1 when none
    virtual void TableSetCurSel(int id, int row) { (void)id, (void)row; }
    // Opens the in-place editor on the cell with the text; false when the control takes no
    // input or the cell does not exist. Enter commits (TBN_ENDEDIT), Esc cancels.
    virtual bool TableBeginEdit(int id, int row, int column, const std::string& text) {
        return (void)id, (void)row, (void)column, (void)text, false;
    }
    // Closes an open editor without a notification.
    virtual void TableCancelEdit(int id) { (void)id; }
    virtual bool TableIsEditing(int id) const { return (void)id, false; }
    // The row and column being edited, or of the last edit, and the editor's text.
    virtual int TableGetEditRow(int id) const { return (void)id, -1; }
    virtual std::string TableGetEditText(int id) const { return (void)id, std::string(); }

    // Shows the window (centred on first show) and runs it until EndDialog; returns the result.
    virtual int RunModal() = 0;
    // Shows a window that runs beside the others (no loop of its own) where the program put it,
    // or brings it to the front and gives it the focus when it is shown already.
    virtual void ShowModeless() = 0;
    virtual void EndDialog(int result) = 0;

protected:
    // Whether the control shows exactly this text now (a drop-down list: its selected item's).
    // The base compares GetControlText; a backend that holds the text can answer without a copy.
    virtual bool ShowsControlText(int id, const std::string& text) const;
    // Puts a text the control does not show yet into it.
    virtual void WriteControlText(int id, const std::string& text) = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // A window with every control of the template, not yet shown.
    virtual std::unique_ptr<Window> CreateDialogWindow(const DialogTemplate& tpl,
                                                       WindowEvents* events, Window* parent) = 0;
    // Modal box: OK button, exclamation icon, the application name as title; the detail, when
    // not empty, is shown as the box's secondary text. The box's own loop keeps every window's
    // timers firing. Returns IDOK.
    virtual int MessageBox(Window* owner, const std::string& text, const std::string& detail) = 0;
    // The same box with a list too long for it behind the detail (which shows its start): the
    // whole list can be read from the box, in a field that scrolls. A backend without one
    // shows the box alone.
    virtual int MessageBoxWithList(Window* owner, const std::string& text,
                                   const std::string& detail, const std::string& list) {
        return (void)list, MessageBox(owner, text, detail);
    }
    // Nested: the cursor is back to normal when every Begin has had its End.
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    // The modal save-file dialog; it asks before an existing file is replaced. False when the
    // user cancels; otherwise the chosen path, in the file system's own encoding (UTF-8), not
    // in the window layer's code page. Its loop keeps every window's timers firing.
    virtual bool GetSaveFileName(Window* owner, const SaveFileRequest& request,
                                 std::string* path) = 0;
    // The modal open-file dialog, the same way: false when the user cancels; the path chosen
    // of an existing file.
    virtual bool GetOpenFileName(Window* owner, const OpenFileRequest& request, std::string* path) {
        return (void)owner, (void)request, (void)path, false;
    }
    // The part of the screen that windows may take (without task bars), in screen pixels.
    virtual Rect WorkArea() const = 0;
};

// The window system the program (or a test) installed.
WindowSystem& GetWindowSystem();   // aborts when none is installed: a wiring fault
WindowSystem* FindWindowSystem();  // null when none is installed
void SetWindowSystem(WindowSystem* system);

// The application name: the executable's base name ("vexlotester" by default).
const std::string& ApplicationName();
void SetApplicationName(const std::string& name);

}  // namespace vexlo::wnd
