// Conversion of the controller's and the tables' Windows-1252 texts for a UTF-8 terminal, and
// the small text tests the command line and the settings file share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Cp1252.h"

namespace vexlo {

// Cp1252ToUtf8 (Cp1252.h), with control characters (below 0x20, 0x7F, and the bytes the code
// page leaves undefined) shown as '?', for texts that come from the device and go to a
// terminal unquoted.
std::string PrintableWin1252ToUtf8(std::string_view text);

// A UTF-8 text from a file or the command line, safe to echo to a terminal: control
// characters (C0, DEL and C1) and bytes that are no valid UTF-8 become '?'.
std::string PrintableUtf8(std::string_view text);

// Columns a UTF-8 text takes on a terminal: one per code point (the tables hold no wide or
// combining characters).
std::size_t Utf8Width(std::string_view text);

// The text without a leading UTF-8 byte-order mark.
std::string_view StripUtf8Bom(std::string_view text);

// The text without the blanks (space, tab, CR, LF, VT, FF) at either end.
std::string_view TrimBlanks(std::string_view text);

// Whether the texts are equal but for the case of ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace vexlo
