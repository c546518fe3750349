#include "SaveFileName.h"

#include <filesystem>
#include <system_error>

namespace vexlo::wnd {

namespace {

// The last part of a path, after the last '/' (or '\' on Windows' paths).
std::string LastPart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool PathExists(const std::string& path) {
    // The path is UTF-8 on every system; std::filesystem reads a char string in the system's
    // own code page on Windows, so it is handed over as UTF-8 explicitly.
    const std::u8string utf8(path.begin(), path.end());
    std::error_code error;
    // symlink_status: a link to nothing is there, and is followed when written.
    const std::filesystem::file_status status =
        std::filesystem::symlink_status(std::filesystem::path(utf8), error);
    return status.type() != std::filesystem::file_type::not_found &&
           status.type() != std::filesystem::file_type::none;
}

std::string CompleteSaveFileName(const std::string& typed, const std::string& extension) {
    if (extension.empty() || typed.empty() || PathExists(typed) ||
        LastPart(typed).find('.') != std::string::npos) {
        return typed;
    }
    const char last = typed.back();
    if (last == '/' || last == '\\') return typed;  // a folder's name: nothing to add to
    return typed + "." + extension;
}

std::string ReplaceFileQuestion(const std::string& path) {
    return LastPart(path) + " already exists.\nDo you want to replace it?";
}

}  // namespace vexlo::wnd
