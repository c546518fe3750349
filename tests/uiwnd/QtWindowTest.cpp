// The Qt backend, offscreen: the widgets built from the templates, the keys and the close box,
// combo notifications, text conversion, moving, the context menu, timers through a message
// box, and the wait cursor.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "ComboContract.h"
#include "DialogUnits.h"
#include "ProbeDialog.h"
#include "QtWindow.h"
#include "QtWindowSystem.h"

namespace vexlo::test {
namespace {

using wnd::BN_CLICKED;
using wnd::CBN_SELCHANGE;
using wnd::QtWindow;

// These tests run the same ProbeDialog on real Qt widgets and check both sides: what the window
// layer reports and what the widgets themselves hold. Input arrives as simulated key clicks, a
// close request or triggered menu actions, and the dialog's recorded commands and ticks show what
// came through. Tests that need keys show the dialog without its modal loop, while one runs
// DoModal() and acts from inside it. Timers use real time here, so those checks wait for a minimum
// number of ticks and not for exact moments. Like any Qt widgets, these need a QApplication to
// exist first.
class QtWindowTest : public ::testing::Test {
protected:
    static QtWindow& Window(const CDialog& dialog) {
        return *static_cast<QtWindow*>(dialog.GetWindow());
    }

    // A dialog made without its modal loop and shown, so that keys reach it.
    std::unique_ptr<ProbeDialog> Shown(int templateId) {
        // The checks in this helper are EXPECT and not ASSERT, because a fatal assertion can only
        // be used in a function that returns void.
        auto dlg = std::make_unique<ProbeDialog>(templateId);
        EXPECT_TRUE(dlg->Create());
        Window(*dlg).Show();
        // Showing a window takes effect through the event loop, so wait until it is really on
        // screen before a test sends keys.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Window(*dlg).Widget()));
        return dlg;
    }

    wnd::QtWindowSystem system;
};

// Gives the name that the widget's meta-object must report. A subclass with its own Q_OBJECT
// reports its own name and would not match, while one without it reports the name of its base.
const char* ExpectedClass(ControlKind kind) {
    switch (kind) {
    case ControlKind::LText:
    case ControlKind::RText:
    case ControlKind::CText:
    case ControlKind::Icon:
        return "QLabel";
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
        return "QPushButton";
    case ControlKind::GroupBox:
        return "QGroupBox";
    case ControlKind::EditText:
        return "QLineEdit";
    case ControlKind::ComboBox:
        return "QComboBox";
    case ControlKind::Chart:
        return "QWidget";
    case ControlKind::Table:
        return "QTableWidget";
    }
    // Reached only by a value outside the cases above. No widget class has an empty name, so the
    // comparison fails.
    return "";
}

TEST_F(QtWindowTest, WidgetsFollowTheTemplates) {
    for (int templateId : {IDD_TESTER_DIALOG, IDD_ABOUTBOX}) {
        SCOPED_TRACE(templateId);
        ProbeDialog dlg(templateId);
        ASSERT_TRUE(dlg.Create());
        QtWindow& w = Window(dlg);
        const DialogTemplate& tpl = *FindDialogTemplate(templateId);
        const double scale = w.Scale();
        // Direct children only, because widgets such as an editable combo box have inner widgets
        // of their own. The count must equal the number of controls in the template.
        const QList<QWidget*> children =
            w.Widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_EQ(static_cast<size_t>(children.size()), tpl.controls.size());
        EXPECT_EQ(w.Widget()->size(), QSize(wnd::DialogUnitsToPixelsX(tpl.width, scale),
                                            wnd::DialogUnitsToPixelsY(tpl.height, scale)));
        // Equal minimum and maximum sizes are how Qt fixes the size of a window.
        EXPECT_EQ(w.Widget()->minimumSize(), w.Widget()->maximumSize());  // no resizing
        EXPECT_FALSE(w.Widget()->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_EQ(w.GetText(), tpl.caption);

        for (const ControlTemplate& c : tpl.controls) {
            SCOPED_TRACE(c.id);
            QWidget* widget =
                w.Widget()->findChild<QWidget*>(QString::number(c.id), Qt::FindDirectChildrenOnly);
            ASSERT_NE(widget, nullptr);
            // The lookup by name returns a single widget, which for a shared id may belong to
            // another control of a different kind.
            if (c.id == IDC_STATIC) continue;  // many share the id; checked by position below
            EXPECT_STREQ(widget->metaObject()->className(), ExpectedClass(c.kind));
        }
        // Every control, in template order, at its place.
        for (size_t i = 0; i < tpl.controls.size(); ++i) {
            const ControlTemplate& c = tpl.controls[i];
            SCOPED_TRACE(testing::Message() << "control #" << i + 1);
            QWidget* widget = nullptr;
            for (QWidget* child : children) {
                const wnd::Rect r = wnd::ControlRectPixels(c, scale);
                // Name, position and class together tell apart the controls that share IDC_STATIC.
                // Position is compared in pixels, scaled as the window scales it.
                if (child->objectName() == QString::number(c.id) && child->x() == r.left &&
                    child->y() == r.top &&
                    std::string(child->metaObject()->className()) == ExpectedClass(c.kind)) {
                    widget = child;
                }
            }
            ASSERT_NE(widget, nullptr);
            const wnd::Rect r = wnd::ControlRectPixels(c, scale);
            // An icon is expected at 32 pixels times the scale, whatever size its template entry
            // gives. Its height is not checked.
            EXPECT_EQ(widget->width(),
                      c.kind == ControlKind::Icon ? qRound(32 * scale) : r.Width());
            if (c.kind == ControlKind::ComboBox) {
                // In a dialog template the height of a combo box includes its dropped list, so the
                // closed widget is compared with 13 dialog units instead.
                EXPECT_EQ(widget->height(), wnd::DialogUnitsToPixelsY(13, scale));  // closed box
            } else if (c.kind != ControlKind::Icon) {
                EXPECT_EQ(widget->height(), r.Height());
            }
            // The dialog was never shown, so isVisible() would be false for every child.
            // isHidden() is true only for a widget that was hidden itself.
            EXPECT_FALSE(widget->isHidden());
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                EXPECT_EQ(button->isDefault(), c.kind == ControlKind::DefPushButton);
            }
        }
    }
}

TEST_F(QtWindowTest, ControlKindsBehaveAsTheirStyles) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    QtWindow& w = Window(dlg);
    auto* port = qobject_cast<QComboBox*>(w.ControlWidget(IDC_COM_PORT));
    auto* message = qobject_cast<QComboBox*>(w.ControlWidget(IDC_MESSAGE));
    auto* vin = qobject_cast<QLabel*>(w.ControlWidget(IDC_VIN));
    auto* unit = qobject_cast<QLabel*>(w.ControlWidget(IDC_UNIT));
    auto* description = qobject_cast<QLabel*>(w.ControlWidget(IDC_DESCRIPTION));
    // Each cast gives null for a missing control or a wrong widget class, so this one check guards
    // all the uses below.
    ASSERT_TRUE(port && message && vin && unit && description);
    EXPECT_TRUE(port->isEditable());
    EXPECT_FALSE(message->isEditable());
    EXPECT_EQ(vin->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_EQ(unit->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(description->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_TRUE(description->wordWrap());
    // With QLabel's default format, a value that looks like markup would be rendered. Plain text
    // shows it as it is.
    EXPECT_EQ(vin->textFormat(), Qt::PlainText);

    // Tab order is template order: Open first.
    QList<int> tabOrder;
    // The focus chain is a ring, so the walk starts after the window and stops when it comes back
    // to it.
    for (QWidget* next = w.Widget()->nextInFocusChain(); next != w.Widget();
         next = next->nextInFocusChain()) {
        // Leaves out inner widgets, such as the line edit inside the port box, and widgets that
        // Tab does not stop at, such as labels.
        if (next->parentWidget() == w.Widget() && next->focusPolicy() & Qt::TabFocus) {
            tabOrder << next->objectName().toInt();
        }
    }
    EXPECT_EQ(tabOrder, (QList<int>{IDC_OPEN, IDC_COM_PORT, IDC_REFRESH_RATE, IDC_MESSAGE,
                                    IDC_VALUE, IDC_SEND}));
}

TEST_F(QtWindowTest, KeysAndCloseBox) {
    struct Case {
        const char* name;
        int templateId;
        int focusId;  // 0: where the window put it when first shown
        int key;
        std::vector<Command> commands;
        bool ended;
    };
    const Case cases[] = {
        {"Enter presses Send and does not close",
         IDD_TESTER_DIALOG,
         IDC_MESSAGE,
         Qt::Key_Return,
         {{IDC_SEND, BN_CLICKED}},
         false},
        {"the first tab stop, Open, has the focus at first",
         IDD_TESTER_DIALOG,
         0,
         Qt::Key_Return,
         {{IDC_OPEN, BN_CLICKED}},
         false},
        {"keypad Enter in the value box presses Send",
         IDD_TESTER_DIALOG,
         IDC_VALUE,
         Qt::Key_Enter,
         {{IDC_SEND, BN_CLICKED}},
         false},
        {"Enter in the port box presses Send",
         IDD_TESTER_DIALOG,
         IDC_COM_PORT,
         Qt::Key_Return,
         {{IDC_SEND, BN_CLICKED}},
         false},
        {"Enter on Open presses Open",
         IDD_TESTER_DIALOG,
         IDC_OPEN,
         Qt::Key_Return,
         {{IDC_OPEN, BN_CLICKED}},
         false},
        {"Esc cancels", IDD_TESTER_DIALOG, 0, Qt::Key_Escape, {{IDCANCEL, BN_CLICKED}}, true},
        {"Esc in the value box cancels",
         IDD_TESTER_DIALOG,
         IDC_VALUE,
         Qt::Key_Escape,
         {{IDCANCEL, BN_CLICKED}},
         true},
        {"Enter in the About box is OK",
         IDD_ABOUTBOX,
         0,
         Qt::Key_Return,
         {{IDOK, BN_CLICKED}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dlg = Shown(c.templateId);
        QtWindow& w = Window(*dlg);
        QWidget* target = w.Widget();
        if (c.focusId) {
            // With a focusId the key goes to that control. With 0 it goes to the dialog's own
            // widget, and the focus stays where showing the window put it.
            target = w.ControlWidget(c.focusId);
            target->setFocus();
            // An editable combo box takes its typing in an inner line edit, so the key is sent
            // there, as a real key press would be. A plain list has no line edit and gets the key
            // itself.
            if (auto* combo = qobject_cast<QComboBox*>(target); combo && combo->lineEdit())
                target = combo->lineEdit();
        }
        QTest::keyClick(target, static_cast<Qt::Key>(c.key));
        EXPECT_EQ(dlg->commands, c.commands);
        EXPECT_EQ(w.IsEnded(), c.ended);
        // An ended dialog must also have disappeared from the screen, although its window object
        // still exists.
        EXPECT_EQ(w.Widget()->isVisible(), !c.ended);
    }

    auto dlg = Shown(IDD_TESTER_DIALOG);
    // The close event is refused, so close() returns false. It becomes an IDCANCEL command
    // instead, and the dialog's handling of that command is what ends it.
    EXPECT_FALSE(Window(*dlg).Widget()->close());  // the close box only asks
    EXPECT_EQ(dlg->commands, (std::vector<Command>{{IDCANCEL, BN_CLICKED}}));
    EXPECT_TRUE(Window(*dlg).IsEnded());
}

TEST_F(QtWindowTest, ComboNotifiesOnlyTheUsersPick) {
    auto dlg = Shown(IDD_TESTER_DIALOG);
    QtWindow& w = Window(*dlg);
    for (const char* item : {"Select a message ...", "Ignition HIGH limit", "Ignition LOW limit"}) {
        dlg->m_cbMessage.AddString(item);
    }
    EXPECT_EQ(dlg->m_cbMessage.GetCurSel(), wnd::CB_ERR);
    EXPECT_EQ(dlg->m_cbMessage.SetCurSel(0), 0);
    EXPECT_EQ(dlg->m_cbMessage.SetCurSel(1), 1);
    w.SetControlText(IDC_MESSAGE, "Ignition LOW limit");  // a list's text selects its item
    EXPECT_EQ(dlg->m_cbMessage.GetCurSel(), 2);
    // Two selections by index and one by text have been made by code, and none of them may send a
    // command.
    EXPECT_TRUE(dlg->commands.empty());

    w.ControlWidget(IDC_MESSAGE)->setFocus();
    // Moves the selection from index 2 to 1 as the user would, which must give exactly one
    // notification.
    QTest::keyClick(w.ControlWidget(IDC_MESSAGE), Qt::Key_Up);
    EXPECT_EQ(dlg->commands, (std::vector<Command>{{IDC_MESSAGE, CBN_SELCHANGE}}));
    EXPECT_EQ(dlg->m_cbMessage.GetCurSel(), 1);
}

TEST_F(QtWindowTest, PortBoxKeepsItsTextWhileFilled) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    // Runs the same checks as on the in-memory system, so a difference between the two backends
    // shows up here.
    ExpectPortBoxKeepsItsTextWhileFilled(Window(dlg));
}

TEST_F(QtWindowTest, PortBoxKeepsItsCursorForTheTextItShows) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    // lineEdit() is null for a combo box that is not editable. The port box is editable, so the
    // pointer can be used, and it stays valid as long as the dialog has its window.
    QLineEdit* edit = static_cast<QComboBox*>(Window(dlg).ControlWidget(IDC_COM_PORT))->lineEdit();
    // The shared check needs the real cursor of the edit field, which the window interface does
    // not offer, so it is handed in as two small functions.
    ExpectPortBoxKeepsItsCursorForTheTextItShows(
        Window(dlg), [edit] { return edit->cursorPosition(); },
        [edit](int at) { edit->setCursorPosition(at); });
    // The last step of the shared check wrote a different text, ending in 1 instead of 0, so the
    // cursor has left position 5.
    EXPECT_EQ(edit->cursorPosition(), 0);  // a new text shows from its start
}

TEST_F(QtWindowTest, TextsAreWindows1252) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    QtWindow& w = Window(dlg);
    // In Windows-1252 the micro sign is the single byte B5, while the UTF-8 text expected from the
    // label has the two bytes C2 B5. Reading it back must give the single byte again.
    w.SetControlText(IDC_UNIT, "[\xB5s]");
    EXPECT_EQ(qobject_cast<QLabel*>(w.ControlWidget(IDC_UNIT))->text(),
              QString::fromUtf8("[\xC2\xB5s]"));
    EXPECT_EQ(w.GetControlText(IDC_UNIT), "[\xB5s]");
    // Set on the widget itself, as typed text would be, to test the way from Qt to the program.
    // The euro sign is byte 80 in Windows-1252 but does not exist in Latin-1, so a Latin-1
    // conversion would fail here.
    qobject_cast<QLineEdit*>(w.ControlWidget(IDC_VALUE))
        ->setText(QString::fromUtf8("12 \xC2\xB5s \xE2\x82\xAC"));
    EXPECT_EQ(w.GetControlText(IDC_VALUE), "12 \xB5s \x80");
    // The title has to show the tags as plain characters, and byte E9 becomes the accented letter.
    w.SetText("<b>ID\xE9</b>");
    EXPECT_EQ(w.Widget()->windowTitle(), QString::fromUtf8("<b>ID\xC3\xA9</b>"));
    // Statics without SS_NOPREFIX take '&' as a mnemonic mark; the text reads back as set.
    w.SetControlText(IDC_DESCRIPTION, "R&&D &test");
    // The doubled mark gives one visible '&', and the single one before "test" vanishes. The
    // label's text alone could not give the original back, so the window has to return the text as
    // it was set.
    EXPECT_EQ(qobject_cast<QLabel*>(w.ControlWidget(IDC_DESCRIPTION))->text(), "R&D test");
    EXPECT_EQ(w.GetControlText(IDC_DESCRIPTION), "R&&D &test");
}

TEST_F(QtWindowTest, ControlStateAndMissingIds) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    QtWindow& w = Window(dlg);
    w.ShowControl(IDC_RAW_HEX, false);
    w.EnableControl(IDC_VALUE, false);
    EXPECT_FALSE(w.IsControlVisible(IDC_RAW_HEX));
    // Asks the widget itself, since a control of a dialog that is not shown would count as not
    // visible in any case.
    EXPECT_TRUE(w.ControlWidget(IDC_RAW_HEX)->isHidden());
    EXPECT_FALSE(w.IsControlEnabled(IDC_VALUE));
    EXPECT_TRUE(w.IsControlEnabled(IDC_SEND));
    // The template has no control with this id. Setting its text does nothing and reading it gives
    // an empty text.
    EXPECT_FALSE(w.HasControl(1004));
    w.SetControlText(1004, "x");
    EXPECT_EQ(w.GetControlText(1004), "");
    // The control exists but is a label, so combo calls on it fail with CB_ERR.
    EXPECT_EQ(w.ComboAddString(IDC_VIN, "x"), wnd::CB_ERR);
}

TEST_F(QtWindowTest, MoveWindowChangesTheFixedSize) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    QtWindow& w = Window(dlg);
    const wnd::Rect r = w.GetWindowRect();
    w.MoveWindow({r.left, r.top, r.right, r.bottom - 98}, true);
    // Compared with the size read before the move, because the starting size depends on the scale
    // of the screen.
    EXPECT_EQ(w.GetWindowRect().Height(), r.Height() - 98);
    EXPECT_EQ(w.GetWindowRect().Width(), r.Width());
    // Both limits have to follow the new height. A limit left at the old value would block the
    // move or make the window resizable.
    EXPECT_EQ(w.Widget()->minimumSize(), w.Widget()->maximumSize());
}

TEST_F(QtWindowTest, ContextMenuCarriesTheSystemMenu) {
    auto dlg = Shown(IDD_TESTER_DIALOG);
    QtWindow& w = Window(*dlg);
    w.AppendSystemMenuSeparator();
    w.AppendSystemMenuItem(IDM_ABOUTBOX, LoadResourceString(IDS_ABOUTBOX));
    // The menu is built from the items present at this moment, so the About item is appended
    // first. The caller owns the menu, and the actions belong to it, so it has to outlive their
    // use below.
    std::unique_ptr<QMenu> menu = w.CreateSystemMenu();
    const QList<QAction*> actions = menu->actions();
    // Guards the access to the last but one action in the next line.
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.back()->text(), "&About VexloTester...");
    // Triggering the action has the effect of a click without opening the menu, which would wait
    // for input.
    actions.back()->trigger();
    EXPECT_EQ(dlg->sysCommands, (std::vector<unsigned>{IDM_ABOUTBOX}));
    for (QAction* action : actions) {
        // Found by its text, mnemonic mark included. If there were no such item, no command would
        // be recorded and the check below would fail.
        if (action->text() == "&Close") action->trigger();
    }
    EXPECT_EQ(dlg->commands, (std::vector<Command>{{IDCANCEL, BN_CLICKED}}));
}

TEST_F(QtWindowTest, TimersKeepFiringWhileAMessageBoxIsOpen) {
    auto dlg = Shown(IDD_TESTER_DIALOG);
    dlg->SetTimer(1, 10);
    size_t ticksWhenOpened = 0;
    QString title, text, detail;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The hook runs before the box starts waiting, so it must return for the box to open. The
    // values are copied out because the box is gone when they are checked.
    system.SetMessageBoxHook([&](QMessageBox& box) {
        ticksWhenOpened = dlg->ticks.size();
        title = box.windowTitle();
        text = box.text();
        detail = box.informativeText();
        icon = box.icon();
        // Close the box once the window's timer has ticked a few times inside it.
        auto* poll = new QTimer(&box);
        // The polling timer is a child of the box and the box is also the context of the
        // connection, so no call can come after the box is destroyed.
        QObject::connect(poll, &QTimer::timeout, &box, [&box, &dlg, ticksWhenOpened] {
            // Accepting the box is what lets AfxMessageBox return. If the dialog's timer stood
            // still while the box is open, the count would never be reached and the box would stay
            // open.
            if (dlg->ticks.size() >= ticksWhenOpened + 3) box.accept();
        });
        poll->start(10);
    });
    EXPECT_EQ(AfxMessageBox("Device not responding (timeout)!", "COM3"), IDOK);
    EXPECT_GE(dlg->ticks.size(), ticksWhenOpened + 3);
    EXPECT_EQ(title, QString::fromStdString(wnd::ApplicationName()));
    EXPECT_EQ(text, "Device not responding (timeout)!");
    EXPECT_EQ(detail, "COM3");
    EXPECT_EQ(icon, QMessageBox::Warning);

    EXPECT_TRUE(dlg->KillTimer(1));
    // The timer is already gone, so killing it a second time reports false.
    EXPECT_FALSE(dlg->KillTimer(1));
    const size_t ticks = dlg->ticks.size();
    // Waits for five periods of the killed timer, in which a timer still running would have
    // ticked.
    QTest::qWait(50);
    EXPECT_EQ(dlg->ticks.size(), ticks);
}

TEST_F(QtWindowTest, DoModalEndsOnEscAndWaitCursorNests) {
    ProbeDialog dlg;
    // A timer of 0 ms fires on the first pass of an event loop, and here that loop is the one
    // inside DoModal(). The window therefore exists when the body runs.
    QTimer::singleShot(0, [&] {
        system.BeginWaitCursor();
        system.BeginWaitCursor();
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        system.EndWaitCursor();
        system.EndWaitCursor();
        // Qt keeps override cursors on a stack. After two begins and two ends none may be left, or
        // the wait cursor would stay on for the whole application.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // This key ends the modal loop. Without it DoModal() would not return.
        QTest::keyClick(Window(dlg).Widget(), Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // DoModal() destroys its window before it returns, unlike a dialog opened with Create(), which
    // keeps it after ending.
    EXPECT_EQ(dlg.GetWindow(), nullptr);
}

}  // namespace
}  // namespace vexlo::test
