#include "FilePath.h"

namespace vexlo {

std::filesystem::path FilePath(const std::string& utf8) {
    // A char8_t text is UTF-8 to std::filesystem on every system; a char text would be the ANSI
    // code page's on Windows.
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string FilePathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace vexlo
