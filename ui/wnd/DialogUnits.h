// Dialog units to pixels. The templates measure in dialog units of their 8-point dialog font:
// at 96 dpi one unit is 1.5 px across (average character width 6 px / 4) and 1.625 px down
// (character height 13 px / 8). Both backends lay windows out with these functions, so that
// the in-memory windows have the same pixel geometry as the Qt windows at 96 dpi.
#pragma once

#include "DialogTemplate.h"
#include "Window.h"

namespace vexlo::wnd {

constexpr int kDialogBaseUnitX = 6;   // px per 4 horizontal units at 96 dpi
constexpr int kDialogBaseUnitY = 13;  // px per 8 vertical units at 96 dpi

// Each value is converted on its own and rounded to the nearest pixel, halves away from zero;
// `scale` is the screen's logical dpi / 96.
int DialogUnitsToPixelsX(int units, double scale = 1.0);
int DialogUnitsToPixelsY(int units, double scale = 1.0);

// The control's rectangle in the window's client area, in pixels.
Rect ControlRectPixels(const ControlTemplate& control, double scale = 1.0);
// The client area of a window made from the template, in pixels, at (0, 0).
Rect ClientRectPixels(const DialogTemplate& tpl, double scale = 1.0);

}  // namespace vexlo::wnd
