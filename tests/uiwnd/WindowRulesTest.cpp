// The rules every window backend asks: which button Enter presses, what the standard system
// commands do, the standard system menu, which notifications reach a dialog, and how a
// drop-down list takes a text.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "Resource.h"
#include "WindowRules.h"

namespace vexlo::test {
namespace {

using namespace wnd;

// Calls the rule functions with dialog templates and plain values, so that they can be checked
// without a window. Tester and About hand out the real templates, which must exist because the
// lookup's result is dereferenced at once; kPlainDialog supplies a shape that neither has. What a
// live window would know, such as whether a control takes input or what a list item says, comes in
// through a lambda. The tests share only constant data.
const DialogTemplate& Tester() {
    return *FindDialogTemplate(IDD_TESTER_DIALOG);
}
const DialogTemplate& About() {
    return *FindDialogTemplate(IDD_ABOUTBOX);
}

// A window with two plain buttons and no default one, and no system menu.
constexpr std::array<ControlTemplate, 2> kPlainButtons = {{
    {ControlKind::PushButton, 10, "A", 0, 0, 10, 10, style::WS_CHILD | style::WS_VISIBLE, 0},
    {ControlKind::PushButton, 11, "B", 0, 0, 10, 10, style::WS_CHILD | style::WS_VISIBLE, 0},
}};
// Passed to the rules directly, not looked up by id. Having neither WS_SYSMENU nor a default
// button, it leads to the fallbacks: an empty system menu, and IDOK for Enter.
constexpr DialogTemplate kPlainDialog{
    900, "Plain", 40, 40, style::WS_POPUP | style::WS_CAPTION, 0, kPlainButtons};

// A focused button that takes input wins, then the default button if it takes input, else the
// result is 0, no command. IDOK is the fallback only where the template has no default button at
// all: with Send disabled and the value box focused the result is 0, not IDOK.
TEST(WindowRulesTest, EnterPressesTheFocusedButtonElseTheDefault) {
    struct Case {
        const char* name;
        const DialogTemplate* tpl;
        int focusedId;
        std::set<int> unavailable;  // controls that take no input
        int expected;
    };
    const Case cases[] = {
        {"nothing focused: the default button, Send", &Tester(), 0, {}, IDC_SEND},
        {"the value box focused: Send", &Tester(), IDC_VALUE, {}, IDC_SEND},
        {"the port box focused: Send", &Tester(), IDC_COM_PORT, {}, IDC_SEND},
        {"Open focused: Open", &Tester(), IDC_OPEN, {}, IDC_OPEN},
        {"Open focused but disabled: Send", &Tester(), IDC_OPEN, {IDC_OPEN}, IDC_SEND},
        {"Send disabled: nothing, never OK", &Tester(), IDC_VALUE, {IDC_SEND}, 0},
        {"a focused label is no button", &Tester(), IDC_VIN, {}, IDC_SEND},
        {"About box: its default button, OK", &About(), 0, {}, IDOK},
        {"no default button: IDOK", &kPlainDialog, 0, {}, IDOK},
        {"no default button, one focused: that one", &kPlainDialog, 11, {}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda says whether a control takes input: count is 0 for an id missing from the
        // row's set, so an empty set leaves every control available.
        EXPECT_EQ(
            EnterCommand(*c.tpl, c.focusedId, [&](int id) { return c.unavailable.count(id) == 0; }),
            c.expected);
    }
    EXPECT_EQ(EscCommand(), IDCANCEL);
    EXPECT_EQ(CloseBoxCommand(), IDCANCEL);
}

// Windows uses the low four bits of a system command itself, so they are masked off before
// comparing: SC_CLOSE is 0xF060, and 0xF063 must still close.
TEST(WindowRulesTest, SystemCommandsAreReadWithoutTheirLowBits) {
    struct Case {
        const char* name;
        unsigned command;
        SysCommandAction action;
    };
    const Case cases[] = {
        {"Close", SC_CLOSE, SysCommandAction::Close},
        {"Close from a double click on the icon", SC_CLOSE | 0x3, SysCommandAction::Close},
        {"Minimize", SC_MINIMIZE, SysCommandAction::Minimize},
        {"Restore with low bits", SC_RESTORE | 0xF, SysCommandAction::Restore},
        {"Move is the system's", 0xF010, SysCommandAction::Other},
        {"the About item is the window's", IDM_ABOUTBOX, SysCommandAction::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StandardSysCommandAction(c.command), c.action);
    }
    // All sixteen codes from 0x0010 to 0x001F reduce to the About item's id, and 0x0020 no longer
    // does. An item added to the system menu therefore needs an id whose low four bits are zero.
    for (unsigned command = 0x0010; command <= 0x001F; ++command) {
        EXPECT_EQ(SysCommandId(command), IDM_ABOUTBOX) << command;
    }
    EXPECT_NE(SysCommandId(0x0020), IDM_ABOUTBOX);
}

TEST(WindowRulesTest, StandardSystemMenuFollowsTheTemplate) {
    // The entry that begins with true is the separator, with command 0 and no text. It stays in
    // the About box's menu even though no Minimize stands above it.
    const std::vector<SystemMenuItem> tester = {
        {false, SC_MINIMIZE, "Mi&nimize"}, {true, 0, ""}, {false, SC_CLOSE, "&Close"}};
    const std::vector<SystemMenuItem> about = {{true, 0, ""}, {false, SC_CLOSE, "&Close"}};
    EXPECT_EQ(StandardSystemMenu(Tester()), tester);
    EXPECT_EQ(StandardSystemMenu(About()), about);  // no minimise box
    EXPECT_TRUE(StandardSystemMenu(kPlainDialog).empty());
    EXPECT_FALSE(HasSystemMenu(kPlainDialog));
}

// A notification is judged by its code together with its sender, because codes overlap: BN_CLICKED
// is 0, and a label can send 0 too. IDOK and IDCANCEL pass without a control, since keys and the
// close box give them; an unknown id without one is refused.
TEST(WindowRulesTest, OnlyClicksAndUserPicksReachTheDialog) {
    struct Case {
        const char* name;
        int id;
        int notification;
        bool reaches;
    };
    constexpr int kEditChange = 0x300;  // a notification the dialog never hears
    const Case cases[] = {
        {"a button's click", IDC_SEND, BN_CLICKED, true},
        {"IDCANCEL without a control (Esc, close box)", IDCANCEL, BN_CLICKED, true},
        {"IDOK without a control", IDOK, BN_CLICKED, true},
        {"a combo box's pick", IDC_MESSAGE, CBN_SELCHANGE, true},
        {"selection change of no combo box", IDC_SEND, CBN_SELCHANGE, false},
        {"an unknown id's click", 4711, BN_CLICKED, false},
        {"a label's code 0 is no click", IDC_VIN, BN_CLICKED, false},
        {"an edit box's change", IDC_VALUE, kEditChange, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup gives null for IDOK, IDCANCEL and 4711 alike, so the id is passed as well: it
        // alone tells the first two from the third.
        EXPECT_EQ(ReachesDialog(FindControlTemplate(Tester(), c.id), c.id, c.notification),
                  c.reaches);
    }
}

// The result is an index or nullopt, which keeps a match at index 0 distinct from no match.
TEST(WindowRulesTest, DropDownListTextSelectsTheExactItem) {
    const std::vector<std::string> items = {"1000", "2000", "Auto", "auto", "2000"};
    const auto text = [&](int i) { return items[static_cast<size_t>(i)]; };
    const int count = static_cast<int>(items.size());
    EXPECT_EQ(ListItemForText(count, text, "2000"), 1);            // the first of equal items
    EXPECT_EQ(ListItemForText(count, text, "auto"), 3);            // case counts
    EXPECT_EQ(ListItemForText(count, text, "200"), std::nullopt);  // no prefix match
    EXPECT_EQ(ListItemForText(count, text, ""), std::nullopt);
    EXPECT_TRUE(IsEditableCombo(*FindControlTemplate(Tester(), IDC_COM_PORT)));
    EXPECT_FALSE(IsEditableCombo(*FindControlTemplate(Tester(), IDC_MESSAGE)));
}

// The sheet's keys: each accelerator gives its command only while its control takes input (F2's
// edit names no control and always comes); in the table's editor Enter and Esc are the
// editor's, and an accelerator commits the edit before its command.
TEST(WindowRulesTest, AcceleratorsFollowTheirControlsAndTheEditorKeepsEnterAndEsc) {
    const DialogTemplate& sheet = *FindDialogTemplate(IDD_SETTINGS_DIALOG);
    struct Case {
        const char* name;
        int key;
        unsigned modifiers;
        bool readAllTakesInput;
        int command;
        EditorKeyAction inEditor;
    };
    // Modifiers must match exactly: Ctrl+S saves, but Ctrl+Shift+S gives 0 and is left to the
    // editor. With Read all disabled F5 gives command 0, yet the editor still answers
    // CommitThenCommand, because EditorKey is not told which controls take input.
    const Case cases[] = {
        {"F5", key::kF5, 0, true, IDC_READ_ALL, EditorKeyAction::CommitThenCommand},
        {"F5 with Read all disabled", key::kF5, 0, false, 0, EditorKeyAction::CommitThenCommand},
        {"F2", key::kF2, 0, false, ID_EDIT_VALUE, EditorKeyAction::CommitThenCommand},
        {"Ctrl+Enter", key::kReturn, key::kControl, true, IDC_WRITE_CHANGES,
         EditorKeyAction::CommitThenCommand},
        {"Ctrl+S", 'S', key::kControl, true, IDC_SAVE_PROFILE, EditorKeyAction::CommitThenCommand},
        {"Ctrl+O", 'O', key::kControl, true, IDC_OPEN_PROFILE, EditorKeyAction::CommitThenCommand},
        {"Enter", key::kReturn, 0, true, 0, EditorKeyAction::Commit},
        {"Esc", key::kEscape, 0, true, 0, EditorKeyAction::Cancel},
        {"S", 'S', 0, true, 0, EditorKeyAction::Own},
        {"Ctrl+Shift+S", 'S', key::kControl | key::kShift, true, 0, EditorKeyAction::Own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto takesInput = [&](int id) { return id != IDC_READ_ALL || c.readAllTakesInput; };
        EXPECT_EQ(AcceleratorCommand(sheet, c.key, c.modifiers, takesInput), c.command);
        EXPECT_EQ(EditorKey(sheet, c.key, c.modifiers), c.inEditor);
    }
    // The tester has no accelerators: its keys stay as they were.
    EXPECT_EQ(AcceleratorCommand(Tester(), key::kF5, 0, [](int) { return true; }), 0);
    EXPECT_TRUE(ReachesDialog(FindControlTemplate(sheet, IDC_SETTINGS_TABLE), IDC_SETTINGS_TABLE,
                              TBN_ENDEDIT));
    // The same code from a button is refused: the control that sends it counts, not the code
    // alone.
    EXPECT_FALSE(
        ReachesDialog(FindControlTemplate(sheet, IDC_READ_ALL), IDC_READ_ALL, TBN_ENDEDIT));
}

}  // namespace
}  // namespace vexlo::test
