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

std::string JoinPath(const std::string& folder, const std::string& name) {
#ifdef _WIN32
    const bool separated = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
    return separated ? folder + name : folder + "\\" + name;
#else
    const bool separated = !folder.empty() && folder.back() == '/';
    return separated ? folder + name : folder + "/" + name;
#endif
}

}  // namespace vexlo
