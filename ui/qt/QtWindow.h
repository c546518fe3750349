// A dialog window of the Qt backend: a fixed-size top-level widget built from a template, one
// child widget per control (objectName = the control's id), laid out in dialog units scaled
// to the screen. It turns the user's input into the window layer's events: clicks, a user's
// pick in a combo box, Enter, Esc, the close box, the context menu (the system menu), timers.
#pragma once

#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QtText.h"
#include "Window.h"
#include "WindowRules.h"

class QDialog;
class QEventLoop;
class QMenu;
class QObject;
class QWidget;

namespace vexlo::wnd {

class QtDialogWidget;
class QtTableWidget;

class QtWindow : public Window {
public:
    QtWindow(const DialogTemplate& tpl, WindowEvents* events, QtWindow* parent);
    ~QtWindow() override;
    QtWindow(const QtWindow&) = delete;
    QtWindow& operator=(const QtWindow&) = delete;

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
    void EndDialog(int result) override;
    void ShowModeless() override;

    // ---- For the program and tests
    QDialog* Widget() const;
    // The first control with the id (template order), or null.
    QWidget* ControlWidget(int id) const;
    const DialogTemplate& Template() const { return m_template; }
    double Scale() const { return m_scale; }
    // A window with a sizing border (WS_THICKFRAME): the user sizes it, from its template size up.
    bool IsSizable() const;
    // Shows the window without a modal loop, centred on its owner or the screen the first time.
    void Show();
    // The system menu as a context menu, ready to exec(); choosing an item sends its command.
    std::unique_ptr<QMenu> CreateSystemMenu();
    bool IsEnded() const { return m_ended; }
    int Result() const { return m_result; }

    // The user's keys, as the widget receives them.
    void PressEnter();
    void PressEsc();
    void PressCloseBox();
    // A key of the template's accelerator table (key::kF5 ..., key::kControl ...): its command;
    // false when the key is none of them or its control takes no input.
    bool PressAccelerator(int vk, unsigned modifiers);

private:
    // Window: a text the control does not show yet.
    void WriteControlText(int id, const std::string& text) override;
    bool ShowsControlText(int id, const std::string& text) const override;

    friend class QtDialogWidget;
    friend class QtTimerTarget;

    // The dialog widget's size changed: OnSizeEvent with the client size.
    void Resized();
    // A Qt timer of the window went off: OnTimerEvent with the window's id for it.
    void TimerFired(int qtTimerId);

    struct Control {
        const ControlTemplate* tpl;
        QWidget* widget;
        std::string text;  // of labels, buttons and group boxes, as set (Windows-1252)
        ControlKind kind;  // the template's, at hand where the text is
    };

    void BuildControl(const ControlTemplate& c);
    Control* Find(int id);
    const Control* Find(int id) const;
    QtTableWidget* Table(int id) const;  // null for an id that is no table
    // Whether the control exists, is enabled and is shown.
    bool TakesInput(int id) const;
    void ApplyText(Control& control);
    // Hands a control's notification to the owner when it is one that reaches a dialog.
    void Notify(int id, int notification);
    // Runs an event handler of the owner; a window destroyed inside one is deleted once the
    // event that led there has been handled.
    template <typename F>
    void Dispatch(F&& f);

    const DialogTemplate& m_template;
    WindowEvents* m_events;
    double m_scale;
    QPointer<QtDialogWidget> m_dialog;
    std::vector<Control> m_controls;
    std::vector<SystemMenuItem> m_systemMenu;
    // The controls' ids in m_controls' order, side by side: the pump looks up every bound
    // control each tick, and a search here touches a few cache lines instead of every control
    // and its template.
    std::vector<int> m_controlIds;
    // The window's timers, by the program's id: Qt's timer ids, of m_timerTarget (a child of
    // the dialog widget, made with the first timer).
    std::map<uintptr_t, int> m_timers;
    QPointer<QObject> m_timerTarget;
    QEventLoop* m_loop = nullptr;
    // Cleared by the destructor, for the modal loop's frame to see after the loop quits.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_shownOnce = false;
    bool m_ended = false;
    int m_result = 0;
};

}  // namespace vexlo::wnd
