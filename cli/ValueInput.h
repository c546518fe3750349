// Reading a value typed on the command line or in a settings file.
#pragma once

#include <optional>
#include <string>

#include "ValueConversion.h"

namespace vexlo {

// As the window's value box reads it (ParseParamValue), except that a text without any digit
// is refused: the window would write 0 for it, which from a typo or an empty line of a
// settings file would silently zero a setting.
std::optional<RawValue> ParseTypedValue(const ParamDef& row, const std::string& text);

}  // namespace vexlo
