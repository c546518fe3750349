/*
 * Keeps a dialog window as plain data: the constructor copies the template's controls into
 * m_controls, and both the program's calls and the simulated user's actions work on those records.
 * An action on a control first checks that the control takes input, then changes its state, and
 * last reports through Notify to m_events, so the owner's handler reads the new state. Keys go to
 * an open table editor first, then to the accelerators, then to Enter and Esc. Changed charts are
 * only flagged, and PaintPending renders them later. The clock, the timer order and the modal run
 * come from MemWindowSystem.
 */
#include "MemWindow.h"

#include <algorithm>

#include "DialogUnits.h"
#include "MemWindowSystem.h"
#include "Resource.h"

namespace vexlo::wnd {

namespace {

// The screen the memory windows are centred on when first shown.
constexpr Rect kScreenRect = MemWindowSystem::kScreenRect;

// Decides where a combo box keeps its shown text: an editable one in its text field, the others in
// the item at curSel.
bool IsEditableCombo(const MemControl& control) {
    return wnd::IsEditableCombo(*control.tpl);
}

}  // namespace

// The window keeps references to the system and the template, and each control points at its
// template entry, so both must outlive the window. It does not own events or parent either; events
// may be null, and then nothing is reported.
MemWindow::MemWindow(MemWindowSystem& system, const DialogTemplate& tpl, WindowEvents* events,
                     Window* parent)
    : m_system(system),
      m_template(tpl),
      m_events(events),
      m_parent(parent),
      m_caption(tpl.caption ? tpl.caption : ""),
      m_rect(ClientRectPixels(tpl)) {
    for (const ControlTemplate& c : tpl.controls) {
        MemControl control;
        control.tpl = &c;
        control.kind = c.kind;
        control.id = c.id;
        control.styles = c.styles;
        control.rect = ControlRectPixels(c);
        control.text = c.text ? c.text : "";
        // A control whose template lacks WS_VISIBLE starts hidden and refuses user input until
        // ShowControl shows it.
        control.visible = (c.styles & style::WS_VISIBLE) != 0;
        m_controls.push_back(std::move(control));
    }
    m_systemMenu = StandardSystemMenu(tpl);
    // Registered last, when the controls and the system menu are complete.
    m_system.Register(this);
}

MemWindow::~MemWindow() {
    m_system.Unregister(this);
}

void MemWindow::SetText(const std::string& text) {
    m_caption = text;
}

std::string MemWindow::GetText() const {
    return m_caption;
}

Rect MemWindow::GetWindowRect() const {
    return m_rect;
}

// The size event goes out after m_rect is updated, so a handler that calls GetClientRect gets the
// new size. A pure move sends nothing: from (0, 0, 100, 50) to (10, 10, 110, 60) the window stays
// 100 by 50.
void MemWindow::MoveWindow(const Rect& rect, bool) {
    const bool resized = rect.Width() != m_rect.Width() || rect.Height() != m_rect.Height();
    m_rect = rect;
    if (resized && m_events) m_events->OnSizeEvent(rect.Width(), rect.Height());
}

// A memory window has no frame: its client area is its whole rectangle.
Rect MemWindow::GetClientRect() const {
    return Rect{0, 0, m_rect.Width(), m_rect.Height()};
}

// The top left corner stays put. Going through MoveWindow means that a drag ending at the old size
// is not reported.
void MemWindow::UserResize(int width, int height) {
    MoveWindow(Rect{m_rect.left, m_rect.top, m_rect.left + width, m_rect.top + height}, true);
}

bool MemWindow::IsIconic() const {
    return m_iconic;
}

void MemWindow::SetIcon(int iconId, bool big) {
    (big ? m_bigIcon : m_smallIcon) = iconId;
}

bool MemWindow::HasSystemMenu() const {
    return wnd::HasSystemMenu(m_template);
}

void MemWindow::AppendSystemMenuSeparator() {
    if (HasSystemMenu()) m_systemMenu.push_back({true, 0, ""});
}

void MemWindow::AppendSystemMenuItem(unsigned command, const std::string& text) {
    if (HasSystemMenu()) m_systemMenu.push_back({false, command, text});
}

// Close does not end the window itself: it sends the close box's command, and the owner decides
// what to do with it.
void MemWindow::DefaultSysCommand(unsigned command, intptr_t) {
    switch (StandardSysCommandAction(command)) {
    case SysCommandAction::Close:
        PressCloseBox();
        break;
    case SysCommandAction::Minimize:
        m_iconic = true;
        break;
    case SysCommandAction::Restore:
        m_iconic = false;
        break;
    case SysCommandAction::Other:
        break;  // no system here to hand it to
    }
}

// Setting an id that already runs replaces its timer, which restarts the period and takes a new
// place in the firing order. With an effective period of 50, a timer set at 1000 is due at 1050;
// set again at 1030, it is due at 1080. Id 0 is refused, and 0 is returned as the failure value.
uintptr_t MemWindow::SetTimer(uintptr_t id, unsigned periodMs) {
    if (id == 0) {
        return 0;
    }
    const unsigned period = EffectiveTimerPeriod(periodMs);
    const MemTimer timer{id, period, m_system.NowMs() + period, m_system.NextTimerOrder()};
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [id](const MemTimer& t) { return t.id == id; });
    if (it != m_timers.end()) {
        *it = timer;
    } else {
        m_timers.push_back(timer);
    }
    return id;
}

bool MemWindow::KillTimer(uintptr_t id) {
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [id](const MemTimer& t) { return t.id == id; });
    if (it == m_timers.end()) {
        return false;
    }
    m_timers.erase(it);
    return true;
}

std::optional<unsigned> MemWindow::TimerPeriod(uintptr_t id) const {
    for (const MemTimer& t : m_timers) {
        if (t.id == id) return t.periodMs;
    }
    return std::nullopt;
}

// Only sends the event: the timer stays in m_timers and its dueMs is not moved here.
void MemWindow::FireTimer(uintptr_t id) {
    if (m_events) m_events->OnTimerEvent(id);
}

// When several controls share an id, only the first in template order can be reached. The pointer
// stays valid for the window's life, because m_controls does not grow after the constructor.
MemControl* MemWindow::Find(int id) {
    for (MemControl& c : m_controls) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// The non-const search changes nothing, so the cast only spares a second loop.
const MemControl* MemWindow::Find(int id) const {
    return const_cast<MemWindow*>(this)->Find(id);
}

const MemControl* MemWindow::Control(int id) const {
    return Find(id);
}

bool MemWindow::IsCombo(const MemControl* control) {
    return control && control->kind == ControlKind::ComboBox;
}

bool MemWindow::IsPushButton(const MemControl* control) {
    return control && wnd::IsPushButton(control->kind);
}

// Accepts null, so the result of Find can be passed straight in.
bool MemWindow::TakesInput(const MemControl* control) const {
    return control && control->enabled && control->visible;
}

bool MemWindow::HasControl(int id) const {
    return Find(id) != nullptr;
}

// The write is counted even when it changes nothing. A combo box without an edit field has no text
// of its own: the text selects an item instead, and when ListItemForText finds none the selection
// stays as it was.
void MemWindow::WriteControlText(int id, const std::string& text) {
    MemControl* c = Find(id);
    if (!c) return;
    ++c->textWrites;
    if (IsCombo(c) && !IsEditableCombo(*c)) {
        const std::optional<int> index = ListItemForText(
            static_cast<int>(c->items.size()),
            [c](int i) { return c->items[static_cast<size_t>(i)].text; }, text);
        if (index) c->curSel = *index;
        return;
    }
    c->text = text;
}

std::string MemWindow::GetControlText(int id) const {
    const MemControl* c = Find(id);
    if (!c) return {};
    if (IsCombo(c) && !IsEditableCombo(*c)) {
        // Without a selection curSel is CB_ERR, which is -1, and must not be used as an index.
        return c->curSel >= 0 ? c->items[c->curSel].text : std::string();
    }
    return c->text;
}

int MemWindow::TextWrites(int id) const {
    const MemControl* c = Find(id);
    return c ? c->textWrites : -1;
}

void MemWindow::ResetTextWrites() {
    for (MemControl& c : m_controls) c.textWrites = 0;
}

void MemWindow::EnableControl(int id, bool enable) {
    if (MemControl* c = Find(id)) c->enabled = enable;
}

bool MemWindow::IsControlEnabled(int id) const {
    const MemControl* c = Find(id);
    return c && c->enabled;
}

void MemWindow::ShowControl(int id, bool show) {
    if (MemControl* c = Find(id)) c->visible = show;
}

bool MemWindow::IsControlVisible(int id) const {
    const MemControl* c = Find(id);
    return c && c->visible;
}

Rect MemWindow::GetControlRect(int id) const {
    const MemControl* c = Find(id);
    return c ? c->rect : Rect{};
}

// A chart's scene is rendered for a width and height, so only a new size calls for a repaint; a
// chart that merely moves keeps its scene.
void MemWindow::MoveControl(int id, const Rect& rect) {
    MemControl* c = Find(id);
    if (!c) return;
    const bool resized = rect.Width() != c->rect.Width() || rect.Height() != c->rect.Height();
    c->rect = rect;
    if (resized && c->kind == ControlKind::Chart) c->needsPaint = true;
}

// The chart is not owned and must stay alive while it is set here, since PaintPending renders
// through the pointer. Null is allowed: the next paint then clears the scene.
void MemWindow::SetChart(int id, const Chart* chart) {
    MemControl* c = Find(id);
    if (!c || c->kind != ControlKind::Chart) return;
    c->chart = chart;
    c->needsPaint = true;
}

void MemWindow::InvalidateControl(int id) {
    if (MemControl* c = Find(id)) c->needsPaint = true;
}

// Several requests before one call give a single paint. A hidden chart is skipped with its flag
// still set, so it is painted once it is visible again. A chart control without a chart also
// counts a paint.
void MemWindow::PaintPending() {
    if (!m_shown) return;
    const MemTextMetrics metrics;
    for (MemControl& c : m_controls) {
        if (c.kind != ControlKind::Chart || !c.needsPaint || !c.visible) continue;
        c.needsPaint = false;
        ++c.paints;
        if (c.chart) {
            c.chart->Render(c.rect.Width(), c.rect.Height(), metrics, c.scene);
        } else {
            c.scene.Clear();
        }
    }
}

// A chart control that has not been painted yet gives its unpainted scene, not null.
const ChartScene* MemWindow::PaintedScene(int id) const {
    const MemControl* c = Find(id);
    return c && c->kind == ControlKind::Chart ? &c->scene : nullptr;
}

int MemWindow::ChartPaints(int id) const {
    const MemControl* c = Find(id);
    return c && c->kind == ControlKind::Chart ? c->paints : -1;
}

// Returns the new item's index, 0 for the first. Adding does not select the item, and its data
// starts at 0.
int MemWindow::ComboAddString(int id, const std::string& text) {
    MemControl* c = Find(id);
    if (!IsCombo(c)) return CB_ERR;
    c->items.push_back({text, 0});
    return static_cast<int>(c->items.size()) - 1;
}

int MemWindow::ComboGetCount(int id) const {
    const MemControl* c = Find(id);
    return IsCombo(c) ? static_cast<int>(c->items.size()) : CB_ERR;
}

int MemWindow::ComboGetCurSel(int id) const {
    const MemControl* c = Find(id);
    return IsCombo(c) ? c->curSel : CB_ERR;
}

// Sends no notification; UserPick adds that for a user's choice. CB_ERR comes back both when -1
// clears the selection and when the index is out of range, but the second case changes nothing:
// with 3 items, index 3 is refused and the old selection stays.
int MemWindow::ComboSetCurSel(int id, int index) {
    MemControl* c = Find(id);
    if (!IsCombo(c)) return CB_ERR;
    if (index == -1) {
        c->curSel = CB_ERR;
        if (IsEditableCombo(*c)) c->text.clear();
        return CB_ERR;
    }
    if (index < 0 || index >= static_cast<int>(c->items.size())) return CB_ERR;
    c->curSel = index;
    // The edit field is a separate text, so it has to be brought in line with the selected item.
    if (IsEditableCombo(*c)) c->text = c->items[index].text;
    return index;
}

// An item whose data is -1 cannot be told from a failure, because CB_ERR has the same value.
intptr_t MemWindow::ComboGetItemData(int id, int index) const {
    const MemControl* c = Find(id);
    if (!IsCombo(c) || index < 0 || index >= static_cast<int>(c->items.size())) return CB_ERR;
    return c->items[index].data;
}

int MemWindow::ComboSetItemData(int id, int index, intptr_t data) {
    MemControl* c = Find(id);
    if (!IsCombo(c) || index < 0 || index >= static_cast<int>(c->items.size())) return CB_ERR;
    c->items[index].data = data;
    return 0;
}

std::string MemWindow::ComboGetItemText(int id, int index) const {
    const MemControl* c = Find(id);
    if (!IsCombo(c) || index < 0 || index >= static_cast<int>(c->items.size())) return {};
    return c->items[index].text;
}

std::vector<std::string> MemWindow::ComboItems(int id) const {
    std::vector<std::string> texts;
    if (const MemControl* c = Find(id)) {
        for (const MemComboItem& item : c->items) texts.push_back(item.text);
    }
    return texts;
}

// The rectangle is set directly and not through MoveWindow: centring keeps the size, so there is
// no size event to send.
int MemWindow::RunModal() {
    if (!m_shown) {
        // Centred when first shown; OnInitDialog's moves keep their size.
        m_rect = CentredRect(kScreenRect, m_rect.Width(), m_rect.Height());
    }
    return m_system.RunModal(*this);
}

// Calls on a window already shown are only counted. After EndDialog has hidden it, showing it
// again flags every chart for a new paint.
void MemWindow::ShowModeless() {
    ++m_modelessShows;
    if (!m_shown) {
        m_shown = true;
        for (MemControl& c : m_controls) {
            if (c.kind == ControlKind::Chart)
                c.needsPaint = true;  // a window is painted when it appears
        }
    }
}

// Records the result and hides the window, which stops PaintPending. The object itself lives on,
// so its state can still be read.
void MemWindow::EndDialog(int result) {
    m_ended = true;
    m_result = result;
    m_shown = false;
}

// Picking the item that is already selected still notifies. Index -1 is refused, so a user cannot
// clear the selection as the program can.
bool MemWindow::UserPick(int id, int index) {
    MemControl* c = Find(id);
    if (!IsCombo(c) || !TakesInput(c) || index < 0 || index >= static_cast<int>(c->items.size())) {
        return false;
    }
    ComboSetCurSel(id, index);  // as the program's selection, then the notification
    Notify(id, CBN_SELCHANGE);
    return true;
}

// Changes the text without sending a notification. A combo box without an edit field refuses
// typing.
bool MemWindow::UserType(int id, const std::string& text) {
    MemControl* c = Find(id);
    const bool editable =
        c && (c->kind == ControlKind::EditText || (IsCombo(c) && IsEditableCombo(*c)));
    if (!editable || !TakesInput(c)) return false;
    c->text = text;
    return true;
}

bool MemWindow::UserClick(int id) {
    const MemControl* c = Find(id);
    if (!IsPushButton(c) || !TakesInput(c)) return false;
    Notify(id, BN_CLICKED);
    return true;
}

// The focus id stays when the control is later disabled or hidden, so PressEnter passes TakesInput
// along to have that judged when the key arrives.
bool MemWindow::SetFocusControl(int id) {
    const MemControl* c = Find(id);
    if (!TakesInput(c)) return false;
    m_focusId = id;
    return true;
}

// An open editor uses up the key, so the Enter that commits a cell does not also press the default
// button.
bool MemWindow::PressEnter() {
    if (MemControl* table = OpenEditor()) {
        EndEdit(*table, true);
        return true;
    }
    const int command =
        EnterCommand(m_template, m_focusId, [this](int id) { return TakesInput(Find(id)); });
    if (command == 0) return false;  // a disabled default button takes no Enter
    Notify(command, BN_CLICKED);
    return true;
}

void MemWindow::PressEsc() {
    if (MemControl* table = OpenEditor()) {
        EndEdit(*table, false);
        return;
    }
    Notify(EscCommand(), BN_CLICKED);
}

bool MemWindow::PressKey(int key, unsigned modifiers) {
    if (MemControl* table = OpenEditor()) {
        switch (EditorKey(m_template, key, modifiers)) {
        case EditorKeyAction::Commit:
            EndEdit(*table, true);
            return true;
        case EditorKeyAction::Cancel:
            EndEdit(*table, false);
            return true;
        // The edit ends before the command is looked up, so the owner has handled TBN_ENDEDIT by
        // the time the command reaches it. The break leaves only the switch and goes on to the
        // accelerators.
        case EditorKeyAction::CommitThenCommand:
            EndEdit(*table, true);
            break;
        // The key belongs to the editor itself, so neither an accelerator nor the dialog's Enter
        // or Esc may take it.
        case EditorKeyAction::Own:
            return false;
        }
    }
    const int command = AcceleratorCommand(m_template, key, modifiers,
                                           [this](int id) { return TakesInput(Find(id)); });
    if (command != 0) {
        // Sent directly, without the ReachesDialog check that Notify makes for controls.
        if (m_events) m_events->OnCommandEvent(command, BN_CLICKED);
        return true;
    }
    // Enter and Esc count only without modifiers: Shift with Enter does nothing here unless the
    // accelerator table has it.
    if (modifiers == 0 && key == key::kReturn) return PressEnter();
    if (modifiers == 0 && key == key::kEscape) {
        PressEsc();
        return true;
    }
    return false;
}

bool MemWindow::IsTable(const MemControl* control) {
    return control && wnd::IsTable(control->kind);
}

MemControl* MemWindow::OpenEditor() {
    for (MemControl& c : m_controls) {
        if (IsTable(&c) && c.editing) return &c;
    }
    return nullptr;
}

// Editing is switched off before the notification, so the handler finds the editor closed and may
// open another. The cell is not written here: editRow, editColumn and editText stay in place, and
// the owner must store the text with TableSetCell if it accepts it.
void MemWindow::EndEdit(MemControl& table, bool commit) {
    table.editing = false;
    Notify(table.id, commit ? TBN_ENDEDIT : TBN_CANCELEDIT);
}

void MemWindow::TableSetColumns(int id, const std::vector<TableColumn>& columns) {
    MemControl* c = Find(id);
    if (!IsTable(c)) return;
    c->columns = columns;
    // Every row must have exactly as many cells as there are columns, since HasCell checks only
    // the column count. Going from 3 columns to 2 drops each row's last cell; going to 4 adds an
    // empty one.
    for (auto& row : c->cells) row.resize(columns.size());
}

// Cells and marks must keep the same length, because one row check serves both. Remaining rows
// keep their contents, and new ones start empty and unmarked. Shrinking from 5 rows to 3 clears a
// selection on row 3 but keeps one on row 2.
void MemWindow::TableSetRowCount(int id, int rows) {
    MemControl* c = Find(id);
    if (!IsTable(c) || rows < 0) return;
    c->cells.resize(static_cast<size_t>(rows), std::vector<std::string>(c->columns.size()));
    c->marked.resize(static_cast<size_t>(rows), false);
    if (c->selectedRow >= rows) c->selectedRow = -1;
}

int MemWindow::TableGetRowCount(int id) const {
    const MemControl* c = Find(id);
    return IsTable(c) ? static_cast<int>(c->cells.size()) : 0;
}

namespace {
bool HasCell(const MemControl& c, int row, int column) {
    return row >= 0 && row < static_cast<int>(c.cells.size()) && column >= 0 &&
           column < static_cast<int>(c.columns.size());
}
}  // namespace

void MemWindow::TableSetCell(int id, int row, int column, const std::string& text) {
    MemControl* c = Find(id);
    if (!IsTable(c) || !HasCell(*c, row, column)) return;
    c->cells[static_cast<size_t>(row)][static_cast<size_t>(column)] = text;
}

std::string MemWindow::TableGetCell(int id, int row, int column) const {
    const MemControl* c = Find(id);
    if (!IsTable(c) || !HasCell(*c, row, column)) return {};
    return c->cells[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

void MemWindow::TableSetRowMarked(int id, int row, bool marked) {
    MemControl* c = Find(id);
    // Testing column 0 checks the row, but also means that a table without columns has no row to
    // mark.
    if (!IsTable(c) || !HasCell(*c, row, 0)) return;
    c->marked[static_cast<size_t>(row)] = marked;
}

bool MemWindow::TableIsRowMarked(int id, int row) const {
    const MemControl* c = Find(id);
    return IsTable(c) && HasCell(*c, row, 0) && c->marked[static_cast<size_t>(row)];
}

int MemWindow::TableGetCurSel(int id) const {
    const MemControl* c = Find(id);
    return IsTable(c) ? c->selectedRow : -1;
}

// A row outside the table clears the selection. Unlike UserSelectRow this sends no notification
// and leaves an open editor alone.
void MemWindow::TableSetCurSel(int id, int row) {
    MemControl* c = Find(id);
    if (!IsTable(c)) return;
    c->selectedRow = row >= 0 && row < static_cast<int>(c->cells.size()) ? row : -1;
}

// The text only fills the editor and the cell keeps its own. A refused call leaves any edit in
// progress as it was.
bool MemWindow::TableBeginEdit(int id, int row, int column, const std::string& text) {
    MemControl* c = Find(id);
    if (!IsTable(c) || !TakesInput(c) || !HasCell(*c, row, column)) return false;
    c->editing = true;
    c->editRow = row;
    c->editColumn = column;
    c->editText = text;
    return true;
}

// Closes the editor silently; the user's Esc goes through EndEdit and sends TBN_CANCELEDIT.
void MemWindow::TableCancelEdit(int id) {
    if (MemControl* c = Find(id); IsTable(c)) c->editing = false;
}

bool MemWindow::TableIsEditing(int id) const {
    const MemControl* c = Find(id);
    return IsTable(c) && c->editing;
}

// Keeps the last edited row after the editor closes, so a TBN_ENDEDIT handler can still ask which
// row it was. It is -1 before the first edit.
int MemWindow::TableGetEditRow(int id) const {
    const MemControl* c = Find(id);
    return IsTable(c) ? c->editRow : -1;
}

std::string MemWindow::TableGetEditText(int id) const {
    const MemControl* c = Find(id);
    return IsTable(c) ? c->editText : std::string();
}

// With an editor open the owner first gets TBN_ENDEDIT while selectedRow still names the old row,
// then TBN_SELCHANGE with the new one. A refused click leaves the editor open.
bool MemWindow::UserSelectRow(int id, int row) {
    MemControl* c = Find(id);
    if (!IsTable(c) || !TakesInput(c) || row < 0 || row >= static_cast<int>(c->cells.size())) {
        return false;
    }
    if (c->editing) EndEdit(*c, true);  // a click elsewhere commits, as the focus leaves
    c->selectedRow = row;
    Notify(id, TBN_SELCHANGE);
    return true;
}

bool MemWindow::UserDoubleClickRow(int id, int row) {
    if (!UserSelectRow(id, row)) return false;
    Notify(id, TBN_ACTIVATE);
    return true;
}

// Changes only the editor's text; the table's cell is not touched.
bool MemWindow::UserTypeInEditor(int id, const std::string& text) {
    MemControl* c = Find(id);
    if (!IsTable(c) || !c->editing) return false;
    c->editText = text;
    return true;
}

void MemWindow::PressCloseBox() {
    Notify(CloseBoxCommand(), BN_CLICKED);
}

// A notification that ReachesDialog rejects is dropped silently, and the user action that caused
// it still returns true.
void MemWindow::Notify(int id, int notification) {
    if (!ReachesDialog(FindControlTemplate(m_template, id), id, notification)) return;
    if (m_events) m_events->OnCommandEvent(id, notification);
}

bool MemWindow::ChooseSystemMenuItem(unsigned command) {
    const bool present = std::any_of(
        m_systemMenu.begin(), m_systemMenu.end(),
        [command](const MemMenuItem& item) { return !item.separator && item.command == command; });
    if (!present) return false;
    SendSysCommand(command);
    return true;
}

// Only tells the owner. The window is minimized or restored when DefaultSysCommand is called with
// the command.
void MemWindow::SendSysCommand(unsigned command) {
    if (m_events) m_events->OnSysCommandEvent(command, 0);
}

}  // namespace vexlo::wnd
