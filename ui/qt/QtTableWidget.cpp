/*
 * Shows rows of text that the program fills and turns the user's actions into calls of one
 * callback. Cells are made on demand by ItemAt, which refuses positions outside the table, so
 * columns and rows must be set before cells. A row's mark is kept nowhere but in the bold font of
 * its cells. An edit runs from BeginEdit through eventFilter or EditorKeyPress to EndEdit, which
 * stores the typed text for EditText() and notifies; the cell is not changed, so the receiver has
 * to write the text back with SetCell.
 */
#include "QtTableWidget.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>

#include "DialogUnits.h"
#include "QtText.h"
#include "WindowRules.h"

namespace vexlo::wnd {

namespace {
// Room beside a cell's text for the grid line and the style's margins.
constexpr int kCellPadding = 8;
}  // namespace

// Only a reference to tpl is kept, so the template must outlive the table. notify is called
// unchecked and must not be empty.
QtTableWidget::QtTableWidget(QWidget* parent, const DialogTemplate& tpl,
                             std::function<void(int)> notify)
    : QTableWidget(parent), m_template(tpl), m_notify(std::move(notify)) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);  // the program opens the editor
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    setWordWrap(false);
    setAlternatingRowColors(true);
    connect(this, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        // Moving between columns of one row raises this signal too, hence the comparison of rows.
        if (!m_programSelects && row != previous) m_notify(TBN_SELCHANGE);
    });
    connect(this, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { m_notify(TBN_ACTIVATE); });
}

void QtTableWidget::SetColumns(const std::vector<TableColumn>& columns, double scale) {
    // The count comes first because labels only fill columns that exist. The widths set below undo
    // any growth by FitCell.
    setColumnCount(static_cast<int>(columns.size()));
    QStringList titles;
    for (const TableColumn& column : columns) titles << ToQString(column.title);
    setHorizontalHeaderLabels(titles);
    for (size_t i = 0; i < columns.size(); ++i) {
        setColumnWidth(static_cast<int>(i), DialogUnitsToPixelsX(columns[i].width, scale));
    }
}

void QtTableWidget::SetRowCount(int rows) {
    if (rows >= 0) setRowCount(rows);
}

QTableWidgetItem* QtTableWidget::ItemAt(int row, int column) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
    QTableWidgetItem* cell = item(row, column);
    if (!cell) {
        cell = new QTableWidgetItem;
        cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        // The table's font, bold when the row is marked: a new cell of a marked row is too.
        const QTableWidgetItem* first = column > 0 ? item(row, 0) : nullptr;
        // Column 0 carries the mark for the row; when column 0 itself is being made there is
        // nothing to read and it starts plain.
        cell->setFont(DrawnFont(first && first->font().bold()));
        setItem(row, column, cell);
    }
    return cell;
}

void QtTableWidget::SetCell(int row, int column, const std::string& text) {
    QTableWidgetItem* cell = ItemAt(row, column);
    if (!cell) return;
    cell->setText(ToQString(text));
    FitCell(*cell, column);
}

QFont QtTableWidget::DrawnFont(bool bold) const {
    QFont drawn = font();
    drawn.setBold(bold);
    return drawn;
}

// The template's widths are made for the Windows dialog font; Qt's is wider, so a column grows
// to show its longest text whole, measured in the font it is drawn in, bold included (the last
// column stretches over what is left).
void QtTableWidget::FitCell(const QTableWidgetItem& cell, int column) {
    if (column >= columnCount() - 1 || cell.text().isEmpty()) return;
    const int needed = QFontMetrics(cell.font()).horizontalAdvance(cell.text()) +
                       2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) +
                       kCellPadding;
    // Grows only: with text 100 wide and a style margin of 3 the need is 100 + 6 + 8 = 114, so a
    // column of 90 becomes 114 and one of 120 stays.
    if (needed > columnWidth(column)) setColumnWidth(column, needed);
}

std::string QtTableWidget::Cell(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell ? FromQString(cell->text()) : std::string();
}

void QtTableWidget::SetRowMarked(int row, bool marked) {
    for (int column = 0; column < columnCount(); ++column) {
        // ItemAt creates missing cells, so a row without text can hold the mark too. Bold text is
        // usually wider, hence the new fit.
        if (QTableWidgetItem* cell = ItemAt(row, column)) {
            cell->setFont(DrawnFont(marked));
            FitCell(*cell, column);
        }
    }
}

bool QtTableWidget::IsRowMarked(int row) const {
    const QTableWidgetItem* cell = item(row, 0);
    return cell && cell->font().bold();
}

int QtTableWidget::CurSel() const {
    return currentRow();
}

void QtTableWidget::SetCurSel(int row) {
    // setCurrentCell emits currentCellChanged before it returns, so the flag must be up around the
    // call to hold the notification back.
    m_programSelects = true;
    if (row >= 0 && row < rowCount()) {
        setCurrentCell(row, 0);
    } else {
        setCurrentCell(-1, -1);
    }
    m_programSelects = false;
}

bool QtTableWidget::BeginEdit(int row, int column, const std::string& text) {
    QTableWidgetItem* cell = ItemAt(row, column);
    // Refused before CancelEdit, so a failed call leaves an editor that is already open as it was.
    if (!cell || !isEnabled() || isHidden()) return false;
    CancelEdit();
    scrollToItem(cell);
    m_editRow = row;
    m_editColumn = column;
    m_editText = text;
    auto* editor = new QLineEdit(viewport());
    editor->setText(ToQString(text));
    editor->selectAll();
    // Taken after scrollToItem, since the rectangle is in viewport coordinates and moves with
    // scrolling.
    editor->setGeometry(visualItemRect(cell));
    editor->installEventFilter(this);
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    m_editor = editor;
    return true;
}

void QtTableWidget::CancelEdit() {
    if (!m_editor) return;
    QLineEdit* editor = m_editor;
    // Cleared, and the filter removed, before hide(): hiding takes the focus away, and the
    // FocusOut would otherwise reach eventFilter and commit the edit being cancelled.
    m_editor = nullptr;
    editor->removeEventFilter(this);
    editor->hide();
    // Not deleted at once, because this can run inside the editor's own event, called from
    // eventFilter.
    editor->deleteLater();
    setFocus(Qt::OtherFocusReason);
}

void QtTableWidget::EndEdit(bool commit) {
    if (!m_editor) return;
    // Read before CancelEdit lets go of the editor. A cancelled edit leaves its typed text here
    // too.
    m_editText = FromQString(m_editor->text());
    CancelEdit();
    // Comes last, so the receiver finds the editor closed and may call BeginEdit again at once.
    m_notify(commit ? TBN_ENDEDIT : TBN_CANCELEDIT);
}

// A false result does not mean that nothing happened: a CommitThenCommand key has closed the
// editor by then.
bool QtTableWidget::EditorKeyPress(int vk, unsigned modifiers) {
    if (!m_editor) return false;
    switch (EditorKey(m_template, vk, modifiers)) {
    case EditorKeyAction::Commit:
        EndEdit(true);
        return true;
    case EditorKeyAction::Cancel:
        EndEdit(false);
        return true;
    case EditorKeyAction::CommitThenCommand:
        EndEdit(true);
        return false;  // the window runs the key's command next
    case EditorKeyAction::Own:
        break;
    }
    return false;
}

bool QtTableWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_editor) return QTableWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int vk = VirtualKeyOf(key->key());
        const unsigned modifiers = ModifiersOf(key->modifiers());
        const EditorKeyAction action = EditorKey(m_template, vk, modifiers);
        if (action == EditorKeyAction::Commit || action == EditorKeyAction::Cancel) {
            EditorKeyPress(vk, modifiers);
            return true;
        }
        if (action == EditorKeyAction::CommitThenCommand) {
            EndEdit(true);
            return false;  // on to the window, whose key handling runs the command
        }
    } else if (event->type() == QEvent::FocusOut) {
        EndEdit(true);  // leaving the editor keeps what was typed, as Enter does
    }
    return false;
}

int VirtualKeyOf(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return key::kReturn;
    case Qt::Key_Escape:
        return key::kEscape;
    case Qt::Key_F2:
        return key::kF2;
    case Qt::Key_F5:
        return key::kF5;
    default:
        break;
    }
    // Letters and digits run without gaps in both sets: Key_C gives 'A' + 2 = 'C', with or without
    // Shift.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return '0' + (qtKey - Qt::Key_0);
    return 0;
}

// Other Qt modifiers are dropped, KeypadModifier among them, so Enter on the keypad matches the
// plain key.
unsigned ModifiersOf(Qt::KeyboardModifiers modifiers) {
    unsigned flags = 0;
    if (modifiers & Qt::ControlModifier) flags |= key::kControl;
    if (modifiers & Qt::ShiftModifier) flags |= key::kShift;
    if (modifiers & Qt::AltModifier) flags |= key::kAlt;
    return flags;
}

}  // namespace vexlo::wnd
