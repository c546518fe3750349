// The dialog framework on the in-memory window system: data exchange, timers on the manual
// clock, re-entrant message boxes, combo notifications, keys and the system menu.
#include <gtest/gtest.h>

#include <chrono>

#include "ComboContract.h"
#include "MemWindowSystem.h"
#include "ProbeDialog.h"

namespace vexlo::test {
namespace {

using wnd::BN_CLICKED;
using wnd::CBN_SELCHANGE;
using wnd::MemWindow;
using wnd::MemWindowSystem;

// These tests run a ProbeDialog against the in-memory window system and compare the texts,
// commands and ticks it records with what each step should cause. A test creates the dialog, acts
// on its MemWindow as code or as the user would, and moves the clock by hand, so timers fire only
// while the test advances time. Each test gets a fresh fixture, hence a new system with its clock
// at 0. Dialogs are locals of the test bodies and so are destroyed before the system they use.
class FrameworkTest : public ::testing::Test {
protected:
    // The cast is unchecked and the result is dereferenced, so call this only while the dialog has
    // a window: after Create() and before DestroyWindow() or the end of DoModal().
    MemWindow& Window(const CDialog& dialog) {
        return *static_cast<MemWindow*>(dialog.GetWindow());
    }

    MemWindowSystem system;
};

TEST_F(FrameworkTest, FirstExchangeWritesOnlyTextsThatDiffer) {
    ProbeDialog dlg;
    // Set before Create(), because creation runs the first exchange, which copies members into
    // controls.
    dlg.m_strDescription = "Above this voltage";
    ASSERT_TRUE(dlg.Create());
    MemWindow& w = Window(dlg);
    struct Case {
        const char* name;
        int id;
        const char* text;
        int writes;
    };
    // Counter A is bound to a member that is still empty, so its template text "0" becomes "" with
    // one write. Counter B is not bound in DoDataExchange and keeps its "0".
    const Case cases[] = {
        {"template text \"0\" replaced by the empty member", IDC_COUNTER_A, "", 1},
        {"empty template text, empty member: untouched", IDC_VIN, "", 0},
        {"member text written", IDC_DESCRIPTION, "Above this voltage", 1},
        {"unbound control untouched", IDC_COUNTER_B, "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w.GetControlText(c.id), c.text);
        EXPECT_EQ(w.TextWrites(c.id), c.writes);
    }
}

TEST_F(FrameworkTest, RepeatedExchangeRewritesOnlyChangedTexts) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    MemWindow& w = Window(dlg);
    // Drops the writes counted during Create(), so the counts below belong to the repeated
    // exchanges alone.
    w.ResetTextWrites();
    for (int i = 0; i < 100; ++i) dlg.UpdateData(false);
    EXPECT_EQ(w.TextWrites(IDC_VIN), 0);

    dlg.m_strVIN = "13.82";
    dlg.UpdateData(false);
    // The second exchange finds "13.82" already shown, so the total stays at one write.
    dlg.UpdateData(false);
    EXPECT_EQ(w.GetControlText(IDC_VIN), "13.82");
    EXPECT_EQ(w.TextWrites(IDC_VIN), 1);
    EXPECT_EQ(w.TextWrites(IDC_DESCRIPTION), 0);
}

// Whatever sets it, a text the control shows already is not written again: the window layer
// keeps the rule for every backend.
TEST_F(FrameworkTest, ATextTheControlShowsIsNotWrittenAgain) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    MemWindow& w = Window(dlg);
    // A drop-down list can show only the texts of its items, so both refresh rates used below must
    // be added first. The port box also takes texts that are no item, such as "x".
    for (const char* item : {"1", "Auto"}) w.ComboAddString(IDC_COM_PORT, item);
    w.ComboAddString(IDC_REFRESH_RATE, "1000");
    w.ComboAddString(IDC_REFRESH_RATE, "2000");
    struct Case {
        const char* name;
        int id;
        const char* text;
        const char* other;  // another text the control can show
    };
    const Case cases[] = {
        {"label", IDC_DESCRIPTION, "Above this voltage", "x"},
        {"value box", IDC_VALUE, "14.05", "x"},
        {"port box", IDC_COM_PORT, "Auto", "x"},
        {"drop-down list", IDC_REFRESH_RATE, "2000", "1000"},
        {"the empty text", IDC_UNIT, "", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWnd control;
        control.Attach(&w, c.id);
        // Brings the control to the known text. Whether this writes depends on what the template
        // held, so the count is reset afterwards.
        control.SetWindowText(c.text);
        w.ResetTextWrites();
        control.SetWindowText(c.text);
        EXPECT_EQ(w.TextWrites(c.id), 0);
        EXPECT_EQ(control.GetWindowText(), c.text);
        control.SetWindowText(c.other);
        // Going to the other text and back makes two real changes, hence two writes. This shows
        // that the rule compares with the text shown now, not with any text set earlier.
        control.SetWindowText(c.text);
        EXPECT_EQ(w.TextWrites(c.id), 2);
    }
}

TEST_F(FrameworkTest, SaveExchangeReadsControlsAndControlMembersAttachOnce) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    MemWindow& w = Window(dlg);
    // Changes the control behind the dialog's back. The member follows only when UpdateData(true)
    // copies controls into members.
    w.SetControlText(IDC_VIN, "12.00");
    dlg.UpdateData(true);
    EXPECT_EQ(dlg.m_strVIN, "12.00");

    // DDX_Control has run for this member in Create() and again in the saving exchange. It must
    // still refer to the same control.
    ASSERT_TRUE(dlg.m_cbMessage.IsAttached());
    EXPECT_EQ(dlg.m_cbMessage.GetDlgCtrlID(), IDC_MESSAGE);
    EXPECT_EQ(dlg.m_cbMessage.AddString("Select a message ..."), 0);
    EXPECT_EQ(dlg.m_cbMessage.SetItemData(0, -1), 0);
    EXPECT_EQ(dlg.m_cbMessage.GetItemData(0), -1);
    dlg.m_editValue.EnableWindow(false);
    EXPECT_FALSE(w.IsControlEnabled(IDC_VALUE));

    // Without a window to ask, a control object answers with CB_ERR or an empty text.
    CComboBox unattached;
    EXPECT_EQ(unattached.AddString("x"), wnd::CB_ERR);
    EXPECT_EQ(unattached.GetWindowText(), "");
}

TEST_F(FrameworkTest, TimersFireByPeriodInOrderOfDueTime) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.SetTimer(30, 30), 30u);
    EXPECT_EQ(dlg.SetTimer(20, 20), 20u);
    // One jump over 60 ms still delivers every tick at its own due time: timer 20 at 20, 40 and
    // 60, timer 30 at 30 and 60.
    system.Advance(60);
    // Due at 20, 30, 40, then 60 for both: the one set first goes first.
    EXPECT_EQ(dlg.ticks, (std::vector<uintptr_t>{20, 30, 20, 30, 20}));
    EXPECT_EQ(system.NowMs(), 60u);

    dlg.ticks.clear();
    dlg.SetTimer(1, 10);
    dlg.SetTimer(2, 2000);
    dlg.KillTimer(20);
    dlg.KillTimer(30);
    system.Advance(2000);
    // The timers start at 60 ms and run to 2060 ms. That gives 2000 / 10 = 200 ticks, and one for
    // timer 2, whose due time is exactly the end of the span and still counts.
    EXPECT_EQ(std::count(dlg.ticks.begin(), dlg.ticks.end(), 1u), 200);
    EXPECT_EQ(std::count(dlg.ticks.begin(), dlg.ticks.end(), 2u), 1);
}

TEST_F(FrameworkTest, TimerSetOrKilledInsideHandlers) {
    struct Case {
        const char* name;
        std::function<void(ProbeDialog&, uintptr_t)> onTimer;
        std::vector<uintptr_t> ticks;  // over 50 ms, timers 1 (10 ms) and 2 (20 ms)
    };
    const Case cases[] = {
        {"a timer killed by its own handler fires once",
         [](ProbeDialog& d, uintptr_t id) {
             // Timer 1 fires at 10 ms and is gone. Timer 2 goes on at 20 and 40 ms.
             if (id == 1) d.KillTimer(1);
         },
         {1, 2, 2}},
        {"a timer due at the same time, killed by the other's handler, does not fire",
         [](ProbeDialog& d, uintptr_t id) {
             // ProbeDialog records the tick before it calls the hook, so size 2 means timer 1's
             // second tick, at 20 ms. Timer 2 is due at that moment too but comes second, and the
             // kill must still stop it.
             if (id == 1 && d.ticks.size() == 2) d.KillTimer(2);
         },
         {1, 1, 1, 1, 1}},
        {"re-setting restarts the period (timer 2 re-set to 20 ms at 10 ms)",
         [](ProbeDialog& d, uintptr_t id) {
             // Set again at 10 ms, timer 2 is next due at 30 and 50 ms instead of 20 and 40. At
             // both times timer 1 is due as well and goes first.
             if (id == 1 && d.ticks.size() == 1) d.SetTimer(2, 20);
         },
         {1, 1, 1, 2, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeDialog dlg;
        ASSERT_TRUE(dlg.Create());
        dlg.SetTimer(1, 10);
        dlg.SetTimer(2, 20);
        // Installed after SetTimer() without losing a tick, since nothing fires until the clock
        // moves.
        dlg.onTimer = [&](uintptr_t id) { c.onTimer(dlg, id); };
        // The clock runs on from case to case, so the second one starts at 50 ms. Periods count
        // from SetTimer(), so the expected ticks are the same at any start.
        system.Advance(50);
        EXPECT_EQ(dlg.ticks, c.ticks);
    }
}

TEST_F(FrameworkTest, WindowDestroyedInsideItsTimerStopsCleanly) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.SetTimer(1, 10);
    dlg.SetTimer(2, 10);
    // Only the window goes here. The dialog object is a local and outlives its own handler.
    dlg.onTimer = [&](uintptr_t) { dlg.DestroyWindow(); };
    system.Advance(100);
    // Both timers are due at 10 ms. The first tick destroys the window, and the second must no
    // longer reach the dialog.
    EXPECT_EQ(dlg.ticks.size(), 1u);
    EXPECT_EQ(dlg.GetWindow(), nullptr);
    EXPECT_TRUE(system.Windows().empty());
}

TEST_F(FrameworkTest, MessageBoxHookRunsTheClockAndNestsBoxes) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.SetTimer(1, 10);
    int boxesFromTicks = 0;
    dlg.onTimer = [&](uintptr_t) {
        // The first two ticks each open a box; the second opens inside the first one's loop.
        if (boxesFromTicks < 2) {
            // Counted before the box opens, because the box's loop runs this handler again.
            // Counting afterwards would let the nested tick see the old number and open more than
            // two boxes.
            ++boxesFromTicks;
            AfxMessageBox(boxesFromTicks == 1 ? "Device not connected!" : "Wrong checksum!");
        }
    };
    system.SetMessageBoxHook([&](const wnd::MemMessageBox& box) {
        // Only the outer box runs the clock, from 10 to 40 ms. The nested box returns at once,
        // which ends the recursion.
        if (box.nesting == 1) system.Advance(30);
    });
    // Begun before the tick that opens the box, so the box records a wait cursor depth of 1.
    dlg.BeginWaitCursor();
    system.Advance(10);
    dlg.EndWaitCursor();

    ASSERT_EQ(system.MessageBoxes().size(), 2u);
    const wnd::MemMessageBox& first = system.MessageBoxes()[0];
    const wnd::MemMessageBox& second = system.MessageBoxes()[1];
    EXPECT_EQ(first.text, "Device not connected!");
    EXPECT_EQ(second.text, "Wrong checksum!");
    EXPECT_EQ(first.nesting, 1);
    EXPECT_EQ(second.nesting, 2);
    EXPECT_EQ(second.atMs, 20u);
    EXPECT_EQ(first.title, wnd::ApplicationName());
    // AfxMessageBox is given no owner, so the system has to find the dialog's window itself.
    EXPECT_EQ(first.owner, dlg.GetWindow());
    EXPECT_EQ(first.waitCursorDepth, 1);
    EXPECT_EQ(dlg.ticks.size(), 4u);  // 10 outside, then 20, 30, 40 inside the first box
    EXPECT_EQ(system.OpenMessageBoxes(), 0);
    EXPECT_EQ(system.WaitCursorDepth(), 0);
}

TEST_F(FrameworkTest, ComboNotifiesOnlyTheUsersPick) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    MemWindow& w = Window(dlg);
    for (const char* item : {"Select a message ...", "Ignition HIGH limit", "Ignition LOW limit"}) {
        dlg.m_cbMessage.AddString(item);
    }
    EXPECT_EQ(dlg.m_cbMessage.GetCurSel(), wnd::CB_ERR);  // adding selects nothing
    // A selection made by code succeeds but sends no command, as the empty list below confirms.
    EXPECT_EQ(dlg.m_cbMessage.SetCurSel(2), 2);
    // Three items have indexes 0 to 2. Index 3 fails and leaves the earlier selection in place.
    EXPECT_EQ(dlg.m_cbMessage.SetCurSel(3), wnd::CB_ERR);
    EXPECT_EQ(dlg.m_cbMessage.GetCurSel(), 2);
    EXPECT_TRUE(dlg.commands.empty());

    EXPECT_TRUE(w.UserPick(IDC_MESSAGE, 1));
    EXPECT_EQ(dlg.commands, (std::vector<Command>{{IDC_MESSAGE, CBN_SELCHANGE}}));
    EXPECT_EQ(dlg.m_cbMessage.GetCurSel(), 1);

    dlg.m_cbMessage.EnableWindow(false);
    // A disabled box refuses the user's pick, so the command count stays at 1.
    EXPECT_FALSE(w.UserPick(IDC_MESSAGE, 0));
    EXPECT_EQ(dlg.commands.size(), 1u);
}

TEST_F(FrameworkTest, PortBoxKeepsItsTextWhileFilled) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    // The shared checks rely on an empty item list, where "Auto" lands at index 2, so they get a
    // dialog of their own.
    ExpectPortBoxKeepsItsTextWhileFilled(Window(dlg));
}

TEST_F(FrameworkTest, PortBoxKeepsTypedTextAndSelectionSetsIt) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    MemWindow& w = Window(dlg);
    w.ComboAddString(IDC_COM_PORT, "1");
    w.ComboAddString(IDC_COM_PORT, "Auto");
    // The typed text matches no item and must stay as it is. A later selection by index replaces
    // it.
    EXPECT_TRUE(w.UserType(IDC_COM_PORT, "/dev/ttyUSB0"));
    EXPECT_EQ(w.GetControlText(IDC_COM_PORT), "/dev/ttyUSB0");
    w.ComboSetCurSel(IDC_COM_PORT, 0);
    EXPECT_EQ(w.GetControlText(IDC_COM_PORT), "1");
    w.SetControlText(IDC_COM_PORT, "12");
    EXPECT_EQ(w.GetControlText(IDC_COM_PORT), "12");
    // A drop-down list takes no typing; its text is its selected item.
    w.ComboAddString(IDC_REFRESH_RATE, "1000");
    // Typing is refused, and adding "1000" selected nothing, so the list's text is still empty.
    EXPECT_FALSE(w.UserType(IDC_REFRESH_RATE, "5000"));
    EXPECT_EQ(w.GetControlText(IDC_REFRESH_RATE), "");
}

TEST_F(FrameworkTest, KeysAndCloseBoxReachTheirCommands) {
    struct Case {
        const char* name;
        int templateId;
        std::function<void(MemWindow&)> act;
        std::vector<Command> commands;
        bool ended;
        int result;
    };
    // clang-format off
    const Case cases[] = {
        {"Enter presses Send, the default button, and does not close",
         IDD_TESTER_DIALOG, [](MemWindow& w) { w.PressEnter(); }, {{IDC_SEND, BN_CLICKED}}, false, 0},
        {"Enter with Send disabled does nothing",
         IDD_TESTER_DIALOG, [](MemWindow& w) { w.EnableControl(IDC_SEND, false); w.PressEnter(); }, {}, false, 0},
        {"Enter on the focused Open button presses Open",
         IDD_TESTER_DIALOG, [](MemWindow& w) { w.SetFocusControl(IDC_OPEN); w.PressEnter(); },
         {{IDC_OPEN, BN_CLICKED}}, false, 0},
        {"Enter in the value box presses Send",
         IDD_TESTER_DIALOG, [](MemWindow& w) { w.SetFocusControl(IDC_VALUE); w.PressEnter(); },
         {{IDC_SEND, BN_CLICKED}}, false, 0},
        {"Esc cancels", IDD_TESTER_DIALOG, [](MemWindow& w) { w.PressEsc(); }, {{IDCANCEL, BN_CLICKED}}, true, IDCANCEL},
        {"the close box cancels", IDD_TESTER_DIALOG, [](MemWindow& w) { w.PressCloseBox(); },
         {{IDCANCEL, BN_CLICKED}}, true, IDCANCEL},
        {"Close of the system menu cancels", IDD_TESTER_DIALOG,
         [](MemWindow& w) { w.ChooseSystemMenuItem(wnd::SC_CLOSE); }, {{IDCANCEL, BN_CLICKED}}, true, IDCANCEL},
        {"Enter in the About box presses OK and ends it", IDD_ABOUTBOX, [](MemWindow& w) { w.PressEnter(); },
         {{IDOK, BN_CLICKED}}, true, IDOK},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeDialog dlg(c.templateId);
        ASSERT_TRUE(dlg.Create());
        // Ending a dialog made by Create() only marks its window as ended. The window must still
        // exist for the checks below.
        c.act(Window(dlg));
        EXPECT_EQ(dlg.commands, c.commands);
        EXPECT_EQ(Window(dlg).IsEnded(), c.ended);
        // A result has meaning only once the dialog has ended. The 0 in the other rows is just a
        // filler.
        if (c.ended) {
            EXPECT_EQ(Window(dlg).Result(), c.result);
        }
    }
}

TEST_F(FrameworkTest, SystemMenuItemsAndMinimise) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    MemWindow& w = Window(dlg);
    ASSERT_TRUE(w.HasSystemMenu());
    w.AppendSystemMenuSeparator();
    w.AppendSystemMenuItem(IDM_ABOUTBOX, LoadResourceString(IDS_ABOUTBOX));
    // The size is unsigned, so size() - 2 below would wrap around on a shorter menu. The assertion
    // stops the test first.
    ASSERT_GE(w.SystemMenu().size(), 2u);
    EXPECT_TRUE(w.SystemMenu()[w.SystemMenu().size() - 2].separator);
    EXPECT_EQ(w.SystemMenu().back().text, "&About VexloTester...");

    EXPECT_TRUE(w.ChooseSystemMenuItem(IDM_ABOUTBOX));
    // This command is not in the menu, so it is refused and never reaches OnSysCommand, as the
    // recorded list shows.
    EXPECT_FALSE(w.ChooseSystemMenuItem(0x0020));
    // Minimising passes through the dialog's handler like the added item, then makes the window
    // iconic without ending it.
    EXPECT_TRUE(w.ChooseSystemMenuItem(wnd::SC_MINIMIZE));
    EXPECT_EQ(dlg.sysCommands, (std::vector<unsigned>{IDM_ABOUTBOX, wnd::SC_MINIMIZE}));
    EXPECT_TRUE(w.IsIconic());
    EXPECT_FALSE(w.IsEnded());
}

// A dialog that opens the About box from its system menu, as the tester does.
class OwnerDialog : public ProbeDialog {
public:
    // Runs the About box to its end inside the handler, so the caller waits for it. That branch
    // skips the base class, so the command is not recorded in sysCommands.
    void OnSysCommand(unsigned command, intptr_t param) override {
        // Windows uses the low four bits of a system command itself, so they are masked off before
        // comparing. This works only while the id of the item has those bits clear.
        if ((command & 0xFFF0) == IDM_ABOUTBOX) {
            ProbeDialog about(IDD_ABOUTBOX);
            aboutResult = about.DoModal();
        } else {
            ProbeDialog::OnSysCommand(command, param);
        }
    }
    int aboutResult = 0;
};

TEST_F(FrameworkTest, DoModalRunsTheHandlerAndDestroysTheWindow) {
    OwnerDialog dlg;
    std::vector<int> shown;
    int aboutOwner = 0;
    // The handler stands in for the modal loop and runs once per DoModal(). It is entered again
    // from within itself: the system command opens the About box, whose own DoModal() calls it
    // with the second window.
    system.SetModalHandler([&](MemWindow& w) {
        shown.push_back(w.TemplateId());
        EXPECT_TRUE(w.IsShown());
        if (w.TemplateId() == IDD_TESTER_DIALOG) {
            w.SendSysCommand(IDM_ABOUTBOX);
            w.PressEnter();  // Send: nothing closes
            EXPECT_FALSE(w.IsEnded());
            // Ends the outer dialog, and its DoModal() returns IDCANCEL. By now the nested run has
            // finished with IDOK.
            w.PressEsc();
        } else {
            auto* owner = static_cast<const MemWindow*>(w.Parent());
            // The value -1 tells a missing owner from the initial 0, which would mean that the
            // About branch never ran.
            aboutOwner = owner ? owner->TemplateId() : -1;
            w.PressEnter();
        }
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.aboutResult, IDOK);
    EXPECT_EQ(shown, (std::vector<int>{IDD_TESTER_DIALOG, IDD_ABOUTBOX}));
    EXPECT_EQ(aboutOwner, IDD_TESTER_DIALOG);  // owned by the active window
    EXPECT_EQ(dlg.GetWindow(), nullptr);
    EXPECT_TRUE(system.Windows().empty());
}

TEST_F(FrameworkTest, DoModalWithoutHandlerReturnsTheDefaultResult) {
    // With no modal handler set, DoModal() returns this value instead of waiting for input.
    system.SetDefaultModalResult(IDOK);
    ProbeDialog about(IDD_ABOUTBOX);
    EXPECT_EQ(about.DoModal(), IDOK);
    ProbeDialog unknown(4242);
    // No template has this id, so DoModal() gives -1 rather than the default result, and the
    // attempt is not listed among the modal runs.
    EXPECT_EQ(unknown.DoModal(), -1);
    EXPECT_FALSE(unknown.Create());
    EXPECT_EQ(system.ModalRuns(), (std::vector<int>{IDD_ABOUTBOX}));
}

TEST_F(FrameworkTest, WindowRectIsTheTemplateAtNinetySixDpiAndMoves) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    MemWindow& w = Window(dlg);
    wnd::Rect r = w.GetWindowRect();
    EXPECT_EQ(r.Width(), 480);
    EXPECT_EQ(r.Height(), 310);
    // Three edges stay and the bottom moves up by 98, so the height becomes 310 - 98 = 212.
    w.MoveWindow({r.left, r.top, r.right, r.bottom - 98}, true);
    EXPECT_EQ(w.GetWindowRect().Height(), 212);
    // The Status group starts below the new bottom edge.
    EXPECT_GE(w.Control(IDC_PSU_STATUS)->rect.top, 212);
}

TEST_F(FrameworkTest, WaitCursorNestsAndCounts) {
    ProbeDialog dlg;
    // The dialog has no window yet. The wait cursor is counted by the system and needs none.
    dlg.BeginWaitCursor();
    dlg.BeginWaitCursor();
    EXPECT_EQ(system.WaitCursorDepth(), 2);
    dlg.EndWaitCursor();
    dlg.EndWaitCursor();
    // One end more than there were begins. The depth stays at 0 instead of going negative, and the
    // extra call is counted separately.
    dlg.EndWaitCursor();
    EXPECT_EQ(system.WaitCursorDepth(), 0);
    EXPECT_EQ(system.WaitCursorBegins(), 2);
    EXPECT_EQ(system.UnbalancedWaitCursorEnds(), 1);
}

TEST_F(FrameworkTest, RunUntilAdvancesTheClockWhileWaiting) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.SetTimer(1, 10);
    // Five ticks of a 10 ms timer need at least 50 ms on the clock, well inside the limit.
    EXPECT_TRUE(system.RunUntil([&] { return dlg.ticks.size() >= 5; }, std::chrono::seconds(10)));
    EXPECT_GE(system.NowMs(), 50u);
    // The condition never holds, so the time limit alone has to end the wait, with false.
    EXPECT_FALSE(system.RunUntil([] { return false; }, std::chrono::milliseconds(50)));
}

TEST_F(FrameworkTest, MessageBoxCarriesDetailAndApplicationName) {
    wnd::SetApplicationName("vexlotester-test");
    AfxMessageBox("COM3 open failed!", "Permission denied");
    // The name is shared by the whole process, and an empty one restores the default. It is reset
    // before the first assertion, because a failed ASSERT leaves the test and would pass the name
    // on to later tests. The box keeps the title it was opened with.
    wnd::SetApplicationName("");
    ASSERT_EQ(system.MessageBoxes().size(), 1u);
    EXPECT_EQ(system.MessageBoxes()[0].detail, "Permission denied");
    EXPECT_EQ(system.MessageBoxes()[0].title, "vexlotester-test");
    // No dialog exists here, so the box has no owner and records -1.
    EXPECT_EQ(system.MessageBoxes()[0].ownerTemplateId, -1);
    EXPECT_EQ(wnd::ApplicationName(), "vexlotester");
}

}  // namespace
}  // namespace vexlo::test
