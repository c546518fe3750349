// The small text rules that typed values, parameter names and settings files share: what is
// blank, what is the same name, and how a text from outside is made safe to echo.
#pragma once

#include <string>
#include <string_view>

namespace vexlo {

// Control characters: C0, DEL and C1 (the bytes Windows-1252 leaves undefined become those).
bool IsControlCodePoint(char32_t cp);
// Invisible format characters: bidirectional controls and overrides (U+202A-U+202E,
// U+2066-U+2069, U+200E, U+200F, U+061C), zero-width ones (U+200B-U+200D, U+2060, U+FEFF),
// the line and paragraph separators, the soft hyphen and the tag characters.
bool IsInvisibleFormatCodePoint(char32_t cp);

// A text from the controller (Windows-1252) in UTF-8, with control characters (below 0x20,
// 0x7F, and the bytes the code page leaves undefined) shown as '?', for texts that go to a
// terminal or a broker unquoted.
std::string PrintableWin1252ToUtf8(std::string_view text);

// A UTF-8 text from a file or the command line, safe to echo to a terminal: control
// characters (C0, DEL and C1), invisible format characters and bytes that are no valid UTF-8
// become '?'.
std::string PrintableUtf8(std::string_view text);

// The text without a leading UTF-8 byte-order mark.
std::string_view StripUtf8Bom(std::string_view text);

// The text without the blanks (space, tab, CR, LF, VT, FF) at either end.
std::string_view TrimBlanks(std::string_view text);

// Whether the texts are equal but for the case of ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace vexlo
