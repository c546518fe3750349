// The resources as data: what the window's code relies on in the templates, the string table
// and the version block; the code page conversion and the dialog-unit arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "Cp1252.h"
#include "DialogTemplate.h"
#include "DialogUnits.h"
#include "Icons.h"
#include "Resource.h"
#include "Version.h"
#include "VersionInfo.h"

namespace vexlo::test {
namespace {

using namespace style;

// Compares the resource tables with literal expectations through their lookup functions, without
// creating a window. Each test walks a local table of cases, and SCOPED_TRACE puts the row's name
// into a failure message. A lookup by id returns a pointer, null for an id that its table does not
// hold. The first test asserts that the dialog templates exist; later ones dereference the same
// lookups directly. The tests share no state and can run in any order.
TEST(ResourcesTest, TemplatesHaveTheirWindowsShape) {
    struct Case {
        const char* name;
        int id;
        const char* caption;
        int width, height;
        size_t controls;
        uint32_t styles, exStyles;
    };
    // The style bits the four dialogs are built on. The two sizable ones clear DS_MODALFRAME with
    // & ~ before they add WS_THICKFRAME, which takes its place as the frame.
    constexpr uint32_t kDialog =
        WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
    const Case cases[] = {
        {"About box", IDD_ABOUTBOX, "About VexloTester", 235, 55, 3, kDialog, 0},
        {"main window", IDD_TESTER_DIALOG, "Vexlo", 320, 191, 37,
         kDialog | WS_VISIBLE | WS_MINIMIZEBOX, WS_EX_APPWINDOW},
        {"readings chart: sizable, no modal frame", IDD_CHART_DIALOG, "Readings chart", 360, 210, 4,
         (kDialog & ~DS_MODALFRAME) | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0},
        {"settings sheet: sizable, no modal frame", IDD_SETTINGS_DIALOG, "Settings", 540, 262, 8,
         (kDialog & ~DS_MODALFRAME) | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DialogTemplate* tpl = FindDialogTemplate(c.id);
        // ASSERT, because the next lines dereference the pointer. It leaves the whole test, so the
        // rows after a missing template are not checked.
        ASSERT_NE(tpl, nullptr);
        EXPECT_STREQ(tpl->caption, c.caption);
        EXPECT_EQ(tpl->width, c.width);
        EXPECT_EQ(tpl->height, c.height);
        EXPECT_EQ(tpl->controls.size(), c.controls);
        // The whole style word is compared, so one bit more or fewer in a template fails here
        // until its row is changed too.
        EXPECT_EQ(tpl->styles, c.styles);
        EXPECT_EQ(tpl->exStyles, c.exStyles);
        // Made anew for each template: two dialogs may use the same id, but one dialog may not use
        // it twice.
        std::set<int> ids;
        for (const ControlTemplate& control : tpl->controls) {
            SCOPED_TRACE(control.id);
            EXPECT_EQ(control.styles & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
            EXPECT_NE(control.text, nullptr);
            // IDC_STATIC is exempt because several labels may carry it. Any other id must belong
            // to one control, since FindControlTemplate looks controls up by id.
            if (control.id != IDC_STATIC) {
                EXPECT_TRUE(ids.insert(control.id).second) << "duplicate id";
            }
            // Every control lies inside its window.
            EXPECT_LE(control.x + control.width, tpl->width);
            // In a Win32 template the height of a combo box includes its opened list, which may
            // reach below the window's edge.
            if (control.kind != ControlKind::ComboBox) {
                EXPECT_LE(control.y + control.height, tpl->height);
            }
        }
    }
    EXPECT_EQ(FindDialogTemplate(0), nullptr);
    EXPECT_EQ(FindDialogTemplate(IDR_MAINFRAME), nullptr);
}

TEST(ResourcesTest, ControlsTheWindowCodeRelyOn) {
    const DialogTemplate& main = *FindDialogTemplate(IDD_TESTER_DIALOG);
    struct Case {
        const char* name;
        int id;
        ControlKind kind;
        const char* text;
        uint32_t styles;  // must be present
    };
    const Case cases[] = {
        {"Open comes first: the first tab stop", IDC_OPEN, ControlKind::PushButton, "Open",
         WS_TABSTOP},
        {"port box takes typed text", IDC_COM_PORT, ControlKind::ComboBox, "", CBS_DROPDOWN},
        {"refresh rate is a list", IDC_REFRESH_RATE, ControlKind::ComboBox, "", CBS_DROPDOWNLIST},
        {"message selector is a list", IDC_MESSAGE, ControlKind::ComboBox, "", CBS_DROPDOWNLIST},
        {"value box", IDC_VALUE, ControlKind::EditText, "", ES_AUTOHSCROLL | WS_BORDER},
        {"Send is the default button", IDC_SEND, ControlKind::DefPushButton, "Send", WS_TABSTOP},
        {"counter labels start at 0", IDC_COUNTER_A, ControlKind::CText, "0", SS_CENTERIMAGE},
        {"unit label", IDC_UNIT, ControlKind::LText, "[---]", SS_CENTERIMAGE},
        {"reading boxes are bordered", IDC_BLINK_VECTOR, ControlKind::CText, "",
         WS_BORDER | SS_CENTERIMAGE},
        {"description is bordered, not centred", IDC_DESCRIPTION, ControlKind::LText, "",
         WS_BORDER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ControlTemplate* control = FindControlTemplate(main, c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->kind, c.kind);
        EXPECT_STREQ(control->text, c.text);
        EXPECT_EQ(control->styles & c.styles, c.styles);
    }
    // The table row cannot show the position. Windows tabs through controls in template order, so
    // Open is the first stop only as the first entry.
    EXPECT_EQ(main.controls.front().id, IDC_OPEN);
    EXPECT_EQ(FindControlTemplate(main, IDC_DESCRIPTION)->styles & SS_CENTERIMAGE, 0u);
    // CBS_DROPDOWNLIST (3) contains the bit of CBS_DROPDOWN (2), so the port box's row would also
    // pass for a list. Masking with 3 and asking for 2 tells the two apart.
    EXPECT_EQ(FindControlTemplate(main, IDC_COM_PORT)->styles & CBS_DROPDOWNLIST, CBS_DROPDOWN);
    // No IDOK or IDCANCEL control: those commands come from the keys and the close box.
    EXPECT_EQ(FindControlTemplate(main, IDOK), nullptr);
    EXPECT_EQ(FindControlTemplate(main, IDCANCEL), nullptr);
    // The Status group starts 131 units down: 98 px at 96 dpi cut it off.
    EXPECT_EQ(wnd::DialogUnitsToPixelsY(main.height) - 98, wnd::DialogUnitsToPixelsY(131) - 1);

    const DialogTemplate& about = *FindDialogTemplate(IDD_ABOUTBOX);
    EXPECT_EQ(about.controls[0].kind, ControlKind::Icon);
    EXPECT_EQ(about.controls[0].iconId, IDR_MAINFRAME);
    EXPECT_STREQ(about.controls[1].text, "VexloTester Version " VEXLO_VERSION);
    EXPECT_EQ(about.controls[2].kind, ControlKind::DefPushButton);
    EXPECT_EQ(about.controls[2].id, IDOK);
}

TEST(ResourcesTest, StringsVersionBlockAndIcon) {
    EXPECT_STREQ(LoadResourceString(IDS_ABOUTBOX), "&About VexloTester...");
    EXPECT_STREQ(LoadResourceString(IDS_CHART), "Readings chart...");
    EXPECT_STREQ(LoadResourceString(IDS_SETTINGS), "S&ettings...");
    // An id without a string gives null, not an empty text. This id has to stay unused for the
    // line to hold.
    EXPECT_EQ(LoadResourceString(IDS_ABOUTBOX + 1), nullptr);

    const VersionInfo& v = GetVersionInfo();
    // The numeric block says what the texts say.
    const std::string numbers =
        std::to_string(v.fileVersion.major) + "." + std::to_string(v.fileVersion.minor) + "." +
        std::to_string(v.fileVersion.patch) + "." + std::to_string(v.fileVersion.build);
    // All four parts are joined with dots, so VEXLO_VERSION needs four numbers without leading
    // zeros: 1.2.3 would fail against 1.2.3.0.
    EXPECT_EQ(numbers, VEXLO_VERSION);
    EXPECT_EQ(std::memcmp(&v.fileVersion, &v.productVersion, sizeof v.fileVersion), 0);
    // The key is the language and the code page in four hex digits each: 0409, and 04e4, which is
    // 1252. The two numbers below must change together with it.
    EXPECT_STREQ(v.blockKey, "040904e4");
    EXPECT_EQ(v.language, 0x0409);
    EXPECT_EQ(v.codePage, 1252);
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"FileDescription", "Vexlo Tester"}, {"FileVersion", VEXLO_VERSION},
        {"InternalName", "VexloTester.exe"}, {"OriginalFilename", "VexloTester.exe"},
        {"ProductName", "Vexlo Tester"},     {"ProductVersion", VEXLO_VERSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_NE(FindVersionString(c.key), nullptr);
        EXPECT_STREQ(FindVersionString(c.key), c.value);
    }
    EXPECT_EQ(FindVersionString("Comments"), nullptr);
    EXPECT_STREQ(IconBaseName(IDR_MAINFRAME), "vexlotester");
    EXPECT_EQ(IconBaseName(IDD_ABOUTBOX), nullptr);
}

// The first table is converted both ways and must come back unchanged. The second goes only
// towards the code page, because a question mark cannot tell what it replaced.
TEST(ResourcesTest, Cp1252Conversions) {
    struct Case {
        const char* name;
        std::string cp1252;
        std::string utf8;
    };
    const Case cases[] = {
        {"ASCII", "Vexlo - COM OK", "Vexlo - COM OK"},
        {"micro sign of the units", "[\xB5s]", "[\xC2\xB5s]"},
        {"euro sign from the 0x80 row", "\x80", "\xE2\x82\xAC"},
        {"undefined byte survives as a C1 control", "\x81", "\xC2\x81"},
        {"degree and umlaut", "\xB0\xFC", "\xC2\xB0\xC3\xBC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
        EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
        EXPECT_EQ(Utf16ToCp1252(Cp1252ToUtf16(c.cp1252)), c.cp1252);
    }
    // In these rows a bad run or a missing character gives one question mark, whatever its length:
    // the four bytes of the last row become one, while the A after the lone C3 is kept. The
    // literals are split because A and b are hex digits and would otherwise be read as part of the
    // escape before them.
    const Case lossy[] = {
        {"character the code page lacks", "?", "\xE2\x86\x92"},
        {"truncated sequence", "?A",
         "\xC3"
         "A"},
        {"stray continuation bytes count once", "a?b",
         "a\x80\x80"
         "b"},
        {"overlong slash", "?", "\xC0\xAF"},
        {"character beyond the basic plane", "?", "\xF0\x9F\x94\x8C"},
    };
    for (const Case& c : lossy) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
    }
    EXPECT_EQ(Utf16ToCp1252(u"\xD800x"), "?x");
}

TEST(ResourcesTest, DialogUnitsToPixels) {
    struct Case {
        const char* name;
        int units;
        double scale;
        int x, y;
    };
    // At scale 1.0 a unit is 1.5 pixels across and 1.625 down, so 191 units give 286.5 and
    // 310.375, rounded to 287 and 310. The scale is applied before rounding: 191 * 1.625 * 1.5 is
    // 465.56, hence 466, where scaling the rounded 310 would give 465.
    const Case cases[] = {
        {"main window", 320, 1.0, 480, 520}, {"main window height", 191, 1.0, 287, 310},
        {"halves round up", 1, 1.0, 2, 2},   {"a line of text", 12, 1.0, 18, 20},
        {"144 dpi", 191, 1.5, 430, 466},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wnd::DialogUnitsToPixelsX(c.units, c.scale), c.x);
        EXPECT_EQ(wnd::DialogUnitsToPixelsY(c.units, c.scale), c.y);
    }
    const ControlTemplate send =
        *FindControlTemplate(*FindDialogTemplate(IDD_TESTER_DIALOG), IDC_SEND);
    // No scale is passed, so these are the pixels at 96 dpi. Moving or resizing Send in the
    // template changes them.
    const wnd::Rect r = wnd::ControlRectPixels(send);
    EXPECT_EQ(r.left, 363);
    EXPECT_EQ(r.top, 63);
    EXPECT_EQ(r.Width(), 74);
    EXPECT_EQ(r.Height(), 20);
}

}  // namespace
}  // namespace vexlo::test
