// Conversion of the controller's and the tables' Windows-1252 texts for a UTF-8 terminal, and
// the width of a text there; the text rules shared with the settings come with it (TextRules.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Cp1252.h"
#include "TextRules.h"

namespace vexlo {

// Columns a character takes on a terminal: 2 for East Asian wide and fullwidth characters
// (and the emoji drawn wide), 0 for combining marks, 1 for the rest. Our own table rather
// than wcwidth, whose answer depends on the locale and is missing on Windows.
std::size_t CodePointWidth(char32_t cp);
// Columns a UTF-8 text takes on a terminal (a byte that is no UTF-8 counts as one).
std::size_t Utf8Width(std::string_view text);
// The longest start of the text that takes at most `width` columns, cut between characters.
std::string CutToWidth(std::string_view text, std::size_t width);

}  // namespace vexlo
