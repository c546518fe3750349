/*
 * Answers questions about dialog behaviour from a template, a key or notification code, and a
 * callback that tells whether a control takes input now. The functions keep no state and change no
 * window; they return a command id, an action or a rectangle for the caller to act on. Where a
 * command or control id is returned, 0 means there is nothing to do.
 */
#include "WindowRules.h"

#include "Resource.h"

namespace vexlo::wnd {

SysCommandAction StandardSysCommandAction(unsigned command) {
    // Masking first matters: 0xF063 would match no case as it stands, but becomes 0xF060, the
    // Win32 SC_CLOSE.
    switch (SysCommandId(command)) {
    case SC_CLOSE:
        return SysCommandAction::Close;
    case SC_MINIMIZE:
        return SysCommandAction::Minimize;
    case SC_RESTORE:
        return SysCommandAction::Restore;
    default:
        return SysCommandAction::Other;
    }
}

bool HasSystemMenu(const DialogTemplate& tpl) {
    return (tpl.styles & style::WS_SYSMENU) != 0;
}

std::vector<SystemMenuItem> StandardSystemMenu(const DialogTemplate& tpl) {
    std::vector<SystemMenuItem> items;
    if (!HasSystemMenu(tpl)) return items;
    if (tpl.styles & style::WS_MINIMIZEBOX) items.push_back({false, SC_MINIMIZE, "Mi&nimize"});
    // Added with or without Minimize, so a window lacking a minimise box gets the separator and
    // Close.
    items.push_back({true, 0, ""});
    items.push_back({false, SC_CLOSE, "&Close"});
    return items;
}

int EnterCommand(const DialogTemplate& tpl, int focusedId, const TakesInputFn& takesInput) {
    const ControlTemplate* focused = focusedId ? FindControlTemplate(tpl, focusedId) : nullptr;
    // A focused push button that takes no input falls through to the default button instead of
    // swallowing Enter.
    if (focused && IsPushButton(focused->kind) && takesInput(focusedId)) {
        return focusedId;
    }
    if (const int defaultButton = DefaultPushButton(tpl)) {
        // A default button that takes no input ends the search with 0; IDOK is kept for templates
        // that have no default button at all.
        return takesInput(defaultButton) ? defaultButton : 0;
    }
    return IDOK;
}

int InitialFocusControl(const DialogTemplate& tpl, const TakesInputFn& takesInput) {
    for (const ControlTemplate& c : tpl.controls) {
        // Template order decides which control wins, so reordering the controls can change the
        // initial focus.
        if ((c.styles & style::WS_TABSTOP) && takesInput(c.id)) return c.id;
    }
    return 0;
}

int DefaultPushButton(const DialogTemplate& tpl) {
    for (const ControlTemplate& c : tpl.controls) {
        if (c.kind == ControlKind::DefPushButton) return c.id;
    }
    return 0;
}

int EscCommand() {
    return IDCANCEL;
}

int CloseBoxCommand() {
    return IDCANCEL;
}

bool IsPushButton(ControlKind kind) {
    return kind == ControlKind::PushButton || kind == ControlKind::DefPushButton;
}

bool IsLabel(ControlKind kind) {
    return kind == ControlKind::LText || kind == ControlKind::RText || kind == ControlKind::CText;
}

bool IsEditableCombo(const ControlTemplate& control) {
    // In Win32, CBS_DROPDOWNLIST (3) includes the bit of CBS_DROPDOWN (2), so testing that bit
    // alone would accept both. Masking with 3 and comparing with 2 tells them apart.
    return control.kind == ControlKind::ComboBox &&
           (control.styles & style::CBS_DROPDOWNLIST) == style::CBS_DROPDOWN;
}

bool ReachesDialog(const ControlTemplate* control, int controlId, int notification) {
    if (notification == BN_CLICKED) {
        // When the template has the control, its kind decides, even for IDOK and IDCANCEL.
        if (control) return IsPushButton(control->kind);
        return controlId == IDOK || controlId == IDCANCEL;
    }
    if (notification == CBN_SELCHANGE) {
        return control && control->kind == ControlKind::ComboBox;
    }
    if (notification == TBN_SELCHANGE || notification == TBN_ACTIVATE ||
        notification == TBN_ENDEDIT || notification == TBN_CANCELEDIT) {
        return control && IsTable(control->kind);
    }
    return false;
}

bool IsTable(ControlKind kind) {
    return kind == ControlKind::Table;
}

int AcceleratorCommand(const DialogTemplate& tpl, int key, unsigned modifiers,
                       const TakesInputFn& takesInput) {
    for (const AcceleratorTemplate& accel : FindAccelerators(tpl.id)) {
        // Modifiers must match exactly: a key listed with Ctrl is not found when Shift is held as
        // well.
        if (accel.key != key || accel.modifiers != modifiers) continue;
        // The first matching entry settles the result, and later duplicates are not tried. A
        // command that names no control skips the input check.
        if (FindControlTemplate(tpl, accel.command) && !takesInput(accel.command)) return 0;
        return accel.command;
    }
    return 0;
}

EditorKeyAction EditorKey(const DialogTemplate& tpl, int key, unsigned modifiers) {
    // Tested before the table, so plain Enter and Esc stay with the editor even if the table lists
    // them.
    if (modifiers == 0 && key == key::kReturn) return EditorKeyAction::Commit;
    if (modifiers == 0 && key == key::kEscape) return EditorKeyAction::Cancel;
    for (const AcceleratorTemplate& accel : FindAccelerators(tpl.id)) {
        if (accel.key == key && accel.modifiers == modifiers) {
            // Tells only that the key is in the table; whether the command's control takes input
            // is checked by AcceleratorCommand, not here.
            return EditorKeyAction::CommitThenCommand;
        }
    }
    return EditorKeyAction::Own;
}

std::optional<int> ListItemForText(int count, const std::function<std::string(int)>& itemText,
                                   const std::string& text) {
    for (int i = 0; i < count; ++i) {
        if (itemText(i) == text) return i;
    }
    return std::nullopt;
}

Rect CentredRect(const Rect& area, int width, int height) {
    // Nothing is clamped: a width of 1200 in an area 0..1000 gives left = -100, overhanging both
    // sides equally.
    const int left = area.left + (area.Width() - width) / 2;
    const int top = area.top + (area.Height() - height) / 2;
    return Rect{left, top, left + width, top + height};
}

}  // namespace vexlo::wnd
