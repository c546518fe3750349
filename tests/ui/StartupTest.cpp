// The main window's start: what OnInitDialog sets, the command line's effect, the About box,
// the message map, and the whole program run in memory.
#include <functional>
#include <string>
#include <vector>

#include "CVexloTesterApp.h"
#include "ComPorts.h"
#include "DialogUnits.h"
#include "ParamTables.h"
#include "Simulation.h"
#include "TesterFixture.h"
#include "Version.h"

namespace vexlo::test {
namespace {

using StartupTest = TesterFixture;

// No controller is mapped, so the test reads the state left by a failed start-up scan: lists
// filled, timers running, and the controls that need a connection disabled.
TEST_F(StartupTest, InitDialogFillsListsStartsTimersAndCutsTheStatusArea) {
    // No controller anywhere: the start-up scan finds nothing and the window stays closed.
    CVexloTesterDlg& dialog = CreateDialog("");
    wnd::MemWindow& window = Window();

    // Comparing the whole list also fails the test if a second box appears.
    EXPECT_EQ(m_system.MessageTexts(), std::vector<std::string>{"Device not found!"});
    EXPECT_EQ(m_system.MessageBoxes().at(0).title, "vexlotester");
    EXPECT_EQ(m_system.WaitCursorDepth(), 0);
    EXPECT_EQ(m_system.UnbalancedWaitCursorEnds(), 0);
    EXPECT_EQ(dialog.m_highestPort, 10);

    EXPECT_EQ(
        window.ComboItems(IDC_COM_PORT),
        (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "Auto"}));
    EXPECT_EQ(Control(IDC_COM_PORT).text, "Auto");
    EXPECT_EQ(window.ComboItems(IDC_REFRESH_RATE),
              (std::vector<std::string>{"1000", "2000", "3000", "4000", "5000", "6000", "7000",
                                        "8000", "9000", "10000"}));
    // Index 1 is "2000", which agrees with the period of 2000 expected of timer 2 below.
    EXPECT_EQ(Control(IDC_REFRESH_RATE).curSel, 1);

    // The selector: the prompt with -1, then every listed row with its row index.
    const wnd::MemControl& selector = Control(IDC_MESSAGE);
    // The count is the prompt plus 30 listed rows. It is asserted because the fixed indexes below,
    // up to 30, would otherwise reach past the end.
    ASSERT_EQ(selector.items.size(), 31u);
    EXPECT_EQ(selector.items[0].text, "Select a message ...");
    EXPECT_EQ(selector.items[0].data, -1);
    size_t item = 1;
    // An unlisted row advances `row` but not `item`, so an item's position can't stand in for its
    // row. The row index has to come from the item's data.
    for (size_t row = 0; row < EepromParamTable.size(); ++row) {
        if (!EepromParamTable[row].listed) {
            continue;
        }
        SCOPED_TRACE(EepromParamTable[row].name);
        ASSERT_LT(item, selector.items.size());
        EXPECT_EQ(selector.items[item].text, EepromParamTable[row].name);
        EXPECT_EQ(selector.items[item].data, static_cast<intptr_t>(row));
        ++item;
    }
    // The loop compares the selector with the table it is filled from, so it would still pass if
    // the table itself changed. These two fixed names pin both ends of the list.
    EXPECT_EQ(selector.items[1].text, "Ignition HIGH limit");
    EXPECT_EQ(selector.items[30].text, "Hard-off MODE 4");
    EXPECT_EQ(selector.curSel, 0);
    EXPECT_FALSE(selector.enabled);
    EXPECT_FALSE(Control(IDC_VALUE).enabled);
    EXPECT_FALSE(Control(IDC_RAW_HEX).visible);
    EXPECT_TRUE(Control(IDC_DESCRIPTION).visible);

    // The blank labels lose their template text "0" at the first data exchange.
    EXPECT_EQ(Control(IDC_COUNTER_A).text, "");
    EXPECT_EQ(Control(IDC_COUNTER_B).text, "");
    EXPECT_EQ(Control(IDC_UNIT).text, "[---]");

    EXPECT_EQ(dialog.m_pumpTimer, TIMER_PUMP);
    EXPECT_EQ(dialog.m_pollTimer, TIMER_POLL);
    // The periods are looked up by the literal ids 1 and 2, so a change of the timer constants
    // shows up here as well.
    EXPECT_EQ(window.TimerPeriod(1), 10u);
    EXPECT_EQ(window.TimerPeriod(2), 2000u);

    // The template gives the uncut size. The window must keep its top left corner and its width,
    // and lose 98 pixels at the bottom only.
    const wnd::Rect full = wnd::ClientRectPixels(*FindDialogTemplate(IDD_TESTER_DIALOG));
    const wnd::Rect now = window.GetWindowRect();
    EXPECT_EQ(now.left, full.left);
    EXPECT_EQ(now.top, full.top);
    EXPECT_EQ(now.Width(), full.Width());
    EXPECT_EQ(now.Height(), full.Height() - 98);

    EXPECT_EQ(window.Icon(true), IDR_MAINFRAME);
    EXPECT_EQ(window.Icon(false), IDR_MAINFRAME);
    const auto& menu = window.SystemMenu();
    // The entries are counted from the end, so whatever stands before them doesn't matter. With
    // fewer than four entries the unsigned `size() - 4` would wrap, hence the assertion.
    ASSERT_GE(menu.size(), 4u);
    EXPECT_TRUE(menu[menu.size() - 4].separator);
    EXPECT_EQ(menu[menu.size() - 3].command, IDM_ABOUTBOX);
    EXPECT_EQ(menu[menu.size() - 3].text, "&About VexloTester...");
    EXPECT_EQ(menu[menu.size() - 2].command, IDM_CHART);
    EXPECT_EQ(menu[menu.size() - 2].text, "Readings chart...");
    EXPECT_EQ(menu.back().command, IDM_SETTINGS);
    EXPECT_EQ(menu.back().text, "S&ettings...");

    EXPECT_EQ(dialog.GetWindowText(), "Vexlo");
    EXPECT_EQ(Control(IDC_OPEN).text, "Open");
    EXPECT_TRUE(Control(IDC_COM_PORT).enabled);
}

// Each case maps its own controller, creates a new dialog and takes both down again, so the cases
// don't depend on their order.
TEST_F(StartupTest, CommandLineChoosesThePortAndTheScan) {
    struct Case {
        const char* name;
        const char* commandLine;
        int controllerPort;  // 0: none
        std::vector<std::string> messages;
        const char* portBox;
        const char* caption;
        int highestPort;
    };
    // The text before the first blank is the port and the number after it the highest port, which
    // stays 10 when there is no blank. "3 12 x" gives port 3 and highest 12, and the rest is
    // ignored. "Auto 3" stops short of the controller on COM4. "Auto " yields a highest port of 0,
    // so even COM1 is not tried.
    const Case cases[] = {
        {"empty: scan finds COM1", "", 1, {}, "1", "Vexlo - COM OK", 10},
        {"a number opens that port", "7", 7, {}, "7", "Vexlo - COM OK", 10},
        {"Auto 3 does not reach COM4", "Auto 3", 4, {"Device not found!"}, "Auto", "Vexlo", 3},
        {"Auto 4 reaches COM4", "Auto 4", 4, {}, "4", "Vexlo - COM OK", 4},
        {"Auto and a blank scans nothing", "Auto ", 1, {"Device not found!"}, "Auto", "Vexlo", 0},
        {"auto is not Auto", "auto", 1, {"Wrong port!"}, "auto", "Vexlo", 10},
        {"COM3 is not a number", "COM3", 3, {"Wrong port!"}, "COM3", "Vexlo", 10},
        {"first blank splits", "3 12 x", 3, {}, "3", "Vexlo - COM OK", 12},
        {"a port nobody serves", "9", 0, {"COM9 open failed!"}, "9", "Vexlo - COM failed", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With 0 the numbering stays empty, which is what makes opening COM9 fail.
        if (c.controllerPort != 0) {
            AddController(c.controllerPort);
        }
        // The message record outlives the dialogs. It must be emptied before the dialog is
        // created, because the start-up messages appear during creation.
        m_system.ClearMessageBoxes();
        CVexloTesterDlg& dialog = CreateDialog(c.commandLine);
        EXPECT_EQ(m_system.MessageTexts(), c.messages);
        EXPECT_EQ(Control(IDC_COM_PORT).text, c.portBox);
        EXPECT_EQ(dialog.GetWindowText(), c.caption);
        EXPECT_EQ(dialog.m_highestPort, c.highestPort);
        EXPECT_EQ(m_system.WaitCursorDepth(), 0);
        // The dialog goes first, then the mappings, then the lines they point to. If COM1 stayed
        // mapped after the first case, the scan of "Auto 3" would find it and the expected message
        // would not come.
        DestroyDialog();
        for (int number : m_mappedPorts) {
            MapComPort(number, std::string());
        }
        m_mappedPorts.clear();
        m_lines.clear();
    }
}

TEST_F(StartupTest, SystemCommandsOfTheAboutRangeOpenTheAboutBox) {
    CreateDialog("");
    std::vector<std::string> aboutTexts;
    // The handler runs inside the modal call and plays the user. It has to click OK itself, since
    // nothing else ends the box.
    m_system.SetModalHandler([&](wnd::MemWindow& about) {
        for (const wnd::MemControl& control : about.Controls()) {
            if (control.kind == ControlKind::LText) {
                aboutTexts.push_back(control.text);
            }
        }
        EXPECT_EQ(about.GetText(), "About VexloTester");
        EXPECT_EQ(about.Parent(), &Window());
        about.UserClick(IDOK);
    });
    struct Case {
        const char* name;
        unsigned command;
        bool opensAbout;
    };
    // The low four bits of the command don't count: 0x0013 with them cleared is 0x0010 and opens
    // the box, while 0x0020 stays 0x0020 and does not.
    const Case cases[] = {
        {"the About item", 0x0010, true},   {"low bits set", 0x0013, true},
        {"top of the range", 0x001F, true}, {"next range", 0x0020, false},
        {"below", 0x0000, false},           {"minimise", wnd::SC_MINIMIZE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record of modal runs grows over the whole test, so each case compares against its
        // own starting count.
        const size_t before = m_system.ModalRuns().size();
        Window().SendSysCommand(c.command);
        EXPECT_EQ(m_system.ModalRuns().size() - before, c.opensAbout ? 1u : 0u);
        if (c.opensAbout) {
            EXPECT_EQ(m_system.ModalRuns().back(), IDD_ABOUTBOX);
        }
        EXPECT_FALSE(Window().IsEnded());
    }
    // The window's menu item, as the user chooses it.
    EXPECT_TRUE(Window().ChooseSystemMenuItem(IDM_ABOUTBOX));
    EXPECT_EQ(m_system.ModalRuns().back(), IDD_ABOUTBOX);
    // The assertion protects `front()`, which must not be called on an empty vector. The texts
    // pile up over all openings, and the first one is from the first opening.
    ASSERT_FALSE(aboutTexts.empty());
    EXPECT_NE(aboutTexts.front().find(VEXLO_VERSION), std::string::npos) << aboutTexts.front();
}

// The cases share one window, so Esc, which ends it, has to stay last in the table.
TEST_F(StartupTest, OnlyCancelClosesTheWindow) {
    AddController(1);
    CreateIdentified("1");
    struct Case {
        const char* name;
        std::function<void()> act;
        bool closes;
    };
    const Case cases[] = {
        {"IDOK", [&] { m_dialog->OnCommandEvent(IDOK, wnd::BN_CLICKED); }, false},
        {"Enter presses Send", [&] { Window().PressEnter(); }, false},
        {"Esc", [&] { Window().PressEsc(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_EQ(Window().IsEnded(), c.closes);
        if (c.closes) {
            EXPECT_EQ(Window().Result(), IDCANCEL);
        }
    }
    // This covers the start as well as the three actions: opening COM1 and pressing Enter must
    // both pass without a message box.
    EXPECT_TRUE(m_system.MessageTexts().empty());
}

// The program as it runs: command line, modal window, close, connection gone.
TEST_F(StartupTest, ApplicationRunsTheWindowUntilCancelAndClosesTheConnection) {
    Simulation simulation;
    ASSERT_TRUE(simulation.Start(false, nullptr));
    // The line gets the fixture's identification because the caption is compared with that text
    // below.
    simulation.Line()->SetIdentification(kSimIdentification);
    // The simulation owns its line, so only the number is noted here, for the fixture's destructor
    // to unmap.
    m_mappedPorts.push_back(kSimulatedComPort);

    CVexloTesterApp app;
    app.m_lpCmdLine = "";
    bool identified = false;
    // This runs while `InitInstance` is still inside the modal window, the only time when
    // `m_pMainWnd` can be seen set. Closing the window here lets `InitInstance` return.
    m_system.SetModalHandler([&](wnd::MemWindow& window) {
        EXPECT_EQ(window.TemplateId(), IDD_TESTER_DIALOG);
        ASSERT_NE(app.m_pMainWnd, nullptr);
        EXPECT_EQ(window.Control(IDC_COM_PORT)->text, "1");
        identified =
            m_system.RunUntil([&] { return window.GetText() == kSimIdentification; }, kWaitBound);
        window.PressCloseBox();
    });
    // False is the expected result even after a good run: by MFC convention it ends the program
    // instead of entering a message loop.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(identified);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_EQ(m_system.FindWindow(IDD_TESTER_DIALOG), nullptr);
    EXPECT_TRUE(m_system.MessageTexts().empty());

    // The port is closed again: the controller hears nothing more.
    simulation.Line()->ClearRequests();
    // The record was emptied just before, so a single request arriving within 300 ms fails the
    // test.
    EXPECT_FALSE(simulation.Line()->WaitForRequests(1, std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace vexlo::test
