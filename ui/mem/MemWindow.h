// A dialog window kept as plain data, for tests: every control of its template with its text,
// state, combo items and a count of text writes; the caption, rectangle, icons, system menu
// and timers. Tests read it back and act as the user would (pick, type, click, Enter, Esc).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Chart.h"
#include "DialogUnits.h"
#include "Window.h"
#include "WindowRules.h"

namespace vexlo::wnd {

class MemWindowSystem;

// Text as the memory windows measure it: the dialog font's average character a character and
// its height, as at 96 dpi (the dialog base units).
class MemTextMetrics : public ChartTextMetrics {
public:
    static constexpr int kCharWidth = kDialogBaseUnitX;
    static constexpr int kLineHeight = kDialogBaseUnitY;
    int TextWidth(std::string_view text) const override {
        return kCharWidth * static_cast<int>(text.size());
    }
    int TextHeight() const override { return kLineHeight; }
};

struct MemComboItem {
    std::string text;
    intptr_t data = 0;
};

struct MemControl {
    const ControlTemplate* tpl = nullptr;  // what it was made from
    ControlKind kind = ControlKind::LText;
    int id = 0;
    uint32_t styles = 0;
    Rect rect;  // client pixels at 96 dpi
    std::string text;
    bool enabled = true;
    bool visible = true;
    std::vector<MemComboItem> items;  // combo boxes
    int curSel = CB_ERR;
    int textWrites = 0;  // texts written: SetControlText calls with a text not shown yet
    // Chart controls: the chart, the scene of its last paint (what it plotted) and the paints.
    const Chart* chart = nullptr;
    ChartScene scene;
    int paints = 0;
    bool needsPaint = false;
    // Tables: the columns, the rows' cells and marks, the selected row and the editor.
    std::vector<TableColumn> columns;
    std::vector<std::vector<std::string>> cells;
    std::vector<bool> marked;
    int selectedRow = -1;
    bool editing = false;
    int editRow = -1;
    int editColumn = -1;
    std::string editText;
};

using MemMenuItem = SystemMenuItem;

struct MemTimer {
    uintptr_t id;
    unsigned periodMs;
    uint64_t dueMs;     // on the system's manual clock
    uint64_t setOrder;  // timers due at the same time fire in the order they were set
};

class MemWindow : public Window {
public:
    MemWindow(MemWindowSystem& system, const DialogTemplate& tpl, WindowEvents* events,
              Window* parent);
    ~MemWindow() override;
    MemWindow(const MemWindow&) = delete;
    MemWindow& operator=(const MemWindow&) = delete;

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
    // Does not block: shows the window, hands it to the system's modal handler (if any) and
    // returns what EndDialog was given, or the system's default result when nobody ended it.
    int RunModal() override;
    void EndDialog(int result) override;
    void ShowModeless() override;

    // ---- Inspection
    const DialogTemplate& Template() const { return m_template; }
    int TemplateId() const { return m_template.id; }
    Window* Parent() const { return m_parent; }
    const std::vector<MemControl>& Controls() const { return m_controls; }
    // The first control with the id (template order), or null.
    const MemControl* Control(int id) const;
    int TextWrites(int id) const;  // -1 for an id the window lacks
    void ResetTextWrites();
    std::vector<std::string> ComboItems(int id) const;
    const std::vector<MemMenuItem>& SystemMenu() const { return m_systemMenu; }
    int Icon(bool big) const { return big ? m_bigIcon : m_smallIcon; }  // 0 when none was set
    std::optional<unsigned> TimerPeriod(uintptr_t id) const;
    const std::vector<MemTimer>& Timers() const { return m_timers; }
    bool IsShown() const { return m_shown; }
    bool IsRunningModal() const { return m_runningModal; }
    bool IsEnded() const { return m_ended; }
    int Result() const { return m_result; }
    int FocusedControl() const { return m_focusId; }       // 0 when none
    int ModelessShows() const { return m_modelessShows; }  // ShowModeless calls
    // Paints every chart control that asked for it, as a message loop does once it is idle
    // (MemWindowSystem::Advance does it after each step); a hidden window paints nothing.
    void PaintPending();
    // The scene of the chart control's last paint, or null for a control that is no chart.
    const ChartScene* PaintedScene(int id) const;
    int ChartPaints(int id) const;  // -1 for a control that is no chart

    // ---- The user's actions. Each does what the real window would and reports whether it
    // reached the window (a disabled or hidden control takes no input).
    // Picks item `index` of a combo box: selects it, then CBN_SELCHANGE.
    bool UserPick(int id, int index);
    // Replaces the text of an edit box or of a drop-down combo box's edit field.
    bool UserType(int id, const std::string& text);
    // Clicks a button: BN_CLICKED.
    bool UserClick(int id);
    // Moves the keyboard focus (Enter presses a focused push button instead of the default).
    bool SetFocusControl(int id);
    // Enter: commits an open table editor; otherwise clicks the focused push button, else the
    // default button when it is enabled; without a default button, IDOK.
    bool PressEnter();
    // Esc: cancels an open table editor; otherwise IDCANCEL.
    void PressEsc();
    // Any key with modifiers (key::kControl ...): an open editor's keys first, then the
    // accelerator table, then Enter and Esc as above; false when the key did nothing.
    bool PressKey(int key, unsigned modifiers = 0);
    // Tables: clicks a row (selects it: TBN_SELCHANGE), double-clicks one (selects it, then
    // TBN_ACTIVATE), types into the open editor (replacing its text).
    bool UserSelectRow(int id, int row);
    bool UserDoubleClickRow(int id, int row);
    bool UserTypeInEditor(int id, const std::string& text);
    // The close box of the title bar: IDCANCEL.
    void PressCloseBox();
    // Chooses an item of the system menu; false when the menu has no such command.
    bool ChooseSystemMenuItem(unsigned command);
    // Sends any system command, as the window manager might.
    void SendSysCommand(unsigned command);
    // Drags the window's border: the window takes the size and hears of it.
    void UserResize(int width, int height);

private:
    // Window: a text the control does not show yet.
    void WriteControlText(int id, const std::string& text) override;

    friend class MemWindowSystem;

    MemControl* Find(int id);
    const MemControl* Find(int id) const;
    static bool IsCombo(const MemControl* control);
    static bool IsPushButton(const MemControl* control);
    bool TakesInput(const MemControl* control) const;
    // Hands a control's notification to the owner when it is one that reaches a dialog.
    void Notify(int id, int notification);
    static bool IsTable(const MemControl* control);
    MemControl* OpenEditor();  // the table whose editor is open, or null
    void EndEdit(MemControl& table, bool commit);
    // Fires the timer (called by the system's clock); the window may be gone afterwards.
    void FireTimer(uintptr_t id);

    MemWindowSystem& m_system;
    const DialogTemplate& m_template;
    WindowEvents* m_events;
    Window* m_parent;
    std::string m_caption;
    Rect m_rect;
    bool m_iconic = false;
    int m_bigIcon = 0;
    int m_smallIcon = 0;
    std::vector<MemMenuItem> m_systemMenu;
    std::vector<MemControl> m_controls;
    std::vector<MemTimer> m_timers;
    int m_focusId = 0;
    int m_modelessShows = 0;
    bool m_shown = false;
    bool m_runningModal = false;
    bool m_ended = false;
    int m_result = 0;
};

}  // namespace vexlo::wnd
