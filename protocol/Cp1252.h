// Windows-1252 text, the 8-bit code page of every text the program keeps, converted to and from
// Unicode for display. Bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map
// to the C1 control characters of the same value, so that every byte survives a round trip;
// characters the code page lacks become '?'.
#pragma once

#include <string>
#include <string_view>

namespace vexlo {

char16_t Cp1252ToUnicode(unsigned char byte);
// The code page's byte for a character, or '?' when it has none.
char UnicodeToCp1252(char32_t ch);

std::u16string Cp1252ToUtf16(std::string_view text);
std::string Utf16ToCp1252(std::u16string_view text);  // unpaired surrogates become '?'
std::string Cp1252ToUtf8(std::string_view text);
std::string Utf8ToCp1252(std::string_view text);  // each malformed sequence becomes '?'

}  // namespace vexlo
