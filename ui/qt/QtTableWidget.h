// The Qt backend's table control: a QTableWidget of whole-row selection whose cells the program
// fills, with rows shown bold when marked and an in-place editor (a line edit laid over the
// cell) that the program opens. Enter commits the editor, Esc cancels it, and so does leaving
// it, as the list view of the Win32 backend does; the user's selection and double-click are
// reported, the program's changes are not.
#pragma once

#include <QPointer>
#include <QTableWidget>
#include <functional>
#include <string>
#include <vector>

#include "DialogTemplate.h"
#include "Window.h"

class QLineEdit;

namespace vexlo::wnd {

class QtTableWidget : public QTableWidget {
public:
    // notify: the table's notifications (TBN_...), to be routed to the dialog.
    QtTableWidget(QWidget* parent, const DialogTemplate& tpl, std::function<void(int)> notify);

    void SetColumns(const std::vector<TableColumn>& columns, double scale);
    void SetRowCount(int rows);
    void SetCell(int row, int column, const std::string& text);
    std::string Cell(int row, int column) const;
    void SetRowMarked(int row, bool marked);
    bool IsRowMarked(int row) const;
    int CurSel() const;
    void SetCurSel(int row);  // raises nothing
    bool BeginEdit(int row, int column, const std::string& text);
    void CancelEdit();  // without a notification
    bool IsEditing() const { return m_editor != nullptr; }
    int EditRow() const { return m_editRow; }
    std::string EditText() const { return m_editText; }
    QLineEdit* Editor() const { return m_editor; }

    // A key for the editor, by the window layer's rules: true when the editor took it (Enter,
    // Esc); a key of the accelerator table commits and is left for the window.
    bool EditorKeyPress(int vk, unsigned modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EndEdit(bool commit);
    QTableWidgetItem* ItemAt(int row, int column);
    QFont DrawnFont(bool bold) const;
    void FitCell(const QTableWidgetItem& cell, int column);

    const DialogTemplate& m_template;
    std::function<void(int)> m_notify;
    QPointer<QLineEdit> m_editor;
    int m_editRow = -1;
    int m_editColumn = -1;
    std::string m_editText;
    bool m_programSelects = false;
};

// Qt's key and modifiers as the accelerator tables name them (key::kF5 ..., a letter's
// upper-case character); 0 for a key they never name.
int VirtualKeyOf(int qtKey);
unsigned ModifiersOf(Qt::KeyboardModifiers modifiers);

}  // namespace vexlo::wnd
