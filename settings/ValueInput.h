// Reading a value typed on the command line or in a settings file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ValueConversion.h"

namespace vexlo {

struct TypedValue {
    std::optional<RawValue> value;
    std::string problem;  // when there is no value: what a value of this row must look like
};

// Strict, unlike the window's value box, which reads the number at the start of the text and
// ignores the rest: the whole text, blanks around it aside, must be a decimal number ('.' as
// the decimal point, no exponent, no unit), or hh:mm:ss up to 17:59:59 for a duration. The
// number is then divided, rounded and limited as the window does it.
TypedValue ParseTypedValue(const ParamDef& row, std::string_view text);

// When what the controller holds shows as another number than the one typed (the row's step,
// or its smallest or largest value): "2505 becomes 2510 (steps of 10)". Empty otherwise, and
// for durations, which hold whole seconds.
std::string ValueChangeNote(const ParamDef& row, std::string_view typed, RawValue stored);

// The values the row holds, as shown, with the unit and, where one raw step is not 1, the
// step: "0.00 - 29.86 V, steps of 0.1171"; a duration reads "00:00:00 - 17:59:59". In the
// tables' code page (Windows-1252), like the unit.
std::string ValueRangeText(const ParamDef& row);

}  // namespace vexlo
