/*
 * Converts template measures to client pixels, with all the rounding done in Scaled.
 */
#include "DialogUnits.h"

#include <cmath>

namespace vexlo::wnd {

namespace {

int Scaled(int units, int baseUnit, int divisor, double scale) {
    // The double scale makes the division fractional: 5 units across give 7.5 and round to 8.
    return static_cast<int>(std::lround(units * baseUnit * scale / divisor));
}

}  // namespace

int DialogUnitsToPixelsX(int units, double scale) {
    return Scaled(units, kDialogBaseUnitX, 4, scale);
}

int DialogUnitsToPixelsY(int units, double scale) {
    return Scaled(units, kDialogBaseUnitY, 8, scale);
}

Rect ControlRectPixels(const ControlTemplate& control, double scale) {
    const int left = DialogUnitsToPixelsX(control.x, scale);
    const int top = DialogUnitsToPixelsY(control.y, scale);
    // The size is rounded apart from the position, so equal widths stay equal wherever they sit: x
    // 1 and width 1 end at pixel 4, though 2 units alone make 3.
    return Rect{left, top, left + DialogUnitsToPixelsX(control.width, scale),
                top + DialogUnitsToPixelsY(control.height, scale)};
}

Rect ClientRectPixels(const DialogTemplate& tpl, double scale) {
    return Rect{0, 0, DialogUnitsToPixelsX(tpl.width, scale),
                DialogUnitsToPixelsY(tpl.height, scale)};
}

}  // namespace vexlo::wnd
