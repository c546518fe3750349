// Conversion of the controller's and the tables' Windows-1252 texts for a UTF-8 terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexlo {

// Every byte as its Windows-1252 character in UTF-8; the five bytes that code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD.
std::string Win1252ToUtf8(std::string_view text);

// The same, with control characters (below 0x20, and 0x7F) shown as '?', for texts that come
// from the device and go to a terminal unquoted.
std::string PrintableWin1252ToUtf8(std::string_view text);

// Columns a UTF-8 text takes on a terminal: one per code point (the tables hold no wide or
// combining characters).
std::size_t Utf8Width(std::string_view text);

// The text without a leading UTF-8 byte-order mark.
std::string_view StripUtf8Bom(std::string_view text);

}  // namespace vexlo
