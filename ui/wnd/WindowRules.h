// The rules of a dialog window that every backend of the window layer follows: the standard
// system menu, what the standard system commands do, which button Enter presses, the shortest
// timer period, which of a control's notifications reach the dialog, how a drop-down list
// takes a text, and where a window first appears. Each backend asks here instead of knowing
// the rule itself, so that the Qt, Win32 and in-memory windows cannot drift apart.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DialogTemplate.h"
#include "Window.h"

namespace vexlo::wnd {

// ---- Timers

// Windows raise shorter periods to this (and a zero period would spin a loop).
constexpr unsigned kMinTimerPeriodMs = 10;
constexpr unsigned EffectiveTimerPeriod(unsigned requestedMs) {
    return requestedMs < kMinTimerPeriodMs ? kMinTimerPeriodMs : requestedMs;
}

// ---- System commands and the system menu

// A system command's low four bits carry extra information (how the command was given); the
// command itself is what remains.
constexpr unsigned kSysCommandMask = 0xFFF0;
constexpr unsigned SysCommandId(unsigned command) {
    return command & kSysCommandMask;
}

// What a window does by itself with a system command its owner passes on.
enum class SysCommandAction {
    Close,     // SC_CLOSE: the close box's IDCANCEL
    Minimize,  // SC_MINIMIZE
    Restore,   // SC_RESTORE
    Other,     // anything else: the system's own handling, where there is a system
};
SysCommandAction StandardSysCommandAction(unsigned command);

struct SystemMenuItem {
    bool separator = false;
    unsigned command = 0;
    std::string text;  // Windows-1252, '&' marks the mnemonic
    bool operator==(const SystemMenuItem&) const = default;
};

// A window has a system menu when its template asks for one (WS_SYSMENU); items are appended
// only to such a menu.
bool HasSystemMenu(const DialogTemplate& tpl);
// The items a system menu starts with where the backend draws the menu itself: Minimize when
// the window has a minimise box, a separator, Close. Empty without a system menu.
std::vector<SystemMenuItem> StandardSystemMenu(const DialogTemplate& tpl);

// ---- Keys

// Whether a control of the window takes input now (exists, enabled, shown).
using TakesInputFn = std::function<bool(int id)>;

// The command that Enter gives, as BN_CLICKED of the returned id: a push button that has the
// focus takes Enter itself; otherwise the default push button does if it takes input, and
// Enter does nothing when it does not (0); a window without a default push button gets IDOK.
int EnterCommand(const DialogTemplate& tpl, int focusedId, const TakesInputFn& takesInput);
// The template's default push button, or 0 when it has none.
int DefaultPushButton(const DialogTemplate& tpl);
// The control a dialog starts with the focus on: its first tab stop that takes input (Open in
// the main window, OK in the About box), or 0.
int InitialFocusControl(const DialogTemplate& tpl, const TakesInputFn& takesInput);
// Esc and the close box both give IDCANCEL.
int EscCommand();
int CloseBoxCommand();

// ---- Controls

bool IsPushButton(ControlKind kind);
bool IsTable(ControlKind kind);
bool IsLabel(ControlKind kind);  // LTEXT, RTEXT, CTEXT
// A combo box with an edit field (CBS_DROPDOWN), as opposed to a drop-down list.
bool IsEditableCombo(const ControlTemplate& control);

// Which notifications of a control reach the dialog: BN_CLICKED of a push button (or of IDOK
// and IDCANCEL, which need no control), CBN_SELCHANGE of a combo box, which a combo box
// sends only when the user picks an item, never when the program selects one, and the TBN_
// notifications of a table. `control` is
// null for an id the template lacks. Every other notification stays in the backend.
bool ReachesDialog(const ControlTemplate* control, int controlId, int notification);

// A drop-down list has no text of its own: a text given to it selects the first item that
// reads exactly so (case counts); the index, or nothing when no item does.
std::optional<int> ListItemForText(int count, const std::function<std::string(int)>& itemText,
                                   const std::string& text);

// ---- Accelerators and tables' in-place editors

// The command an accelerator key gives in the window (BN_CLICKED of it), or 0: the key must be
// in the template's accelerator table, and a command that names a control of the template
// only comes while that control takes input (a disabled Write button is not pressed by its key).
int AcceleratorCommand(const DialogTemplate& tpl, int key, unsigned modifiers,
                       const TakesInputFn& takesInput);

// What a key does while a table's in-place editor is open: Enter commits and Esc cancels it
// (neither reaches the window); a key of the accelerator table first commits, then gives its
// command; any other key is the editor's own.
enum class EditorKeyAction { Commit, Cancel, CommitThenCommand, Own };
EditorKeyAction EditorKey(const DialogTemplate& tpl, int key, unsigned modifiers);

// ---- Placement

// Where a window of the given outer size goes when first shown: centred on its owner's
// rectangle when the owner is on screen, otherwise on the screen's work area.
Rect CentredRect(const Rect& area, int width, int height);

}  // namespace vexlo::wnd
