#include "TextEncoding.h"

#include <array>
#include <cstdint>

namespace vexlo {

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;

// Code points of the bytes 0x80 to 0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char32_t, 32> kWin1252High = {
    0x20AC, kReplacementChar, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, kReplacementChar, 0x017D, kReplacementChar,
    kReplacementChar, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, kReplacementChar, 0x017E, 0x0178,
};

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t Win1252CodePoint(uint8_t byte)
{
    if (byte >= 0x80 && byte < 0xA0) {
        return kWin1252High[byte - 0x80];
    }
    return byte;
}

std::string Convert(std::string_view text, bool maskControls)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (maskControls && (byte < 0x20 || byte == 0x7F)) {
            out += '?';
        } else {
            AppendUtf8(out, Win1252CodePoint(byte));
        }
    }
    return out;
}

}  // namespace

std::string Win1252ToUtf8(std::string_view text)
{
    return Convert(text, false);
}

std::string PrintableWin1252ToUtf8(std::string_view text)
{
    return Convert(text, true);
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
