#include "TextEncoding.h"

namespace vexlo {

namespace {

// Control characters, C1 included (the bytes the code page leaves undefined become those), are
// masked so that a device's text cannot steer the terminal.
bool IsControl(char32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

}  // namespace

std::string PrintableWin1252ToUtf8(std::string_view text)
{
    std::string masked;
    masked.reserve(text.size());
    for (char c : text) {
        masked += IsControl(Cp1252ToUnicode(static_cast<unsigned char>(c))) ? '?' : c;
    }
    return Cp1252ToUtf8(masked);
}

std::size_t Utf8Width(std::string_view text)
{
    std::size_t width = 0;
    for (char c : text) {
        // Count every byte that starts a code point, that is every byte but 10xxxxxx.
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) {
            ++width;
        }
    }
    return width;
}

std::string_view StripUtf8Bom(std::string_view text)
{
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) {
        text.remove_prefix(kBom.size());
    }
    return text;
}

}  // namespace vexlo
