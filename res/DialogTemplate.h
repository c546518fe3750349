// Dialog templates as data: the windows' controls, positions (dialog units) and styles.
#pragma once

#include <cstdint>
#include <span>

namespace vexlo {

// Chart: a custom control that paints the window layer's chart (no resource-script keyword; a
// backend makes it a control class of its own). Table: a list of rows under headed columns,
// the resource script's report-style list view.
enum class ControlKind {
    LText,
    RText,
    CText,
    Icon,
    PushButton,
    DefPushButton,
    GroupBox,
    EditText,
    ComboBox,
    Chart,
    Table
};

// Style flags, by their resource-script names.
namespace style {
constexpr uint32_t WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000, WS_BORDER = 0x00800000,
                   WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000, WS_VSCROLL = 0x00200000,
                   WS_POPUP = 0x80000000, WS_CAPTION = 0x00C00000, WS_SYSMENU = 0x00080000,
                   WS_MINIMIZEBOX = 0x00020000, WS_MAXIMIZEBOX = 0x00010000,
                   WS_THICKFRAME = 0x00040000;
constexpr uint32_t DS_MODALFRAME = 0x80, DS_SETFONT = 0x40, DS_FIXEDSYS = 0x0008;
constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;
constexpr uint32_t SS_NOPREFIX = 0x80, SS_CENTERIMAGE = 0x200;
constexpr uint32_t CBS_DROPDOWN = 0x2, CBS_DROPDOWNLIST = 0x3, CBS_NOINTEGRALHEIGHT = 0x400;
constexpr uint32_t ES_AUTOHSCROLL = 0x80;
// Table: one row selected at a time, the selection shown when the table has no focus.
constexpr uint32_t LVS_REPORT = 0x1, LVS_SINGLESEL = 0x4, LVS_SHOWSELALWAYS = 0x8;
}  // namespace style

// Keys of accelerator tables, with the system's virtual-key codes, and the modifier flags with
// the system's values (VK_RETURN ..., FSHIFT ...: names the system's headers keep for macros).
namespace key {
constexpr int kReturn = 0x0D, kEscape = 0x1B, kF2 = 0x71, kF5 = 0x74;
constexpr unsigned kShift = 0x04, kControl = 0x08, kAlt = 0x10;
}  // namespace key

// A key that gives a command (BN_CLICKED of the id), as in an accelerator table; a letter is
// its upper-case character.
struct AcceleratorTemplate {
    int key;
    unsigned modifiers;  // key::kControl ...
    int command;
};

struct ControlTemplate {
    ControlKind kind;
    int id;                   // -1 for controls the code never addresses
    const char* text;         // Windows-1252; for Icon, unused (the icon is iconId)
    int x, y, width, height;  // dialog units
    uint32_t styles;          // every style flag, WS_CHILD and WS_VISIBLE included
    int iconId;               // Icon only
};

struct DialogTemplate {
    int id;
    const char* caption;
    int width, height;  // dialog units
    uint32_t styles;
    uint32_t exStyles;
    std::span<const ControlTemplate> controls;  // template order = tab order = drawing order
};

// The template with this id, or null.
const DialogTemplate* FindDialogTemplate(int id);
// The first control of the template with the id, or null.
const ControlTemplate* FindControlTemplate(const DialogTemplate& tpl, int id);
// The accelerator table of the dialog with this id (empty when it has none).
std::span<const AcceleratorTemplate> FindAccelerators(int dialogId);
// The string table entry with this id, or null.
const char* LoadResourceString(int id);

}  // namespace vexlo
