// The Win32 backend under a real dialog manager: the windows against their templates (classes,
// ids, styles, geometry in dialog units, font), the keys and the close box, combo notifications,
// the system menu, texts, the message box and timers during it, the wait cursor, the modal
// loop. The tests drive the windows as the system would: by posting messages to them and
// running the modal loop's message handling, then reading the controls back.
#include "Win32Api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cwctype>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Chart.h"
#include "ComboContract.h"
#include "DialogTemplateBuilder.h"
#include "DialogUnits.h"
#include "ProbeDialog.h"
#include "TesterDriver.h"
#include "VersionInfo.h"
#include "Win32Window.h"
#include "Win32WindowSystem.h"

namespace vexlo::test {
namespace {

using wnd::BN_CLICKED;
using wnd::CBN_SELCHANGE;
using wnd::SC_CLOSE;
using wnd::SC_MINIMIZE;
using wnd::SC_RESTORE;
using wnd::Win32Window;

// The bound only decides how long a failing wait lasts: PumpUntil returns as soon as its condition
// holds, so a passing test does not pay for the ten seconds.
constexpr auto kWaitBound = std::chrono::seconds(10);

// A rectangle in dialog units as the dialog manager maps it for this window.
RECT Mapped(HWND dialog, int x, int y, int width, int height) {
    // A RECT holds edges, so the far sides are position plus size. MapDialogRect converts the four
    // values in place. With x and y 0, right and bottom come back as a pure size; with width and
    // height 0, left and top are a pure position. The tests below use both forms.
    RECT r{x, y, x + width, y + height};
    MapDialogRect(dialog, &r);
    return r;
}

// The control's rectangle in its dialog's client coordinates.
RECT ClientRectOf(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    // A null source window means screen coordinates, which is what GetWindowRect gives. The RECT
    // is passed as two points, its corners, hence the count of 2. The result is relative to the
    // control's direct parent, so it compares with dialog coordinates only for direct children of
    // the dialog.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Nothing runs in the background here: a posted message takes effect only when Pump, PumpUntil or
// a modal loop handles it. A test therefore posts, pumps and then checks. Shown leaves the queue
// handled, so a test starts with its window visible and its first focus set.
class Win32WindowTest : public ::testing::Test {
protected:
    static Win32Window& Window(const CDialog& dialog) {
        // The cast is unchecked and the result is dereferenced, so the dialog must have a window
        // at the time: call this after Create, and not after DoModal has returned, when
        // GetWindow() is null.
        return *static_cast<Win32Window*>(dialog.GetWindow());
    }

    // A dialog made without its modal loop and shown, so that keys reach it.
    std::unique_ptr<ProbeDialog> Shown(int templateId) {
        auto dlg = std::make_unique<ProbeDialog>(templateId);
        // EXPECT rather than ASSERT, because the fatal assertions return without a value and so do
        // not compile in a function that returns one. After a failed Create the function goes on
        // to Window().
        EXPECT_TRUE(dlg->Create());
        Window(*dlg).Show();
        Pump();
        return dlg;
    }

    // Handles every message waiting, as the modal loops do.
    void Pump() {
        // The null window takes the messages of every window of the thread and those posted to the
        // thread itself. PeekMessage also yields WM_PAINT and WM_TIMER once nothing else waits, so
        // outstanding paints are done when Pump returns; the chart test counts on that.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) system.HandleMessage(msg);
    }

    // Runs the queue dry, tests the condition and only then looks at the clock, so a condition
    // that comes true in the last round still counts. False means that the bound ran out; callers
    // wrap the call in ASSERT_TRUE to stop there.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
        for (;;) {
            Pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Waits on no handles, only for input to the queue, and for 10 ms at most. A message
            // ends the wait at once, and a change that no message announces is seen at the next
            // round, without a busy loop.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }

    // A click of the left button into a control, as the mouse gives it.
    void Click(HWND control) {
        // The qualification is needed: inside the class the member Click hides the namespace's
        // function of that name. The point is in the control's client coordinates, just inside its
        // corner.
        test::Click(control, 3, 3);
        Pump();
    }

    // A key as the keyboard gives it to the control with the focus.
    void PressKey(HWND target, WPARAM key) {
        test::PressKey(target, key);
        Pump();
    }

    // Each test gets its own system, as gtest makes a new fixture for each. It is destroyed after
    // the test body's locals, so the dialogs made in a body go before the system they run on.
    wnd::Win32WindowSystem system;
};

// Creates each dialog without showing it, then reads everything back through plain Win32 calls and
// compares it with the template data: first the frame, client size and font, then the children one
// by one.
TEST_F(Win32WindowTest, WindowsFollowTheTemplates) {
    for (int templateId : {IDD_TESTER_DIALOG, IDD_ABOUTBOX}) {
        SCOPED_TRACE(templateId);
        CDialog dlg(templateId);  // no data exchange: the controls keep the template's texts
        ASSERT_TRUE(dlg.Create());
        Win32Window& w = Window(dlg);
        HWND dialog = w.Handle();
        const DialogTemplate& tpl = *FindDialogTemplate(templateId);

        EXPECT_EQ(ClassOf(dialog), L"#32770");
        EXPECT_EQ(w.GetText(), tpl.caption);
        // The window styles of the template (the system adds WS_CLIPSIBLINGS to a top-level
        // window).
        const auto styles = static_cast<uint32_t>(GetWindowLongW(dialog, GWL_STYLE));
        // The upper 16 bits of a style word are the general window styles; the lower 16 belong to
        // the window class, here the dialog's own flags, and are masked out. WS_VISIBLE is taken
        // out as well because the window has not been shown yet.
        const uint32_t windowStyles = tpl.styles & ~style::WS_VISIBLE & 0xFFFF0000u;
        EXPECT_EQ(styles & windowStyles, windowStyles) << std::hex << styles;
        // Boxes and the sizing border only where the template has them.
        const uint32_t frame = style::WS_MINIMIZEBOX | style::WS_MAXIMIZEBOX | style::WS_THICKFRAME;
        // Compared for equality, since the check above only finds styles that are lacking. A box
        // or sizing border that the template does not ask for would pass there and fails here.
        EXPECT_EQ(styles & frame, tpl.styles & frame);
        EXPECT_FALSE(styles & style::WS_VISIBLE);  // until it is shown
        EXPECT_EQ(
            static_cast<uint32_t>(GetWindowLongW(dialog, GWL_EXSTYLE)) & style::WS_EX_APPWINDOW,
            tpl.exStyles & style::WS_EX_APPWINDOW);
        RECT client{};
        GetClientRect(dialog, &client);
        // A template's width and height describe the client area, without caption and frame, so
        // they are compared with GetClientRect, whose left and top are 0.
        const RECT expected = Mapped(dialog, 0, 0, tpl.width, tpl.height);
        EXPECT_EQ(client.right, expected.right);
        EXPECT_EQ(client.bottom, expected.bottom);

        // The dialog font: "MS Shell Dlg", 8 points at the screen's resolution, normal weight.
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)), sizeof(font),
                   &font);
        EXPECT_STREQ(font.lfFaceName, L"MS Shell Dlg");
        HDC screen = GetDC(nullptr);
        // A negative lfHeight asks for a character height rather than a cell height. A point is
        // 1/72 inch: at 96 dpi, 8 * 96 / 72 is 10.67, which MulDiv rounds to 11, so the height is
        // -11.
        EXPECT_EQ(font.lfHeight, -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72));
        ReleaseDC(nullptr, screen);
        EXPECT_EQ(font.lfWeight, FW_NORMAL);

        // Pairs the n-th child window with the n-th control of the template, which relies on the
        // children standing in the template's order. The assertion in the loop stops before the
        // index leaves the vector; the comparison after the loop finds controls that were not
        // created.
        size_t i = 0;
        for (HWND child = GetWindow(dialog, GW_CHILD); child;
             child = GetWindow(child, GW_HWNDNEXT), ++i) {
            ASSERT_LT(i, tpl.controls.size()) << "more controls than the template has";
            const ControlTemplate& c = tpl.controls[i];
            SCOPED_TRACE(testing::Message() << "control #" << i + 1 << ", id " << c.id);
            // The cast brings a 16-bit id back to its signed form: an id reported as 65535
            // (0xFFFF) becomes -1 and so equals a template id written as -1.
            EXPECT_EQ(static_cast<int16_t>(GetDlgCtrlID(child)), c.id);
            EXPECT_EQ(ClassOf(child), wnd::win32::ControlClassName(c.kind));
            // Every style of the template, as the system keeps it: a combo box hands WS_VSCROLL
            // to its list, and the dialog manager draws a WS_BORDER as a sunken edge.
            const auto childStyles = static_cast<uint32_t>(GetWindowLongW(child, GWL_STYLE));
            const auto childExStyles = static_cast<uint32_t>(GetWindowLongW(child, GWL_EXSTYLE));
            const uint32_t kept =
                wnd::win32::ControlStyle(c) & ~(style::WS_VSCROLL | style::WS_BORDER);
            EXPECT_EQ(childStyles & kept, kept) << std::hex << childStyles;
            // Tab stop, group and visibility must match in both directions. The check before this
            // one would let through a control that has gained one of them, which would change the
            // keyboard order or show a hidden control.
            EXPECT_EQ(childStyles & (style::WS_TABSTOP | style::WS_GROUP | style::WS_VISIBLE),
                      c.styles & (style::WS_TABSTOP | style::WS_GROUP | style::WS_VISIBLE));
            // Accepts either form of border, the plain style bit or the sunken extended style, and
            // requires that a control without WS_BORDER in its template has neither.
            EXPECT_EQ((childStyles & style::WS_BORDER) || (childExStyles & WS_EX_CLIENTEDGE),
                      (c.styles & style::WS_BORDER) != 0);

            // Place and size as the dialog manager maps the template's dialog units, each value
            // on its own.
            const RECT at = ClientRectOf(child);
            // Mapping position and size together can differ by a pixel, because each value is
            // rounded. With a horizontal base unit of 6 pixels, x = 1 and width = 1 are 1.5 pixels
            // each and round to 2 and 2, a right edge at 4; mapping the edge x + width = 2 gives
            // 3.
            const RECT place = Mapped(dialog, c.x, c.y, 0, 0);
            const RECT want = Mapped(dialog, 0, 0, c.width, c.height);
            EXPECT_EQ(at.left, place.left);
            EXPECT_EQ(at.top, place.top);
            if (c.kind == ControlKind::Icon) {
                // An icon control takes the size of its icon.
                EXPECT_EQ(at.right - at.left, GetSystemMetrics(SM_CXICON));
                EXPECT_NE(SendMessageW(child, STM_GETICON, 0, 0), 0) << "no icon shown";
            } else if (c.kind == ControlKind::ComboBox) {
                // A closed combo box is one line high; the template's height is the open list's.
                EXPECT_EQ(at.right - at.left, want.right - want.left);
                EXPECT_LT(at.bottom - at.top, want.bottom - want.top);
            } else {
                EXPECT_EQ(at.right - at.left, want.right - want.left);
                EXPECT_EQ(at.bottom - at.top, want.bottom - want.top);
            }
            if (wnd::IsLabel(c.kind) || wnd::IsPushButton(c.kind) ||
                c.kind == ControlKind::GroupBox) {
                EXPECT_EQ(Text(child), wnd::ToWide(c.text));
                // Several controls may share IDC_STATIC, and a lookup by id cannot tell them
                // apart, so the text is read through the layer only for controls with an id of
                // their own.
                if (c.id != IDC_STATIC) {
                    EXPECT_EQ(w.GetControlText(c.id), c.text);
                }
            }
        }
        EXPECT_EQ(i, tpl.controls.size());
    }
}

TEST_F(Win32WindowTest, DialogUnitsAreTheLayersAtNinetySixDpi) {
    // The layer's pixel geometry (DialogUnits.h, which the other backends lay out with) is the
    // dialog manager's for the 8-point shell font at 96 dpi.
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // The constants are compared at 96 dpi only. GTEST_SKIP leaves the test at once, so on another
    // resolution the comparisons below do not run and the test counts as skipped, not failed.
    if (dpi != 96) GTEST_SKIP() << "the screen has " << dpi << " dpi";
    // One base unit is 4 horizontal or 8 vertical dialog units, so mapping a 4 by 8 rectangle
    // gives the two base units in pixels directly.
    const RECT base = Mapped(Window(dlg).Handle(), 0, 0, 4, 8);
    EXPECT_EQ(base.right, wnd::kDialogBaseUnitX);
    EXPECT_EQ(base.bottom, wnd::kDialogBaseUnitY);
}

TEST_F(Win32WindowTest, KeysAndCloseBox) {
    // One key press in a fresh dialog. The commands are the complete expected list, so an empty
    // list means the key must raise none, and ended says whether the key also closes the window.
    struct Case {
        const char* name;
        int templateId;
        int focusId;         // 0: where the window put it when first shown
        bool intoEditField;  // the focus in the combo box's edit field
        std::function<void(Win32Window&)> before;
        WPARAM key;
        std::vector<Command> commands;
        bool ended;
    };
    const auto none = [](Win32Window&) {};
    // clang-format off
    const Case cases[] = {
        {"Enter presses Send and does not close", IDD_TESTER_DIALOG, IDC_MESSAGE, false, none, VK_RETURN,
         {{IDC_SEND, BN_CLICKED}}, false},
        {"the first tab stop, Open, has the focus at first", IDD_TESTER_DIALOG, 0, false, none, VK_RETURN,
         {{IDC_OPEN, BN_CLICKED}}, false},
        {"Enter in the value box presses Send", IDD_TESTER_DIALOG, IDC_VALUE, false, none, VK_RETURN,
         {{IDC_SEND, BN_CLICKED}}, false},
        {"Enter in the port box's edit field presses Send", IDD_TESTER_DIALOG, IDC_COM_PORT, true, none, VK_RETURN,
         {{IDC_SEND, BN_CLICKED}}, false},
        {"Enter with Send disabled does nothing", IDD_TESTER_DIALOG, IDC_VALUE, false,
         [](Win32Window& w) { w.EnableControl(IDC_SEND, false); }, VK_RETURN, {}, false},
        {"Enter in an open list picks, and the window keeps it", IDD_TESTER_DIALOG, IDC_REFRESH_RATE, false,
         [](Win32Window& w) { SendMessageW(w.ControlHandle(IDC_REFRESH_RATE), CB_SHOWDROPDOWN, TRUE, 0); },
         VK_RETURN, {}, false},
        {"Esc in an open list closes the list only", IDD_TESTER_DIALOG, IDC_REFRESH_RATE, false,
         [](Win32Window& w) { SendMessageW(w.ControlHandle(IDC_REFRESH_RATE), CB_SHOWDROPDOWN, TRUE, 0); },
         VK_ESCAPE, {}, false},
        {"Esc cancels", IDD_TESTER_DIALOG, 0, false, none, VK_ESCAPE, {{IDCANCEL, BN_CLICKED}}, true},
        {"Esc in the value box cancels", IDD_TESTER_DIALOG, IDC_VALUE, false, none, VK_ESCAPE,
         {{IDCANCEL, BN_CLICKED}}, true},
        {"Enter in the About box is OK", IDD_ABOUTBOX, 0, false, none, VK_RETURN, {{IDOK, BN_CLICKED}}, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dlg = Shown(c.templateId);
        Win32Window& w = Window(*dlg);
        if (c.focusId) {
            HWND control = w.ControlHandle(c.focusId);
            if (c.intoEditField) {
                // The edit field is a child window inside the combo box and has no id in the
                // template; GetComboBoxInfo gives its handle as hwndItem. The call fails unless
                // cbSize is set first.
                COMBOBOXINFO info{};
                info.cbSize = sizeof(info);
                ASSERT_TRUE(GetComboBoxInfo(control, &info));
                control = info.hwndItem;
            }
            SetFocus(control);
        }
        // The preparation comes after the focus is placed, since opening a list or disabling a
        // button is meant to happen around the focused control. It is pumped, and the record is
        // cleared after that, so only what the key causes is compared.
        c.before(w);
        Pump();
        dlg->commands.clear();
        // The key goes to whatever has the focus now, as from a keyboard. That may be the control
        // chosen above or, with focusId 0, the one the window picked itself.
        PressKey(GetFocus(), c.key);
        EXPECT_EQ(dlg->commands, c.commands);
        EXPECT_EQ(w.IsEnded(), c.ended);
        // An ended window is hidden although the dialog object still exists, so its state can be
        // read here. The comparison with FALSE turns the BOOL into a bool that can be compared
        // with !c.ended.
        EXPECT_EQ(IsWindowVisible(w.Handle()) != FALSE, !c.ended);
        // Both cases on this combo box open its list first. Whether the key picks or cancels, the
        // list must be closed afterwards while the window stays.
        if (c.focusId == IDC_REFRESH_RATE) {
            EXPECT_FALSE(SendMessageW(w.ControlHandle(IDC_REFRESH_RATE), CB_GETDROPPEDSTATE, 0, 0));
        }
    }
}

TEST_F(Win32WindowTest, TheButtonEnterPressesLooksTheDefault) {
    auto dlg = Shown(IDD_TESTER_DIALOG);
    Win32Window& w = Window(*dlg);
    const auto looksDefault = [&](int id) {
        // A push button reports through WM_GETDLGCODE whether it is drawn as the default at the
        // moment. This moves with the focus: a focused push button takes the look over, and when
        // the focus goes to a control that is no push button, it returns to the dialog's own
        // default, here Send.
        return (SendMessageW(w.ControlHandle(id), WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) != 0;
    };
    EXPECT_TRUE(looksDefault(IDC_OPEN));  // it has the focus at first
    EXPECT_FALSE(looksDefault(IDC_SEND));
    Click(w.ControlHandle(IDC_VALUE));
    EXPECT_EQ(w.FocusedControlId(), IDC_VALUE);
    EXPECT_TRUE(looksDefault(IDC_SEND));
    EXPECT_FALSE(looksDefault(IDC_OPEN));
    Click(w.ControlHandle(IDC_OPEN));
    EXPECT_TRUE(looksDefault(IDC_OPEN));
    EXPECT_FALSE(looksDefault(IDC_SEND));
}

TEST_F(Win32WindowTest, CloseBoxAndCloseRequestsCancel) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
    };
    // The system uses the low four bits of a WM_SYSCOMMAND code for itself, so a code has to be
    // masked before it is compared. SC_CLOSE | 0x3 differs from SC_CLOSE in those bits only and
    // must close the window just the same.
    const Case cases[] = {
        {"the close box (and Alt+F4, and the menu's Close)", WM_SYSCOMMAND, SC_CLOSE},
        {"the close box's command with its low bits", WM_SYSCOMMAND, SC_CLOSE | 0x3},
        {"a request to close from outside", WM_CLOSE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dlg = Shown(IDD_TESTER_DIALOG);
        PostMessageW(Window(*dlg).Handle(), c.message, c.wParam, 0);
        Pump();
        // Exactly one cancel is expected for each way of closing; a request handled twice on its
        // way through the window would show up as a second entry.
        EXPECT_EQ(dlg->commands, (std::vector<Command>{{IDCANCEL, BN_CLICKED}}));
        EXPECT_TRUE(Window(*dlg).IsEnded());
    }
}

TEST_F(Win32WindowTest, ComboNotifiesOnlyTheUsersPick) {
    auto dlg = Shown(IDD_TESTER_DIALOG);
    Win32Window& w = Window(*dlg);
    for (const char* item : {"Select a message ...", "Ignition HIGH limit", "Ignition LOW limit",
                             "Max. allowed VIN voltage"}) {
        dlg->m_cbMessage.AddString(item);
    }
    // Adding items selects none, so the index is CB_ERR until something is picked. The four items
    // have the indices 0 to 3, which is why 7 is refused below.
    EXPECT_EQ(dlg->m_cbMessage.GetCurSel(), wnd::CB_ERR);
    EXPECT_EQ(dlg->m_cbMessage.SetCurSel(0), 0);
    EXPECT_EQ(dlg->m_cbMessage.SetCurSel(1), 1);
    EXPECT_EQ(dlg->m_cbMessage.SetCurSel(7), wnd::CB_ERR);
    EXPECT_EQ(dlg->m_cbMessage.GetCurSel(), 1);  // a bad index changes nothing
    w.SetControlText(IDC_MESSAGE,
                     "ignition low limit");  // a list's text selects its exact item only
    EXPECT_EQ(dlg->m_cbMessage.GetCurSel(), 1);
    w.SetControlText(IDC_MESSAGE, "Ignition LOW limit");
    EXPECT_EQ(dlg->m_cbMessage.GetCurSel(), 2);
    Pump();
    // Pumped first, so that a notification still in the queue would be recorded too. None of the
    // selections made by the program so far, by index or by text, may look like a pick by the
    // user.
    EXPECT_TRUE(dlg->commands.empty());

    // The keyboard: Up in the closed list.
    HWND combo = w.ControlHandle(IDC_MESSAGE);
    SetFocus(combo);
    // The selection stands at index 2 from the text set above, so Up moves it to 1 and raises a
    // single change.
    PressKey(combo, VK_UP);
    EXPECT_EQ(dlg->commands, (std::vector<Command>{{IDC_MESSAGE, CBN_SELCHANGE}}));
    EXPECT_EQ(dlg->m_cbMessage.GetCurSel(), 1);

    // The mouse: open the list and click an item.
    dlg->commands.clear();
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    // The open list is a separate window, not part of the combo box's own area, so the clicks must
    // be posted to hwndList.
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetComboBoxInfo(combo, &info));
    RECT item{};
    ASSERT_NE(SendMessageW(info.hwndList, LB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&item)),
              LB_ERR);
    // LB_GETITEMRECT answers in the list's client coordinates, the same that mouse messages carry,
    // so the item's centre needs no mapping. Index 3 is the fourth item. MAKELPARAM puts x into
    // the low word and y into the high one.
    const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    PostMessageW(info.hwndList, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(info.hwndList, WM_LBUTTONUP, 0, at);
    ASSERT_TRUE(PumpUntil([&] { return !dlg->commands.empty(); }));
    EXPECT_EQ(dlg->commands.back(), (Command{IDC_MESSAGE, CBN_SELCHANGE}));
    EXPECT_EQ(dlg->m_cbMessage.GetCurSel(), 3);
    EXPECT_EQ(w.GetControlText(IDC_MESSAGE), "Max. allowed VIN voltage");
}

TEST_F(Win32WindowTest, PortBoxKeepsItsTextWhileFilled) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    ExpectPortBoxKeepsItsTextWhileFilled(Window(dlg));
}

TEST_F(Win32WindowTest, PortBoxKeepsItsCursorForTheTextItShows) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    HWND combo = Window(dlg).ControlHandle(IDC_COM_PORT);
    // The shared check needs a way to read and to set the cursor, and these two lambdas are the
    // Win32 one. CB_GETEDITSEL writes the start of the selection through the pointer.
    // CB_SETEDITSEL takes start and end packed into one value; with both the same, nothing is
    // selected and the cursor stands there.
    ExpectPortBoxKeepsItsCursorForTheTextItShows(
        Window(dlg),
        [combo] {
            DWORD start = 0;
            SendMessageW(combo, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), 0);
            return static_cast<int>(start);
        },
        [combo](int at) { SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(at, at)); });
}

TEST_F(Win32WindowTest, TextsAreWindows1252) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    Win32Window& w = Window(dlg);
    // A hex escape in a string literal takes in every hex digit that follows it. \xB5 ends here
    // because s is none; a letter from a to f after it would become part of the number.
    w.SetControlText(IDC_UNIT, "[\xB5s]");
    EXPECT_EQ(Text(w.ControlHandle(IDC_UNIT)), L"[\u00B5s]");
    EXPECT_EQ(w.GetControlText(IDC_UNIT), "[\xB5s]");
    SetWindowTextW(w.ControlHandle(IDC_VALUE), L"12 \u00B5s \u20AC \u4E2D");
    EXPECT_EQ(w.GetControlText(IDC_VALUE), "12 \xB5s \x80 ?");  // what the code page lacks is '?'
    // Windows-1252 assigns no character to the byte 0x81. It is expected to map to U+0081 and
    // back, so that even such a byte survives the round trip.
    w.SetText("ID\xE9 \x81");
    EXPECT_EQ(Text(w.Handle()), L"ID\u00E9 \u0081");
    EXPECT_EQ(w.GetText(), "ID\xE9 \x81");
    w.ComboAddString(IDC_MESSAGE, "[\xB5s] 5\x80");
    EXPECT_EQ(w.ComboGetItemText(IDC_MESSAGE, 0), "[\xB5s] 5\x80");
}

TEST_F(Win32WindowTest, ControlStateAndMissingIds) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    Win32Window& w = Window(dlg);
    w.ShowControl(IDC_RAW_HEX, false);
    w.EnableControl(IDC_VALUE, false);
    EXPECT_FALSE(w.IsControlVisible(IDC_RAW_HEX));
    EXPECT_TRUE(w.IsControlVisible(IDC_DESCRIPTION));  // its own state, though the window is hidden
    EXPECT_FALSE(IsWindowEnabled(w.ControlHandle(IDC_VALUE)));
    EXPECT_FALSE(w.IsControlEnabled(IDC_VALUE));
    EXPECT_TRUE(w.IsControlEnabled(IDC_SEND));
    // No control of this dialog has the id 1004. For an id that does not exist, setting does
    // nothing, the text reads as empty and the enabled state as false.
    EXPECT_FALSE(w.HasControl(1004));
    w.SetControlText(1004, "x");
    EXPECT_EQ(w.GetControlText(1004), "");
    EXPECT_FALSE(w.IsControlEnabled(1004));
}

TEST_F(Win32WindowTest, MoveWindowKeepsTheFrame) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    Win32Window& w = Window(dlg);
    const wnd::Rect r = w.GetWindowRect();
    // The rectangle is the outer one, frame included, for reading and for setting alike. Taking 98
    // off the bottom must therefore shorten the height read back by exactly 98 and leave the width
    // alone.
    w.MoveWindow({r.left, r.top, r.right, r.bottom - 98}, true);
    EXPECT_EQ(w.GetWindowRect().Height(), r.Height() - 98);
    EXPECT_EQ(w.GetWindowRect().Width(), r.Width());
    w.Show();
    EXPECT_EQ(w.GetWindowRect().Height(),
              r.Height() - 98);  // the first show centres, keeping the size
}

TEST_F(Win32WindowTest, SystemMenuCarriesTheStandardItemsAndAbout) {
    auto dlg = Shown(IDD_TESTER_DIALOG);
    Win32Window& w = Window(*dlg);
    ASSERT_TRUE(w.HasSystemMenu());
    w.AppendSystemMenuSeparator();
    w.AppendSystemMenuItem(IDM_ABOUTBOX, LoadResourceString(IDS_ABOUTBOX));

    // FALSE returns the window's own copy of the system menu, with the items appended above; TRUE
    // would put the standard menu back instead. The additions stand at the end, so About is at
    // count - 1 and its separator at count - 2.
    HMENU menu = GetSystemMenu(w.Handle(), FALSE);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    // Every command the layer's own menu has is in the system's.
    for (const wnd::SystemMenuItem& item : wnd::StandardSystemMenu(w.Template())) {
        if (!item.separator) {
            // GetMenuState returns -1, all bits set, only when the menu has no such command. An
            // item that is greyed at the moment still counts as present.
            EXPECT_NE(GetMenuState(menu, item.command, MF_BYCOMMAND), 0xFFFFFFFFu) << item.text;
        }
    }
    MENUITEMINFOW separator{};
    separator.cbSize = sizeof(separator);
    separator.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(menu, count - 2, TRUE, &separator);
    EXPECT_TRUE(separator.fType & MFT_SEPARATOR);
    wchar_t text[64] = {};
    EXPECT_EQ(GetMenuItemID(menu, count - 1), IDM_ABOUTBOX);
    GetMenuStringW(menu, count - 1, text, static_cast<int>(std::size(text)), MF_BYPOSITION);
    EXPECT_STREQ(text, L"&About VexloTester...");

    // Choosing an item sends its command; the low four bits go along.
    PostMessageW(w.Handle(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    PostMessageW(w.Handle(), WM_SYSCOMMAND, IDM_ABOUTBOX | 0xF, 0);
    Pump();
    EXPECT_EQ(dlg->sysCommands, (std::vector<unsigned>{IDM_ABOUTBOX, IDM_ABOUTBOX | 0xF}));
    EXPECT_TRUE(dlg->commands.empty());

    // The system's own commands reach the window, which hands them back to the system.
    PostMessageW(w.Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    // The system carries out minimizing and restoring, and the new state need not be there after a
    // single pump, so both are waited for.
    ASSERT_TRUE(PumpUntil([&] { return w.IsIconic(); }));
    PostMessageW(w.Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(PumpUntil([&] { return !w.IsIconic(); }));
    EXPECT_FALSE(w.IsEnded());
}

TEST_F(Win32WindowTest, TimersKeepFiringWhileAMessageBoxIsOpen) {
    auto dlg = Shown(IDD_TESTER_DIALOG);
    // SetTimer returns the id it was given, and 0 on refusal. The id 0 itself is refused, since it
    // could not be told from a failure.
    EXPECT_EQ(dlg->SetTimer(1, 10), 1u);
    EXPECT_EQ(dlg->SetTimer(0, 10), 0u);
    static ProbeDialog* s_dlg = nullptr;  // for the box's timer, which has no context of its own
    static size_t s_ticksWhenOpened = 0;
    s_dlg = dlg.get();
    std::wstring title, text;
    HICON icon = nullptr;
    bool ownerEnabled = true;
    // AfxMessageBox below does not return until the box closes, so the hook is the only place to
    // look at the box while it is open. It copies what it sees into the locals captured by
    // reference, and the checks follow after the box has gone.
    system.SetMessageBoxHook([&](HWND box) {
        s_ticksWhenOpened = s_dlg->ticks.size();
        title = Text(box);
        // 0xFFFF is the id of the text control in the system's message box.
        text = Text(GetDlgItem(box, 0xFFFF));
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (HICON shown = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0)))
                icon = shown;
        }
        ownerEnabled = IsWindowEnabled(Window(*s_dlg).Handle()) != FALSE;
        // Close the box once the window's timer has ticked a few times inside it.
        ::SetTimer(box, 77, 10, [](HWND self, UINT, UINT_PTR, DWORD) {
            // Runs in the box's own message loop. It closes the box only after the dialog's timer
            // has ticked three more times, so the closing itself proves that timers run on. If
            // they did not, nothing would close the box and AfxMessageBox would not return.
            if (s_dlg->ticks.size() >= s_ticksWhenOpened + 3)
                PostMessageW(self, WM_COMMAND, IDOK, 0);
        });
    });
    EXPECT_EQ(AfxMessageBox("Device not responding (timeout)!", "COM3"), IDOK);
    EXPECT_GE(dlg->ticks.size(), s_ticksWhenOpened + 3);
    EXPECT_EQ(title, wnd::ToWide(wnd::ApplicationName()));
    EXPECT_EQ(text, L"Device not responding (timeout)!\n\nCOM3");
    // LoadIconW with a null module gives the system's shared icon, the same handle each time, so
    // comparing handles is enough and nothing has to be destroyed.
    EXPECT_EQ(icon, LoadIconW(nullptr, IDI_EXCLAMATION));
    EXPECT_FALSE(ownerEnabled);  // modal over its owner
    EXPECT_TRUE(IsWindowEnabled(Window(*dlg).Handle()));
    EXPECT_EQ(system.OpenMessageBoxes(), 0);

    EXPECT_TRUE(dlg->KillTimer(1));
    EXPECT_FALSE(dlg->KillTimer(1));
    const size_t ticks = dlg->ticks.size();
    // Five periods of the 10 ms timer, so a timer that was still alive would have added ticks by
    // the time the queue is pumped.
    Sleep(50);
    Pump();
    EXPECT_EQ(dlg->ticks.size(), ticks);
}

// A box with a list too long for it: the text and the detail, and the whole list in a
// read-only field that scrolls, in a box that fits the screen; OK closes it.
TEST_F(Win32WindowTest, ABoxWithAListHoldsTheWholeListInAFieldThatScrolls) {
    auto dlg = Shown(IDD_SETTINGS_DIALOG);
    std::string list;
    // Every one of the 300 lines ends with a bare \n, the last one too; the count of line ends
    // below depends on that.
    for (int i = 1; i <= 300; ++i) list += "Line " + std::to_string(i) + ": No such thing\n";
    std::wstring text, field;
    LONG fieldStyle = 0;
    RECT boxRect{};
    system.SetMessageBoxHook([&](HWND box) {
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t cls[32] = {};
            GetClassNameW(child, cls, 32);
            // Window class names do not depend on case, so the comparison ignores it. The children
            // are told apart by class: the edit field holds the list, and the texts of all static
            // controls are joined into one string.
            if (_wcsicmp(cls, L"Edit") == 0) {
                // The buffer has room for the terminating null that GetWindowTextW writes; the
                // resize then cuts it to the number of characters copied, which leaves the null
                // out.
                field.assign(static_cast<size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
                field.resize(static_cast<size_t>(
                    GetWindowTextW(child, field.data(), static_cast<int>(field.size()))));
                fieldStyle = GetWindowLongW(child, GWL_STYLE);
            } else if (_wcsicmp(cls, L"Static") == 0) {
                text += Text(child);
            }
        }
        GetWindowRect(box, &boxRect);
        // Posted, not sent: the hook returns first, and the box takes its OK from its own loop
        // afterwards.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(
        system.MessageBoxWithList(dlg->GetWindow(), "noise.txt: 300 problems; nothing was changed.",
                                  "Line 1: No such thing\n... and 299 more", list),
        IDOK);
    // The hook refers to locals of this test, so it is taken out as soon as the box has been
    // looked at.
    system.SetMessageBoxHook(nullptr);
    EXPECT_NE(text.find(L"300 problems"), std::wstring::npos);
    EXPECT_NE(text.find(L"... and 299 more"), std::wstring::npos);
    EXPECT_EQ(field.rfind(L"Line 1: ", 0), 0u);
    size_t lines = 0;
    // An edit field breaks lines at \r\n, so each \n of the list must have been converted. The
    // search goes on two characters after a hit, past the pair, and so counts each line end once:
    // 300 in all.
    for (size_t at = field.find(L"\r\n"); at != std::wstring::npos;
         at = field.find(L"\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, 300u);
    EXPECT_NE(field.find(L"Line 300: "), std::wstring::npos);
    EXPECT_TRUE(static_cast<uint32_t>(fieldStyle) & style::WS_VSCROLL);
    EXPECT_LE(boxRect.bottom - boxRect.top, GetSystemMetrics(SM_CYSCREEN)) << "fits the screen";
}

TEST_F(Win32WindowTest, DoModalEndsOnEscAndWaitCursorNests) {
    // The timer procedure is a plain function pointer and its lambda can capture nothing, so it
    // reaches the system and the results through statics. They outlive the test, which is why the
    // vector is cleared before use.
    static wnd::Win32WindowSystem* s_system = nullptr;
    static std::vector<bool> s_waitShown;
    s_system = &system;
    ProbeDialog dlg;
    s_waitShown.clear();
    // From inside the modal loop: the wait cursor, then Esc to the focused control.
    ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR timer, DWORD) {
        // A timer without a window gets its id from the system, and that id arrives as the
        // procedure's third argument. Killing it first makes the timer fire once only.
        KillTimer(nullptr, timer);
        HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
        s_system->BeginWaitCursor();
        s_system->BeginWaitCursor();
        // Two begins need two ends. After the first end the depth is 1 and the cursor is still the
        // wait cursor; after the second it is not. The three results are therefore true, true,
        // false.
        s_waitShown.push_back(GetCursor() == wait);
        s_system->EndWaitCursor();
        s_waitShown.push_back(GetCursor() == wait && s_system->WaitCursorDepth() == 1);
        s_system->EndWaitCursor();
        s_waitShown.push_back(GetCursor() == wait);
        // DoModal below returns only because of this key. Posting it leaves it to the modal loop,
        // which handles it after this procedure has returned.
        PostMessageW(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 1);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.GetWindow(), nullptr);
    EXPECT_EQ(s_waitShown, (std::vector<bool>{true, true, false}));
}

TEST_F(Win32WindowTest, ModalBoxOverItsOwnerDisablesItUntilItEnds) {
    auto main = Shown(IDD_TESTER_DIALOG);
    static HWND s_mainHandle = nullptr;
    static bool s_mainEnabledDuring = true;
    s_mainHandle = Window(*main).Handle();
    ProbeDialog about(IDD_ABOUTBOX, main.get());
    ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR timer, DWORD) {
        KillTimer(nullptr, timer);
        // Sampled from within the modal loop of the box, the only time its owner is disabled. The
        // static starts as true, so a procedure that never ran could not pass the check.
        s_mainEnabledDuring = IsWindowEnabled(s_mainHandle) != FALSE;
        PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, 1);  // OK has the focus
    });
    EXPECT_EQ(about.DoModal(), IDOK);
    EXPECT_FALSE(s_mainEnabledDuring);
    EXPECT_TRUE(IsWindowEnabled(s_mainHandle));
}

// The resources that vexlotester.exe carries, as this suite carries them too (res/win32).
TEST(Win32ResourcesTest, VersionBlockIsTheProgramsVersion) {
    wchar_t path[MAX_PATH] = {};
    // A null module means the running executable, so this test reads the version resource linked
    // into the test program itself.
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD ignored = 0;
    std::vector<char> block(GetFileVersionInfoSizeW(path, &ignored));
    // The size is 0 when the file has no version resource; stopping here keeps the calls below
    // from an empty block.
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, static_cast<DWORD>(block.size()), block.data()));
    const VersionInfo& info = GetVersionInfo();

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    // The query copies nothing: it returns pointers into the block, so block must stay unchanged
    // for as long as fixed, translation and the string values are used.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    const auto packed = [](const VersionNumber& n, bool high) {
        return high ? (DWORD{n.major} << 16 | n.minor) : (DWORD{n.patch} << 16 | n.build);
    };
    EXPECT_EQ(fixed->dwFileVersionMS, packed(info.fileVersion, true));
    EXPECT_EQ(fixed->dwFileVersionLS, packed(info.fileVersion, false));
    EXPECT_EQ(fixed->dwProductVersionMS, packed(info.productVersion, true));
    EXPECT_EQ(fixed->dwProductVersionLS, packed(info.productVersion, false));
    EXPECT_EQ(fixed->dwFileFlagsMask, info.fileFlagsMask);
    EXPECT_EQ(fixed->dwFileFlags, info.fileFlags);
    EXPECT_EQ(fixed->dwFileOS, info.fileOs);
    EXPECT_EQ(fixed->dwFileType, info.fileType);
    EXPECT_EQ(fixed->dwFileSubtype, info.fileSubtype);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &size));
    EXPECT_EQ(translation[0], info.language);
    EXPECT_EQ(translation[1], info.codePage);
    for (const VersionString& entry : info.strings) {
        SCOPED_TRACE(entry.key);
        // Strings are addressed by a path: the StringFileInfo block, the key of its string table,
        // then the name of the entry.
        const std::wstring key =
            L"\\StringFileInfo\\" + wnd::ToWide(info.blockKey) + L"\\" + wnd::ToWide(entry.key);
        wchar_t* value = nullptr;
        ASSERT_TRUE(
            VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &size));
        EXPECT_EQ(std::wstring(value), wnd::ToWide(entry.value));
    }
}

TEST(Win32ResourcesTest, IconGroupHasEveryImage) {
#pragma pack(push, 2)
    // Mirrors an entry of the icon group as it lies in the resource: 4 + 4 + 4 + 2 = 14 bytes.
    // With default alignment the compiler would pad it to 16, and each entry after the first would
    // be read from the wrong place.
    struct GroupEntry {
        BYTE width, height, colours, reserved;
        WORD planes, bitCount;
        DWORD bytes;
        WORD id;
    };
    struct Group {
        WORD reserved, type, count;
        // Declared with one element, but the resource holds count of them one after the other; the
        // loop below is bounded by count, not by the declared size.
        GroupEntry entries[1];
    };
#pragma pack(pop)
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME),
                                MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    ASSERT_NE(found, nullptr);
    // LockResource gives a pointer into the loaded module, so there is nothing to free.
    const auto* group = static_cast<const Group*>(LockResource(LoadResource(nullptr, found)));
    ASSERT_NE(group, nullptr);
    struct Image {
        int size, bits;
        bool operator==(const Image&) const = default;
    };
    std::vector<Image> images;
    for (WORD i = 0; i < group->count; ++i) {
        images.push_back({group->entries[i].width, group->entries[i].bitCount});
    }
    const std::vector<Image> expected = {{48, 4}, {32, 4},  {16, 4},  {48, 8},  {32, 8},
                                         {16, 8}, {48, 32}, {32, 32}, {16, 32}, {16, 1}};
    // Compares the order as well as the contents, so images put in another order fail just like a
    // missing one.
    EXPECT_EQ(images, expected);
    for (int size : {16, 32, 48}) {
        HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                                   MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                                   size, size, LR_DEFAULTCOLOR));
        EXPECT_NE(icon, nullptr) << size;
        // Without LR_SHARED, LoadImageW makes an icon that belongs to the caller.
        if (icon) DestroyIcon(icon);
    }
}

TEST(Win32ResourcesTest, ManifestAsksForCommonControlsSixAndPerMonitorDpi) {
    // In an executable, the manifest with the id 1 is the one applied to the process when it
    // starts.
    EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */),
              nullptr);
    // The controls of version 6 are the ones the process uses: the side-by-side assembly's
    // comctl32 is loaded, not the system folder's (Wine's reports version 5 from
    // DllGetVersion even there, so the file is what tells).
    HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
    ASSERT_NE(comctl, nullptr);
    wchar_t file[MAX_PATH] = {};
    GetModuleFileNameW(comctl, file, MAX_PATH);
    std::wstring loaded = file;
    // The case of the loaded path is not fixed, so it is lowered before the search for a
    // lower-case fragment.
    for (wchar_t& ch : loaded) ch = static_cast<wchar_t>(towlower(ch));
    EXPECT_NE(loaded.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
              std::wstring::npos)
        << file;
    // Per-monitor DPI awareness (asked for where the system knows it: Windows 10 and Wine).
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using ContextFn = HANDLE(WINAPI*)();
    using AwarenessFn = int(WINAPI*)(HANDLE);
    auto context = reinterpret_cast<ContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
    auto awareness = reinterpret_cast<AwarenessFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
    // The two functions are looked up at run time because older systems do not export them; a
    // direct call would keep the program from starting there. Without them the check is skipped.
    if (!context || !awareness) GTEST_SKIP() << "the system knows no DPI awareness contexts";
    constexpr int kPerMonitorAware = 2;
    EXPECT_EQ(awareness(context()), kPerMonitorAware);
}

// The chart window: a control of the chart class that paints whatever chart it is given, once
// for any number of requests before the paint; the user's sizing reaches the dialog, never
// below the size it was made.
TEST_F(Win32WindowTest, ChartWindowPaintsAndSizes) {
    // Records each size the window reports to its dialog, so the test can compare the last one
    // with the real client area. The inherited constructors let it take a template id.
    struct SizeProbe : ProbeDialog {
        using ProbeDialog::ProbeDialog;
        void OnSize(int width, int height) override { sizes.push_back({width, height}); }
        std::vector<std::pair<int, int>> sizes;
    };
    SizeProbe dlg(IDD_CHART_DIALOG);
    ASSERT_TRUE(dlg.Create());
    Win32Window& w = Window(dlg);
    HWND chart = w.ControlHandle(IDC_CHART);
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(ClassOf(chart), wnd::win32::kChartClassName);
    wnd::Chart model;  // no source: it shows its empty text
    w.SetChart(IDC_CHART, &model);
    w.ShowModeless();
    Pump();
    const int painted = w.ChartPaintCount(IDC_CHART);
    EXPECT_GT(painted, 0);
    w.InvalidateControl(IDC_CHART);
    w.InvalidateControl(IDC_CHART);
    Pump();
    // Invalidating only marks an area as needing a paint. WM_PAINT is made up once the queue is
    // otherwise empty and covers everything marked, so two requests give one paint.
    EXPECT_EQ(w.ChartPaintCount(IDC_CHART), painted + 1);

    const wnd::Rect made = w.GetWindowRect();
    MINMAXINFO limits{};
    // The system asks with this message for the limits while the user sizes a window. Sent
    // directly, it fills the structure at once. The smallest size is the outer size the window was
    // made with, hence the comparison with the window rectangle.
    SendMessageW(w.Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, made.Width());
    EXPECT_EQ(limits.ptMinTrackSize.y, made.Height());
    w.MoveWindow({made.left, made.top, made.right + 100, made.bottom + 50}, true);
    Pump();
    const wnd::Rect client = w.GetClientRect();
    ASSERT_FALSE(dlg.sizes.empty());
    // OnSize receives the client area, not the outer rectangle passed to MoveWindow; the two
    // differ by the frame and caption.
    EXPECT_EQ(dlg.sizes.back(), std::make_pair(client.Width(), client.Height()));

    // Control rectangles are client pixels both ways; a control made larger paints again.
    const int beforeMove = w.ChartPaintCount(IDC_CHART);
    w.MoveControl(IDC_CHART, {0, 0, client.Width(), client.Height() - 40});
    Pump();
    const wnd::Rect moved = w.GetControlRect(IDC_CHART);
    EXPECT_EQ(moved.left, 0);
    EXPECT_EQ(moved.top, 0);
    EXPECT_EQ(moved.Width(), client.Width());
    EXPECT_EQ(moved.Height(), client.Height() - 40);
    EXPECT_GT(w.ChartPaintCount(IDC_CHART), beforeMove);
    // The window holds the address of model, and model, declared after dlg, is destroyed before
    // it. Taking the chart away first keeps the window from using a model that is gone.
    w.SetChart(IDC_CHART, nullptr);
}

// The settings sheet's table is a report-style list view made from the template; the sheet's
// keys come from its accelerator table; the editor lies over the cell and takes Enter and Esc.
TEST_F(Win32WindowTest, TableIsAListViewWithAnEditorOverTheCellAndTheSheetsKeys) {
    auto dlg = Shown(IDD_SETTINGS_DIALOG);
    Win32Window& w = Window(*dlg);
    HWND list = w.ControlHandle(IDC_SETTINGS_TABLE);
    ASSERT_NE(list, nullptr);
    wchar_t cls[64] = {};
    GetClassNameW(list, cls, 64);
    EXPECT_STREQ(cls, L"SysListView32");
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(list, GWL_STYLE)) & LVS_TYPEMASK,
              style::LVS_REPORT);
    w.TableSetColumns(IDC_SETTINGS_TABLE, {{"Name", 80}, {"Value", 40}, {"New value", 40}});
    // The columns of a list view live in its header control, a window of its own, which is asked
    // for their number.
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 3);
    w.TableSetRowCount(IDC_SETTINGS_TABLE, 3);
    EXPECT_EQ(w.TableGetRowCount(IDC_SETTINGS_TABLE), 3);
    w.TableSetCell(IDC_SETTINGS_TABLE, 1, 0, "Caf\xE9 [\xB5s]");
    EXPECT_EQ(w.TableGetCell(IDC_SETTINGS_TABLE, 1, 0), "Caf\xE9 [\xB5s]");
    w.TableSetRowMarked(IDC_SETTINGS_TABLE, 1, true);
    EXPECT_TRUE(w.TableIsRowMarked(IDC_SETTINGS_TABLE, 1));
    EXPECT_FALSE(w.TableIsRowMarked(IDC_SETTINGS_TABLE, 2));

    // A column widens to show its longest text whole as it is drawn, a marked row's in bold.
    const auto drawnWidth = [list](const std::string& text, bool bold) {
        LOGFONTW logFont{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)), sizeof logFont,
                   &logFont);
        if (bold) logFont.lfWeight = FW_BOLD;
        HFONT font = CreateFontIndirectW(&logFont);
        HDC dc = GetDC(list);
        const HGDIOBJ old = SelectObject(dc, font);
        // Widens each char as it is, which is right only for the plain ASCII texts passed here.
        const std::wstring wide(text.begin(), text.end());
        SIZE size{};
        GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
        // A font cannot be deleted while it is selected into a device context, so the old one goes
        // back before DeleteObject.
        SelectObject(dc, old);
        ReleaseDC(list, dc);
        DeleteObject(font);
        return static_cast<int>(size.cx);
    };
    struct WidthCase {
        const char* name;
        int row;
        int column;
        const char* text;
        bool marked;
    };
    const WidthCase widths[] = {
        {"a plain row", 0, 1, "[hh:mm:ss] and a unit", false},
        {"a marked row, in bold", 1, 2, "17:59:59 and 00:01:00", true},
        {"marked after its text was set", 2, 1, "00:00:00 - 17:59:59 [hh:mm:ss]", true},
    };
    EXPECT_GT(SendMessageW(list, LVM_GETCOLUMNWIDTH, 2, 0), drawnWidth("New value", false))
        << "a heading shows whole too";
    for (const WidthCase& c : widths) {
        SCOPED_TRACE(c.name);
        // The text is set before the mark, so a bold row's column has to widen again when the mark
        // arrives: the width fitted to the normal font would cut the bold text off.
        w.TableSetCell(IDC_SETTINGS_TABLE, c.row, c.column, c.text);
        w.TableSetRowMarked(IDC_SETTINGS_TABLE, c.row, c.marked);
        EXPECT_GT(SendMessageW(list, LVM_GETCOLUMNWIDTH, c.column, 0),
                  drawnWidth(c.text, c.marked));
    }
    w.TableSetRowMarked(IDC_SETTINGS_TABLE, 2, false);

    // The program's selection raises nothing; the user's click does.
    dlg->commands.clear();
    w.TableSetCurSel(IDC_SETTINGS_TABLE, 1);
    Pump();
    EXPECT_EQ(w.TableGetCurSel(IDC_SETTINGS_TABLE), 1);
    EXPECT_TRUE(dlg->commands.empty());
    RECT row{};
    // On input, left tells which rectangle is wanted; the call then overwrites the whole structure
    // with the answer. It has to be set anew before any further request.
    row.left = LVIR_BOUNDS;
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&row)));
    test::Click(list, row.left + 5, (row.top + row.bottom) / 2);
    ASSERT_TRUE(PumpUntil([&] { return !dlg->commands.empty(); }));
    EXPECT_EQ(dlg->commands.front(), (Command{IDC_SETTINGS_TABLE, wnd::TBN_SELCHANGE}));
    EXPECT_EQ(w.TableGetCurSel(IDC_SETTINGS_TABLE), 2);

    struct Case {
        const char* name;
        WPARAM key;
        bool control;
        std::vector<Command> commands;
    };
    const Case cases[] = {
        {"F5 reads all", VK_F5, false, {{IDC_READ_ALL, BN_CLICKED}}},
        {"F2 edits", VK_F2, false, {{ID_EDIT_VALUE, BN_CLICKED}}},
        {"Ctrl+Enter writes", VK_RETURN, true, {{IDC_WRITE_CHANGES, BN_CLICKED}}},
        {"Ctrl+S saves", 'S', true, {{IDC_SAVE_PROFILE, BN_CLICKED}}},
        {"Ctrl+O opens", 'O', true, {{IDC_OPEN_PROFILE, BN_CLICKED}}},
        {"S alone is no key of the sheet", 'S', false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFocus(list);
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        // A posted key message does not change the thread's key state, but the accelerator table
        // looks there for Ctrl. The high bit, 0x80, means held down. It is cleared after each
        // case, or the next key would still count as one with Ctrl.
        keys[VK_CONTROL] = c.control ? 0x80 : 0;
        SetKeyboardState(keys);
        dlg->commands.clear();
        PressKey(list, c.key);
        keys[VK_CONTROL] = 0;
        SetKeyboardState(keys);
        EXPECT_EQ(dlg->commands, c.commands);
        EXPECT_FALSE(w.IsEnded());
    }
    // A disabled button's key does nothing.
    w.EnableControl(IDC_READ_ALL, false);
    dlg->commands.clear();
    PressKey(list, VK_F5);
    EXPECT_TRUE(dlg->commands.empty());

    // The editor lies over the cell; Enter commits its text, Esc cancels, neither ends the window.
    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        SCOPED_TRACE(key == VK_RETURN ? "Enter" : "Esc");
        ASSERT_TRUE(w.TableBeginEdit(IDC_SETTINGS_TABLE, 1, 2, "5"));
        HWND editor = w.TableEditor();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(GetFocus(), editor);
        RECT cell{};
        // This request passes its input in the rectangle too: top is the column, left the kind of
        // rectangle, and the row goes in as the message's first parameter. The answer is in the
        // list's coordinates and is mapped to the dialog's, in which ClientRectOf measures the
        // editor.
        cell.top = 2;
        cell.left = LVIR_BOUNDS;
        SendMessageW(list, LVM_GETSUBITEMRECT, 1, reinterpret_cast<LPARAM>(&cell));
        MapWindowPoints(list, w.Handle(), reinterpret_cast<POINT*>(&cell), 2);
        const RECT at = ClientRectOf(editor);
        EXPECT_EQ(at.left, cell.left);
        EXPECT_EQ(at.top, cell.top);
        wchar_t text[16] = {};
        GetWindowTextW(editor, text, 16);
        EXPECT_STREQ(text, L"5");
        // Changes the text for both keys, so that the check below shows that it can still be read
        // after the editor has gone, following Esc as well as Enter. Only the notification tells
        // the two apart.
        SetWindowTextW(editor, L"12");
        dlg->commands.clear();
        PressKey(editor, key);
        EXPECT_EQ(w.TableEditor(), nullptr);
        EXPECT_FALSE(IsWindow(editor));
        EXPECT_EQ(
            dlg->commands,
            (std::vector<Command>{
                {IDC_SETTINGS_TABLE, key == VK_RETURN ? wnd::TBN_ENDEDIT : wnd::TBN_CANCELEDIT}}));
        EXPECT_EQ(w.TableGetEditText(IDC_SETTINGS_TABLE), "12");
        EXPECT_EQ(w.TableGetEditRow(IDC_SETTINGS_TABLE), 1);
        EXPECT_FALSE(w.IsEnded());
    }
}

}  // namespace
}  // namespace vexlo::test
