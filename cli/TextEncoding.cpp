#include "TextEncoding.h"

#include <cstdint>

namespace vexlo {

std::size_t Utf8Width(std::string_view text) {
    std::size_t width = 0;
    for (char c : text) {
        // Count every byte that starts a code point, that is every byte but 10xxxxxx.
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) {
            ++width;
        }
    }
    return width;
}

}  // namespace vexlo
