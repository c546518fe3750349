/*
 * Masks, trims and compares short texts, keeping no state between calls. PrintableUtf8 decodes
 * each sequence by hand and applies both code point tests, while PrintableWin1252ToUtf8 applies
 * the control test to single bytes and converts afterwards. StripUtf8Bom and TrimBlanks return
 * views into the caller's buffer, so that buffer must outlive their results.
 */
#include "TextRules.h"

#include <algorithm>
#include <cstdint>

#include "Cp1252.h"

namespace vexlo {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

// Bytes outside A-Z come back unchanged, whatever the locale, so accented letters still compare by
// exact byte.
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Control characters are masked so that a text from a device or a file cannot steer the
// terminal.
bool IsControlCodePoint(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

// Invisible format characters steer the text as control characters steer the terminal: a
// right-to-left override shows "exe.txt" for "txt.exe", a zero-width space makes two equal
// looking names differ, a line separator breaks a row.
bool IsInvisibleFormatCodePoint(char32_t cp) {
    return cp == 0x00AD || cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0x1D173 && cp <= 0x1D17A) || cp == 0xE0001 ||
           (cp >= 0xE0020 && cp <= 0xE007F);
}

std::string PrintableUtf8(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        // Length 0 marks a byte that cannot start a sequence, such as a stray continuation byte
        // 0x80.
        std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
        char32_t cp = length == 1   ? lead
                      : length == 2 ? (lead & 0x1F)
                      : length == 3 ? (lead & 0x0F)
                                    : (lead & 0x07);
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms and surrogates are no valid UTF-8 either.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The test of valid comes first, so smallest[0] is never compared. C0 AF decodes to 0x2F,
        // below the 0x80 a two-byte form needs, and is refused.
        valid =
            valid && cp >= smallest[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!valid || IsControlCodePoint(cp) || IsInvisibleFormatCodePoint(cp)) {
            printable += '?';
            i += valid ? length : 1;
            continue;
        }
        printable.append(text.substr(i, length));
        i += length;
    }
    return printable;
}

std::string_view StripUtf8Bom(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) {
        text.remove_prefix(kBom.size());
    }
    return text;
}

std::string_view TrimBlanks(std::string_view text) {
    const std::size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal with three iterators would read past a shorter
    // b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldAscii(x) == FoldAscii(y);
           });
}

std::string PrintableWin1252ToUtf8(std::string_view text) {
    std::string masked;
    masked.reserve(text.size());
    for (char c : text) {
        // Masking comes before the conversion, while one byte is still one character.
        masked += IsControlCodePoint(Cp1252ToUnicode(static_cast<unsigned char>(c))) ? '?' : c;
    }
    return Cp1252ToUtf8(masked);
}

}  // namespace vexlo
