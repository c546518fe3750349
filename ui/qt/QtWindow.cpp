#include "QtWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimerEvent>
#include <algorithm>

#include "DialogUnits.h"
#include "QtChartWidget.h"
#include "QtTableWidget.h"
#include "QtWindowSystem.h"
#include "Resource.h"

namespace vexlo::wnd {

namespace {

// A closed combo box is one text line high: 13 units, 21 px at 96 dpi, whatever its template
// height, which includes the drop-down list.
constexpr int kComboClosedHeightUnits = 13;
// Icons of static icon controls are shown at the system's large icon size.
constexpr int kStaticIconPx = 32;
// Group boxes with their title on the top line, as dialogs draw them, and bordered labels as
// sunken fields.
constexpr const char* kDialogStyleSheet =
    "QGroupBox { border: 1px solid #a0a0a0; border-radius: 2px; margin-top: 6px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
    " left: 6px; top: 0px; padding: 0px 2px; }"
    "QLabel[sunken=\"true\"] { border: 1px solid; border-color: #808080 #ffffff #ffffff #808080; }";

// Event handlers of windows running right now (user-interface thread only). A window
// destroyed inside one must not delete the widget whose event is still being handled.
int g_dispatchDepth = 0;

// A static control without SS_NOPREFIX takes '&' as the mark of a mnemonic: the mark is not
// shown and "&&" shows one '&'. Labels here have no buddy, so the underline is left out.
QString StaticDisplayText(const ControlTemplate& c, const std::string& text) {
    if (c.styles & style::SS_NOPREFIX) {
        return ToQString(text);
    }
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
        }
        shown += text[i];
    }
    return ToQString(shown);
}

}  // namespace

// The top-level widget. Every key that would end a QDialog by itself (Enter, Esc) and the
// close box go to the window's events instead: only EndDialog ends the window.
class QtDialogWidget : public QDialog {
public:
    QtDialogWidget(QtWindow* owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}
    QtWindow* Owner() const { return m_owner; }
    void Detach() { m_owner = nullptr; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (m_owner && m_owner->PressAccelerator(VirtualKeyOf(event->key()),
                                                 ModifiersOf(event->modifiers()))) {
            return;
        }
        const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (m_owner && plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            m_owner->PressEnter();
            return;
        }
        if (m_owner && plain && event->key() == Qt::Key_Escape) {
            m_owner->PressEsc();
            return;
        }
        QWidget::keyPressEvent(event);  // not QDialog's: it would accept or reject by itself
    }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (m_owner) m_owner->PressCloseBox();
    }
    void reject() override {
        if (m_owner) m_owner->PressEsc();
    }
    void accept() override {}
    void resizeEvent(QResizeEvent* event) override {
        QDialog::resizeEvent(event);
        if (m_owner) m_owner->Resized();
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (!m_owner || !m_owner->HasSystemMenu()) return;
        std::unique_ptr<QMenu> menu = m_owner->CreateSystemMenu();
        menu->exec(event->globalPos());
    }

private:
    QtWindow* m_owner;
};

// Receives the window's timers. A timer event goes straight to the window, without a QTimer's
// signal and slot in between: the reply pump's timer goes off a hundred times a second.
class QtTimerTarget : public QObject {
public:
    explicit QtTimerTarget(QtDialogWidget* dialog) : QObject(dialog), m_dialog(dialog) {}

protected:
    void timerEvent(QTimerEvent* event) override {
        if (QtWindow* owner = m_dialog->Owner()) owner->TimerFired(event->timerId());
    }

private:
    QtDialogWidget* m_dialog;  // the parent: outlives this object
};

template <typename F>
void QtWindow::Dispatch(F&& f) {
    if (!m_events) return;
    ++g_dispatchDepth;
    f(*m_events);
    --g_dispatchDepth;  // `this` may be gone now: touch nothing of it
}

QtWindow::QtWindow(const DialogTemplate& tpl, WindowEvents* events, QtWindow* parent)
    : m_template(tpl), m_events(events) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    m_scale = screen ? screen->logicalDotsPerInchY() / 96.0 : 1.0;

    m_dialog = new QtDialogWidget(this, parent ? parent->Widget() : nullptr);
    QDialog* dialog = m_dialog;
    // WS_EX_APPWINDOW: a window of its own with a task-bar entry; otherwise a dialog.
    Qt::WindowFlags flags = (tpl.exStyles & style::WS_EX_APPWINDOW) ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (tpl.styles & style::WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (tpl.styles & style::WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    dialog->setWindowFlags(flags);
    dialog->setFont(QtWindowSystem::DialogFont());
    dialog->setStyleSheet(kDialogStyleSheet);
    dialog->setWindowTitle(ToQString(tpl.caption ? tpl.caption : ""));
    dialog->setSizeGripEnabled(false);
    const Rect client = ClientRectPixels(tpl, m_scale);
    if (IsSizable()) {
        if (tpl.styles & style::WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
        dialog->setWindowFlags(flags);
        // The template's size is the smallest at which its controls still fit.
        dialog->setMinimumSize(client.Width(), client.Height());
        dialog->resize(client.Width(), client.Height());
    } else {
        dialog->setFixedSize(client.Width(), client.Height());
    }
    dialog->move(0, 0);

    for (const ControlTemplate& c : tpl.controls) {
        BuildControl(c);
    }
    // Group boxes are frames behind the controls they hold, wherever they stand in the list.
    for (const Control& c : m_controls) {
        if (c.tpl->kind == ControlKind::GroupBox) c.widget->lower();
    }
    m_systemMenu = StandardSystemMenu(tpl);
}

QtWindow::~QtWindow() {
    *m_alive = false;
    m_events = nullptr;
    if (m_loop) m_loop->quit();
    if (m_timerTarget) {
        for (const auto& [id, qtTimerId] : m_timers) m_timerTarget->killTimer(qtTimerId);
    }
    if (!m_dialog) return;
    // A window deleted later must not paint a chart that may be gone by then.
    for (const Control& c : m_controls) {
        if (c.tpl->kind == ControlKind::Chart)
            static_cast<QtChartWidget*>(c.widget)->SetChart(nullptr);
    }
    m_dialog->Detach();
    m_dialog->hide();
    if (g_dispatchDepth > 0) {
        m_dialog->deleteLater();
    } else {
        delete m_dialog;
    }
}

void QtWindow::BuildControl(const ControlTemplate& c) {
    QWidget* widget = nullptr;
    QtDialogWidget* dialog = m_dialog;
    Rect rect = ControlRectPixels(c, m_scale);
    const std::string text = c.text ? c.text : "";
    const int id = c.id;

    switch (c.kind) {
    case ControlKind::LText:
    case ControlKind::RText:
    case ControlKind::CText: {
        auto* label = new QLabel(dialog);
        label->setTextFormat(Qt::PlainText);
        Qt::Alignment align = c.kind == ControlKind::LText   ? Qt::AlignLeft
                              : c.kind == ControlKind::RText ? Qt::AlignRight
                                                             : Qt::AlignHCenter;
        // SS_CENTERIMAGE: one line, centred vertically; otherwise text flows from the top.
        const bool centred = (c.styles & style::SS_CENTERIMAGE) != 0;
        align |= centred ? Qt::AlignVCenter : Qt::AlignTop;
        label->setAlignment(align);
        label->setWordWrap(!centred);
        if (c.styles & style::WS_BORDER) {
            label->setProperty("sunken", true);  // drawn by kDialogStyleSheet
            label->setContentsMargins(1, 0, 1, 0);
        }
        widget = label;
        break;
    }
    case ControlKind::Icon: {
        auto* label = new QLabel(dialog);
        const int px = static_cast<int>(kStaticIconPx * m_scale + 0.5);
        label->setPixmap(QtWindowSystem::LoadIcon(c.iconId).pixmap(px, px));
        rect.right = rect.left + px;
        rect.bottom = rect.top + px;
        widget = label;
        break;
    }
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* button = new QPushButton(dialog);
        button->setAutoDefault(false);  // Enter is ours to route
        button->setDefault(c.kind == ControlKind::DefPushButton);
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, id] {
            if (QtWindow* owner = dialog->Owner()) owner->Notify(id, BN_CLICKED);
        });
        widget = button;
        break;
    }
    case ControlKind::GroupBox:
        widget = new QGroupBox(dialog);
        break;
    case ControlKind::EditText: {
        auto* edit = new QLineEdit(dialog);
        edit->setFrame((c.styles & style::WS_BORDER) != 0);
        widget = edit;
        break;
    }
    case ControlKind::Chart:
        widget = new QtChartWidget(dialog);
        break;
    case ControlKind::Table:
        widget = new QtTableWidget(dialog, m_template, [dialog, id](int notification) {
            if (QtWindow* owner = dialog->Owner()) owner->Notify(id, notification);
        });
        break;
    case ControlKind::ComboBox: {
        auto* combo = new QComboBox(dialog);
        combo->setEditable(IsEditableCombo(c));
        if (combo->isEditable()) {
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setCompleter(nullptr);  // the box takes typed text as it is
            // The port box is narrow: "Auto" fits only without the edit field's inner margin.
            combo->lineEdit()->setTextMargins(-2, 0, -2, 0);
        }
        const int closed = DialogUnitsToPixelsY(kComboClosedHeightUnits, m_scale);
        const int itemHeight = QFontMetrics(QtWindowSystem::DialogFont()).height() + 4;
        combo->setMaxVisibleItems(std::max(1, (rect.Height() - closed) / itemHeight));
        rect.bottom = rect.top + closed;
        // activated is the user's pick only; the program's selections raise nothing.
        QObject::connect(combo, &QComboBox::activated, dialog, [dialog, id](int) {
            if (QtWindow* owner = dialog->Owner()) owner->Notify(id, CBN_SELCHANGE);
        });
        widget = combo;
        break;
    }
    }
    widget->setObjectName(QString::number(id));
    widget->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
    widget->setHidden((c.styles & style::WS_VISIBLE) == 0);
    m_controls.push_back({&c, widget, text, c.kind});
    m_controlIds.push_back(id);
    ApplyText(m_controls.back());
}

void QtWindow::Notify(int id, int notification) {
    if (!ReachesDialog(FindControlTemplate(m_template, id), id, notification)) return;
    Dispatch([id, notification](WindowEvents& e) { e.OnCommandEvent(id, notification); });
}

void QtWindow::ApplyText(Control& control) {
    const ControlTemplate& c = *control.tpl;
    if (IsLabel(c.kind)) {
        static_cast<QLabel*>(control.widget)->setText(StaticDisplayText(c, control.text));
    } else if (IsPushButton(c.kind)) {
        static_cast<QPushButton*>(control.widget)->setText(ToQString(control.text));
    } else if (c.kind == ControlKind::GroupBox) {
        static_cast<QGroupBox*>(control.widget)->setTitle(ToQString(control.text));
    } else if (c.kind == ControlKind::EditText) {
        static_cast<QLineEdit*>(control.widget)->setText(ToQString(control.text));
    }
}

QtWindow::Control* QtWindow::Find(int id) {
    const auto it = std::find(m_controlIds.begin(), m_controlIds.end(), id);
    return it == m_controlIds.end() ? nullptr : &m_controls[it - m_controlIds.begin()];
}

const QtWindow::Control* QtWindow::Find(int id) const {
    return const_cast<QtWindow*>(this)->Find(id);
}

bool QtWindow::TakesInput(int id) const {
    const Control* c = Find(id);
    return c && c->widget->isEnabled() && !c->widget->isHidden();
}

QDialog* QtWindow::Widget() const {
    return m_dialog;
}

QWidget* QtWindow::ControlWidget(int id) const {
    const Control* c = Find(id);
    return c ? c->widget : nullptr;
}

void QtWindow::SetText(const std::string& text) {
    m_dialog->setWindowTitle(ToQString(text));
}

std::string QtWindow::GetText() const {
    return FromQString(m_dialog->windowTitle());
}

Rect QtWindow::GetWindowRect() const {
    const QRect frame = m_dialog->frameGeometry();
    return Rect{frame.left(), frame.top(), frame.left() + frame.width(),
                frame.top() + frame.height()};
}

void QtWindow::MoveWindow(const Rect& rect, bool) {
    // The rectangle is the outer one; the fixed size is the client area inside the frame.
    const QRect frame = m_dialog->frameGeometry();
    const QRect client = m_dialog->geometry();
    const int width = std::max(0, rect.Width() - (frame.width() - client.width()));
    const int height = std::max(0, rect.Height() - (frame.height() - client.height()));
    if (IsSizable()) {
        m_dialog->resize(width, height);
    } else {
        m_dialog->setFixedSize(width, height);
    }
    m_dialog->move(rect.left, rect.top);
}

Rect QtWindow::GetClientRect() const {
    return Rect{0, 0, m_dialog->width(), m_dialog->height()};
}

bool QtWindow::IsSizable() const {
    return (m_template.styles & style::WS_THICKFRAME) != 0;
}

void QtWindow::Resized() {
    const int width = m_dialog->width();
    const int height = m_dialog->height();
    Dispatch([width, height](WindowEvents& e) { e.OnSizeEvent(width, height); });
}

bool QtWindow::IsIconic() const {
    return m_dialog->isMinimized();
}

void QtWindow::SetIcon(int iconId, bool) {
    // One QIcon carries every size; the window manager picks the large and the small one.
    m_dialog->setWindowIcon(QtWindowSystem::LoadIcon(iconId));
}

bool QtWindow::HasSystemMenu() const {
    return wnd::HasSystemMenu(m_template);
}

void QtWindow::AppendSystemMenuSeparator() {
    if (HasSystemMenu()) m_systemMenu.push_back({true, 0, ""});
}

void QtWindow::AppendSystemMenuItem(unsigned command, const std::string& text) {
    if (HasSystemMenu()) m_systemMenu.push_back({false, command, text});
}

std::unique_ptr<QMenu> QtWindow::CreateSystemMenu() {
    auto menu = std::make_unique<QMenu>(m_dialog);
    QtDialogWidget* dialog = m_dialog;
    for (const SystemMenuItem& item : m_systemMenu) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(ToQString(item.text));
        const unsigned command = item.command;
        QObject::connect(action, &QAction::triggered, dialog, [dialog, command] {
            if (QtWindow* owner = dialog->Owner()) {
                owner->Dispatch([command](WindowEvents& e) { e.OnSysCommandEvent(command, 0); });
            }
        });
    }
    return menu;
}

void QtWindow::DefaultSysCommand(unsigned command, intptr_t) {
    switch (StandardSysCommandAction(command)) {
    case SysCommandAction::Close:
        PressCloseBox();
        break;
    case SysCommandAction::Minimize:
        m_dialog->showMinimized();
        break;
    case SysCommandAction::Restore:
        m_dialog->showNormal();
        break;
    case SysCommandAction::Other:
        break;  // the window manager's own commands never come this way
    }
}

uintptr_t QtWindow::SetTimer(uintptr_t id, unsigned periodMs) {
    if (id == 0 || !m_dialog) return 0;
    if (!m_timerTarget) m_timerTarget = new QtTimerTarget(m_dialog);
    const auto it = m_timers.find(id);
    if (it != m_timers.end()) {  // re-setting an id restarts it
        m_timerTarget->killTimer(it->second);
        m_timers.erase(it);
    }
    const int qtTimerId =
        m_timerTarget->startTimer(static_cast<int>(EffectiveTimerPeriod(periodMs)));
    if (qtTimerId == 0) return 0;
    m_timers[id] = qtTimerId;
    return id;
}

bool QtWindow::KillTimer(uintptr_t id) {
    const auto it = m_timers.find(id);
    if (it == m_timers.end()) return false;
    // Safe inside the timer's own event: Qt delivers nothing more for a killed timer.
    if (m_timerTarget) m_timerTarget->killTimer(it->second);
    m_timers.erase(it);
    return true;
}

void QtWindow::TimerFired(int qtTimerId) {
    for (const auto& [id, qtId] : m_timers) {
        if (qtId == qtTimerId) {
            const uintptr_t timerId = id;
            Dispatch([timerId](WindowEvents& e) { e.OnTimerEvent(timerId); });
            return;
        }
    }
}

bool QtWindow::HasControl(int id) const {
    return Find(id) != nullptr;
}

void QtWindow::WriteControlText(int id, const std::string& text) {
    Control* c = Find(id);
    if (!c) return;
    if (c->tpl->kind == ControlKind::ComboBox) {
        auto* combo = static_cast<QComboBox*>(c->widget);
        if (combo->isEditable()) {
            combo->setEditText(ToQString(text));
            combo->lineEdit()->setCursorPosition(0);  // a narrow box shows the start of its text
        } else {
            const std::optional<int> index = ListItemForText(
                combo->count(), [combo](int i) { return FromQString(combo->itemText(i)); }, text);
            if (index) combo->setCurrentIndex(*index);
        }
        return;
    }
    if (c->tpl->kind == ControlKind::EditText) {
        static_cast<QLineEdit*>(c->widget)->setText(ToQString(text));
        return;
    }
    if (c->tpl->kind == ControlKind::Icon) return;
    c->text = text;
    ApplyText(*c);
}

bool QtWindow::ShowsControlText(int id, const std::string& text) const {
    const Control* c = Find(id);
    if (!c) return text.empty();
    switch (c->kind) {
    case ControlKind::ComboBox:
    case ControlKind::EditText:
    case ControlKind::Icon:
        return Window::ShowsControlText(id, text);
    default:
        return c->text == text;  // the text as set, compared where it is held
    }
}

std::string QtWindow::GetControlText(int id) const {
    const Control* c = Find(id);
    if (!c) return {};
    switch (c->tpl->kind) {
    case ControlKind::ComboBox:
        return FromQString(static_cast<QComboBox*>(c->widget)->currentText());
    case ControlKind::EditText:
        return FromQString(static_cast<QLineEdit*>(c->widget)->text());
    case ControlKind::Icon:
        return {};
    default:
        return c->text;
    }
}

void QtWindow::EnableControl(int id, bool enable) {
    if (Control* c = Find(id)) c->widget->setEnabled(enable);
}

bool QtWindow::IsControlEnabled(int id) const {
    const Control* c = Find(id);
    return c && c->widget->isEnabledTo(m_dialog);
}

void QtWindow::ShowControl(int id, bool show) {
    if (Control* c = Find(id)) c->widget->setHidden(!show);
}

bool QtWindow::IsControlVisible(int id) const {
    const Control* c = Find(id);
    return c && !c->widget->isHidden();
}

Rect QtWindow::GetControlRect(int id) const {
    const Control* c = Find(id);
    if (!c) return {};
    const QRect g = c->widget->geometry();
    return Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void QtWindow::MoveControl(int id, const Rect& rect) {
    if (Control* c = Find(id))
        c->widget->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
}

void QtWindow::SetChart(int id, const Chart* chart) {
    Control* c = Find(id);
    if (c && c->tpl->kind == ControlKind::Chart)
        static_cast<QtChartWidget*>(c->widget)->SetChart(chart);
}

void QtWindow::InvalidateControl(int id) {
    // update() asks for one paint when the event loop next comes round, however often it is called.
    if (Control* c = Find(id)) c->widget->update();
}

namespace {

QComboBox* AsCombo(QWidget* widget, ControlKind kind) {
    return kind == ControlKind::ComboBox ? static_cast<QComboBox*>(widget) : nullptr;
}

bool ValidIndex(const QComboBox* combo, int index) {
    return index >= 0 && index < combo->count();
}

}  // namespace

int QtWindow::ComboAddString(int id, const std::string& text) {
    const Control* c = Find(id);
    QComboBox* combo = c ? AsCombo(c->widget, c->tpl->kind) : nullptr;
    if (!combo) return CB_ERR;
    // Qt selects the first item added to an empty box; a Windows combo box selects nothing
    // until told, and keeps what was typed into its edit field.
    const int selected = combo->currentIndex();
    const QString typed = combo->currentText();
    combo->addItem(ToQString(text));
    if (selected < 0 && combo->currentIndex() >= 0) {
        combo->setCurrentIndex(-1);
        if (combo->isEditable()) combo->setEditText(typed);
    }
    return combo->count() - 1;
}

int QtWindow::ComboGetCount(int id) const {
    const Control* c = Find(id);
    const QComboBox* combo = c ? AsCombo(c->widget, c->tpl->kind) : nullptr;
    return combo ? combo->count() : CB_ERR;
}

int QtWindow::ComboGetCurSel(int id) const {
    const Control* c = Find(id);
    const QComboBox* combo = c ? AsCombo(c->widget, c->tpl->kind) : nullptr;
    return combo && combo->currentIndex() >= 0 ? combo->currentIndex() : CB_ERR;
}

int QtWindow::ComboSetCurSel(int id, int index) {
    const Control* c = Find(id);
    QComboBox* combo = c ? AsCombo(c->widget, c->tpl->kind) : nullptr;
    if (!combo) return CB_ERR;
    if (index == -1) {
        combo->setCurrentIndex(-1);
        if (combo->isEditable()) combo->setEditText(QString());
        return CB_ERR;
    }
    if (!ValidIndex(combo, index)) return CB_ERR;
    combo->setCurrentIndex(index);
    if (combo->isEditable()) {
        combo->setEditText(combo->itemText(index));
        combo->lineEdit()->setCursorPosition(0);
    }
    return index;
}

intptr_t QtWindow::ComboGetItemData(int id, int index) const {
    const Control* c = Find(id);
    const QComboBox* combo = c ? AsCombo(c->widget, c->tpl->kind) : nullptr;
    if (!combo || !ValidIndex(combo, index)) return CB_ERR;
    return static_cast<intptr_t>(combo->itemData(index).toLongLong());
}

int QtWindow::ComboSetItemData(int id, int index, intptr_t data) {
    const Control* c = Find(id);
    QComboBox* combo = c ? AsCombo(c->widget, c->tpl->kind) : nullptr;
    if (!combo || !ValidIndex(combo, index)) return CB_ERR;
    combo->setItemData(index, QVariant::fromValue(static_cast<qlonglong>(data)));
    return 0;
}

std::string QtWindow::ComboGetItemText(int id, int index) const {
    const Control* c = Find(id);
    const QComboBox* combo = c ? AsCombo(c->widget, c->tpl->kind) : nullptr;
    if (!combo || !ValidIndex(combo, index)) return {};
    return FromQString(combo->itemText(index));
}

QtTableWidget* QtWindow::Table(int id) const {
    const Control* c = Find(id);
    return c && IsTable(c->tpl->kind) ? static_cast<QtTableWidget*>(c->widget) : nullptr;
}

void QtWindow::TableSetColumns(int id, const std::vector<TableColumn>& columns) {
    if (QtTableWidget* table = Table(id)) table->SetColumns(columns, m_scale);
}

void QtWindow::TableSetRowCount(int id, int rows) {
    if (QtTableWidget* table = Table(id)) table->SetRowCount(rows);
}

int QtWindow::TableGetRowCount(int id) const {
    const QtTableWidget* table = Table(id);
    return table ? table->rowCount() : 0;
}

void QtWindow::TableSetCell(int id, int row, int column, const std::string& text) {
    if (QtTableWidget* table = Table(id)) table->SetCell(row, column, text);
}

std::string QtWindow::TableGetCell(int id, int row, int column) const {
    const QtTableWidget* table = Table(id);
    return table ? table->Cell(row, column) : std::string();
}

void QtWindow::TableSetRowMarked(int id, int row, bool marked) {
    if (QtTableWidget* table = Table(id)) table->SetRowMarked(row, marked);
}

bool QtWindow::TableIsRowMarked(int id, int row) const {
    const QtTableWidget* table = Table(id);
    return table && table->IsRowMarked(row);
}

int QtWindow::TableGetCurSel(int id) const {
    const QtTableWidget* table = Table(id);
    return table ? table->CurSel() : -1;
}

void QtWindow::TableSetCurSel(int id, int row) {
    if (QtTableWidget* table = Table(id)) table->SetCurSel(row);
}

bool QtWindow::TableBeginEdit(int id, int row, int column, const std::string& text) {
    QtTableWidget* table = Table(id);
    return table && TakesInput(id) && table->BeginEdit(row, column, text);
}

void QtWindow::TableCancelEdit(int id) {
    if (QtTableWidget* table = Table(id)) table->CancelEdit();
}

bool QtWindow::TableIsEditing(int id) const {
    const QtTableWidget* table = Table(id);
    return table && table->IsEditing();
}

int QtWindow::TableGetEditRow(int id) const {
    const QtTableWidget* table = Table(id);
    return table ? table->EditRow() : -1;
}

std::string QtWindow::TableGetEditText(int id) const {
    const QtTableWidget* table = Table(id);
    return table ? table->EditText() : std::string();
}

bool QtWindow::PressAccelerator(int vk, unsigned modifiers) {
    if (vk == 0) return false;
    const int command =
        AcceleratorCommand(m_template, vk, modifiers, [this](int id) { return TakesInput(id); });
    if (command == 0) return false;
    // A command of the table needs no control of its own (F2's edit), so it is not filtered
    // as a control's notification is.
    Dispatch([command](WindowEvents& e) { e.OnCommandEvent(command, BN_CLICKED); });
    return true;
}

void QtWindow::Show() {
    if (!m_shownOnce) {
        m_shownOnce = true;
        // Centred on the owner when it is on screen, else on the screen; the size stays
        // whatever OnInitDialog made it.
        const QWidget* owner = m_dialog->parentWidget();
        QRect area;
        if (owner && owner->isVisible()) {
            area = owner->frameGeometry();
        } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            area = screen->availableGeometry();
        }
        const QSize size = m_dialog->frameGeometry().size();
        if (area.isValid()) {
            const Rect at = CentredRect(Rect{area.left(), area.top(), area.left() + area.width(),
                                             area.top() + area.height()},
                                        size.width(), size.height());
            m_dialog->move(at.left, at.top);
        }
        const int first =
            InitialFocusControl(m_template, [this](int id) { return TakesInput(id); });
        if (const Control* c = first ? Find(first) : nullptr)
            c->widget->setFocus(Qt::TabFocusReason);
    }
    m_dialog->show();
    if (QGuiApplication::platformName() != "offscreen") {  // which cannot stack windows
        m_dialog->raise();
    }
    m_dialog->activateWindow();
}

int QtWindow::RunModal() {
    if (m_ended) return m_result;  // ended during OnInitDialog: never shown
    m_dialog->setWindowModality(Qt::ApplicationModal);
    Show();
    QEventLoop loop;
    m_loop = &loop;
    const std::shared_ptr<bool> alive = m_alive;
    loop.exec(QEventLoop::DialogExec);
    if (!*alive) {
        return IDCANCEL;  // destroyed inside its own loop: nothing of `this` is left
    }
    m_loop = nullptr;
    return m_result;
}

void QtWindow::ShowModeless() {
    m_shownOnce = true;  // where the program put it: no centring
    m_dialog->setWindowModality(Qt::NonModal);
    if (m_dialog->isMinimized()) m_dialog->showNormal();
    m_dialog->show();
    if (QGuiApplication::platformName() != "offscreen") {  // which cannot stack windows
        m_dialog->raise();
    }
    m_dialog->activateWindow();
}

void QtWindow::EndDialog(int result) {
    m_ended = true;
    m_result = result;
    m_dialog->hide();
    if (m_loop) m_loop->quit();
}

void QtWindow::PressEnter() {
    // The focused control, as the control it belongs to (a combo box's edit field is the box).
    int focusedId = 0;
    for (const Control& c : m_controls) {
        if (QWidget* focus = m_dialog->focusWidget();
            focus && (c.widget == focus || c.widget->isAncestorOf(focus))) {
            focusedId = c.tpl->id;
            break;
        }
    }
    const int command =
        EnterCommand(m_template, focusedId, [this](int id) { return TakesInput(id); });
    if (command == 0) return;
    const Control* button = Find(command);
    if (button && IsPushButton(button->tpl->kind)) {
        static_cast<QPushButton*>(button->widget)->click();  // drawn pressed, then clicked
    } else {
        Notify(command, BN_CLICKED);
    }
}

void QtWindow::PressEsc() {
    Notify(EscCommand(), BN_CLICKED);
}

void QtWindow::PressCloseBox() {
    Notify(CloseBoxCommand(), BN_CLICKED);
}

}  // namespace vexlo::wnd
