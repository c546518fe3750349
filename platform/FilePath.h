// A file's path as the program holds it (UTF-8, as the user typed it) in the form the system's
// file calls take. On Windows a narrow path given to the C runtime, a file stream or
// std::filesystem is read in the ANSI code page, which holds few of the characters a user may
// type (日本 in a western one) and whose bytes are not UTF-8: every file call takes its path
// through here, so that on Windows it reaches the wide (UTF-16) calls.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace vexlo {

// The path of a UTF-8 text: bytes as they are on Linux, UTF-8 to UTF-16 on Windows.
std::filesystem::path FilePath(const std::string& utf8);
// The path's text in UTF-8, as messages show it.
std::string FilePathText(const std::filesystem::path& path);
// NAME in FOLDER, joined with the system's own separator ('\\' on Windows, where '/' works
// too), so that a message shows a path in one style; nothing is added after a separator.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace vexlo
