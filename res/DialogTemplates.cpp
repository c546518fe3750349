// The main window and the About box, control by control in template order (= tab order and
// drawing order). Positions and sizes are dialog units.
#include <array>

#include "DialogTemplate.h"
#include "Resource.h"
#include "Version.h"

namespace vexlo {

namespace {

using namespace style;

// These short names let a table row begin with the keyword that a Windows resource script uses for
// the same control. CHART and TABLE are the exceptions: they stand for kinds that have no such
// keyword.
constexpr ControlKind LTEXT = ControlKind::LText;
constexpr ControlKind RTEXT = ControlKind::RText;
constexpr ControlKind CTEXT = ControlKind::CText;
constexpr ControlKind ICON = ControlKind::Icon;
constexpr ControlKind PUSHBUTTON = ControlKind::PushButton;
constexpr ControlKind DEFPUSHBUTTON = ControlKind::DefPushButton;
constexpr ControlKind GROUPBOX = ControlKind::GroupBox;
constexpr ControlKind EDITTEXT = ControlKind::EditText;
constexpr ControlKind COMBOBOX = ControlKind::ComboBox;
constexpr ControlKind CHART = ControlKind::Chart;
constexpr ControlKind TABLE = ControlKind::Table;

// Every control is a visible child window.
constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
// The labels of the readings: text centred vertically in its box.
constexpr uint32_t kLabel = kChild | SS_CENTERIMAGE | WS_GROUP;
// The box around a reading's value is a label with a border, so a change to kLabel also changes
// these boxes.
constexpr uint32_t kReading = kLabel | WS_BORDER;

// A row gives kind, id, text, x, y, width, height, style and, for an icon, the id of its picture
// (0 in the other rows). The version text is joined from adjacent literals, so VEXLO_VERSION has
// to be a string literal macro. SS_NOPREFIX keeps an '&' in a text from being taken as the mark of
// an access key. OK ends at 178 + 50 = 228, which leaves a margin of 7 in the dialog's 235 units.
constexpr std::array<ControlTemplate, 3> kAboutControls = {{
    {ICON, IDC_STATIC, "", 11, 17, 20, 20, kChild, IDR_MAINFRAME},
    {LTEXT, IDC_STATIC, "VexloTester Version " VEXLO_VERSION, 40, 10, 119, 8,
     kChild | SS_NOPREFIX | WS_GROUP, 0},
    {DEFPUSHBUTTON, IDOK, "OK", 178, 7, 50, 16, kChild | WS_GROUP | WS_TABSTOP, 0},
}};

// Moving a row changes the tab order, which now runs Open, port, refresh rate, message, value,
// Send. The height of a combo box includes its dropped-down list, which is why the port box with y
// 103 and height 145 reaches 248 in a dialog 191 units high. The array's count has to follow the
// rows: one row too many does not compile, but one too few leaves a default row at the end, which
// the compiler accepts.
constexpr std::array<ControlTemplate, 37> kTesterControls = {{
    {PUSHBUTTON, IDC_OPEN, "Open", 266, 102, 37, 14, kChild | WS_TABSTOP, 0},
    {COMBOBOX, IDC_COM_PORT, "", 229, 103, 34, 145,
     kChild | CBS_DROPDOWN | CBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP, 0},
    {LTEXT, IDC_STATIC, "Refresh rate:", 16, 102, 46, 14, kLabel, 0},
    {COMBOBOX, IDC_REFRESH_RATE, "", 63, 103, 53, 144,
     kChild | CBS_DROPDOWNLIST | CBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP, 0},
    {GROUPBOX, IDC_STATIC, "Communication", 7, 89, 306, 34, kChild, 0},
    {RTEXT, IDC_STATIC, "COM", 192, 102, 33, 14, kLabel, 0},
    {LTEXT, IDC_STATIC, "msec", 119, 102, 19, 14, kLabel, 0},
    {RTEXT, IDC_STATIC, "VIN:", 11, 20, 21, 12, kLabel, 0},
    {CTEXT, IDC_VIN, "", 35, 20, 28, 12, kReading, 0},
    {LTEXT, IDC_STATIC, "V", 66, 20, 8, 12, kLabel, 0},
    {RTEXT, IDC_STATIC, "IGN:", 89, 20, 19, 12, kLabel, 0},
    {CTEXT, IDC_IGN, "", 111, 20, 28, 12, kReading, 0},
    {LTEXT, IDC_STATIC, "V", 142, 20, 8, 12, kLabel, 0},
    {RTEXT, IDC_STATIC, "5V:", 165, 20, 19, 12, kLabel, 0},
    {CTEXT, IDC_5V, "", 187, 20, 28, 12, kReading, 0},
    {LTEXT, IDC_STATIC, "V", 218, 20, 8, 12, kLabel, 0},
    {RTEXT, IDC_STATIC, "3.3V:", 242, 20, 19, 12, kLabel, 0},
    {CTEXT, IDC_3V3, "", 263, 20, 28, 12, kReading, 0},
    {LTEXT, IDC_STATIC, "V", 294, 20, 8, 12, kLabel, 0},
    {RTEXT, IDC_STATIC, "PSU Status", 19, 145, 46, 12, kLabel, 0},
    {GROUPBOX, IDC_STATIC, "", 7, 7, 306, 78, kChild, 0},
    {CTEXT, IDC_PSU_STATUS, "", 70, 146, 76, 12, kReading, 0},
    {RTEXT, IDC_STATIC, "SYS Flags", 170, 146, 46, 12, kLabel, 0},
    {CTEXT, IDC_SYS_FLAGS, "", 222, 146, 76, 12, kReading, 0},
    {RTEXT, IDC_STATIC, "Rail Status", 19, 162, 46, 12, kLabel, 0},
    {CTEXT, IDC_RAIL_STATUS, "", 70, 162, 76, 12, kReading, 0},
    {RTEXT, IDC_STATIC, "Blink Vector", 170, 162, 46, 12, kLabel, 0},
    {CTEXT, IDC_BLINK_VECTOR, "", 222, 162, 76, 12, kReading, 0},
    {COMBOBOX, IDC_MESSAGE, "", 17, 39, 137, 275,
     kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0},
    {EDITTEXT, IDC_VALUE, "", 156, 39, 41, 12, kChild | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0},
    {DEFPUSHBUTTON, IDC_SEND, "Send", 242, 39, 49, 12, kChild | WS_TABSTOP, 0},
    {CTEXT, IDC_COUNTER_A, "0", 142, 102, 23, 14, kLabel, 0},
    {CTEXT, IDC_COUNTER_B, "0", 173, 102, 30, 14, kLabel, 0},
    {LTEXT, IDC_UNIT, "[---]", 200, 39, 39, 12, kLabel, 0},
    {LTEXT, IDC_RAW_HEX, "", 295, 55, 12, 21, kChild | WS_GROUP, 0},
    {LTEXT, IDC_DESCRIPTION, "", 17, 55, 274, 22, kChild | WS_BORDER | WS_GROUP, 0},
    {GROUPBOX, IDC_STATIC, "Status", 7, 131, 306, 53, kChild, 0},
}};

// The readings chart: the plot fills the window above a strip with the span and Save.
constexpr std::array<ControlTemplate, 4> kChartControls = {{
    {CHART, IDC_CHART, "", 0, 0, 360, 186, kChild, 0},
    {LTEXT, IDC_CHART_SPAN_LABEL, "Span:", 7, 191, 22, 14, kLabel, 0},
    {COMBOBOX, IDC_CHART_SPAN, "", 30, 192, 50, 80,
     kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0},
    {PUSHBUTTON, IDC_SAVE_CSV, "Save as CSV...", 283, 191, 70, 14, kChild | WS_TABSTOP, 0},
}};

// The settings sheet: the table fills the window above the selected row's description, the
// status line and the buttons.
constexpr std::array<ControlTemplate, 8> kSettingsControls = {{
    {TABLE, IDC_SETTINGS_TABLE, "", 7, 7, 526, 196,
     kChild | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0},
    {LTEXT, IDC_SETTINGS_DESCRIPTION, "", 7, 207, 526, 18, kChild | SS_NOPREFIX | WS_GROUP, 0},
    {LTEXT, IDC_SETTINGS_STATUS, "Not connected", 7, 227, 526, 10, kChild | SS_NOPREFIX | WS_GROUP,
     0},
    {PUSHBUTTON, IDC_READ_ALL, "&Read all", 7, 241, 56, 14, kChild | WS_TABSTOP, 0},
    {PUSHBUTTON, IDC_WRITE_CHANGES, "&Write changes", 67, 241, 64, 14, kChild | WS_TABSTOP, 0},
    {PUSHBUTTON, IDC_OPEN_PROFILE, "&Open...", 145, 241, 56, 14, kChild | WS_TABSTOP, 0},
    {PUSHBUTTON, IDC_SAVE_PROFILE, "&Save...", 205, 241, 56, 14, kChild | WS_TABSTOP, 0},
    {PUSHBUTTON, IDCANCEL, "Close", 477, 241, 56, 14, kChild | WS_TABSTOP, 0},
}};

// The sheet's keys: F5 reads all, F2 edits the selected value (Enter too: the sheet has no
// default button, so Enter gives IDOK), Ctrl+Enter writes, Ctrl+S saves, Ctrl+O opens.
constexpr std::array<AcceleratorTemplate, 5> kSettingsAccelerators = {{
    {key::kF5, 0, IDC_READ_ALL},
    {key::kF2, 0, ID_EDIT_VALUE},
    {key::kReturn, key::kControl, IDC_WRITE_CHANGES},
    {'S', key::kControl, IDC_SAVE_PROFILE},
    {'O', key::kControl, IDC_OPEN_PROFILE},
}};

// This is the frame of a dialog with a fixed size: it has no sizing border, and the tester window
// adds its minimize box in its own row of kDialogs. DS_SETFONT together with DS_FIXEDSYS is the
// combination Windows calls DS_SHELLFONT.
constexpr uint32_t kDialogStyle =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
// A window the user sizes: a sizing border and both boxes, no modal frame.
constexpr uint32_t kSizableStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                                   WS_MINIMIZEBOX | WS_MAXIMIZEBOX | DS_SETFONT | DS_FIXEDSYS;

// A row gives id, caption, width, height, style, extended style and controls. The sizes have to
// fit the control tables: the settings table ends at 7 + 526 = 533 of 540 units, and its buttons
// end at 241 + 14 = 255 of 262, so both leave a margin of 7. WS_EX_APPWINDOW gives the tester
// window a taskbar button of its own.
constexpr std::array<DialogTemplate, 4> kDialogs = {{
    {IDD_ABOUTBOX, "About VexloTester", 235, 55, kDialogStyle, 0, kAboutControls},
    {IDD_TESTER_DIALOG, "Vexlo", 320, 191, kDialogStyle | WS_VISIBLE | WS_MINIMIZEBOX,
     WS_EX_APPWINDOW, kTesterControls},
    {IDD_CHART_DIALOG, "Readings chart", 360, 210, kSizableStyle, 0, kChartControls},
    {IDD_SETTINGS_DIALOG, "Settings", 540, 262, kSizableStyle, 0, kSettingsControls},
}};

}  // namespace

// Searches the table from the top and returns a pointer into it, or null for an id that has no
// dialog. The table is constant and lives as long as the program, so the caller may keep the
// pointer and must not free it.
const DialogTemplate* FindDialogTemplate(int id) {
    for (const DialogTemplate& tpl : kDialogs) {
        if (tpl.id == id) {
            // This address is valid after the return only because the loop variable is a
            // reference; with a copy it would point to a dead local.
            return &tpl;
        }
    }
    return nullptr;
}

// The settings sheet is the one dialog with keys of its own. Another id, known or not, gives an
// empty span, so a caller can loop over the result without a test.
std::span<const AcceleratorTemplate> FindAccelerators(int dialogId) {
    if (dialogId == IDD_SETTINGS_DIALOG) return kSettingsAccelerators;
    return {};
}

// Gives the first control with this id in template order. IDC_STATIC is shared by many controls,
// so a search for it in the tester window ends at the "Refresh rate:" label and cannot reach the
// other ones.
const ControlTemplate* FindControlTemplate(const DialogTemplate& tpl, int id) {
    for (const ControlTemplate& c : tpl.controls) {
        if (c.id == id) {
            return &c;
        }
    }
    // An id that belongs to another dialog ends here too: IDC_CHART is not found in the settings
    // sheet's template.
    return nullptr;
}

}  // namespace vexlo
