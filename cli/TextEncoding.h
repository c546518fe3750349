// Conversion of the controller's and the tables' Windows-1252 texts for a UTF-8 terminal, and
// the width of a text there; the text rules shared with the settings come with it (TextRules.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Cp1252.h"
#include "TextRules.h"

namespace vexlo {

// Columns a UTF-8 text takes on a terminal: one per code point (the tables hold no wide or
// combining characters).
std::size_t Utf8Width(std::string_view text);

}  // namespace vexlo
