// The window layer's dialog templates (res/) turned into the in-memory form that the dialog
// manager reads (CreateDialogIndirectParamW): the extended template with help id 0, the
// templates' styles, ids, texts and dialog-unit geometry as they are, and the 8-point
// "MS Shell Dlg" font, so that Windows lays the dialogs out and scales them itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DialogTemplate.h"

namespace vexlo::wnd::win32 {

constexpr const wchar_t* kDialogFontFace = L"MS Shell Dlg";
constexpr uint16_t kDialogFontPoints = 8;
constexpr uint16_t kDialogFontWeight = 400;  // normal
constexpr uint8_t kDialogFontCharset = 1;    // the default character set

// The window class of chart controls, which a template names by its name.
constexpr const wchar_t* kChartClassName = L"VexloChart";
// Table controls are the common controls' list view.
constexpr const wchar_t* kListViewClassName = L"SysListView32";

// The class a control of this kind is made of, by the name the system reports for it.
const wchar_t* ControlClassName(ControlKind kind);
// The control's whole window style: its kind's own style (SS_LEFT, BS_DEFPUSHBUTTON,
// SS_ICON, ...) and every style flag of the template.
uint32_t ControlStyle(const ControlTemplate& control);

// The template in the extended in-memory format, as 16-bit words (the alignment the dialog
// manager needs). The window's own WS_VISIBLE is left out: the dialog appears when it is
// shown, once its owner has prepared it, as a modal dialog does.
std::vector<uint16_t> BuildDialogTemplate(const DialogTemplate& tpl);

}  // namespace vexlo::wnd::win32
