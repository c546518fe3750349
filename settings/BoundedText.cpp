#include "BoundedText.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vexlo {

BoundedLines::BoundedLines(std::istream& in, std::size_t maxLine, std::size_t maxFile)
    : m_in(in), m_maxLine(maxLine), m_maxFile(maxFile) {}

bool BoundedLines::Next(std::string& line) {
    line.clear();
    if (!m_problem.empty()) {
        return false;
    }
    std::streambuf* buffer = m_in.rdbuf();
    bool any = false;
    for (;;) {
        const int c = buffer != nullptr ? buffer->sbumpc() : std::char_traits<char>::eof();
        if (c == std::char_traits<char>::eof()) {
            m_in.setstate(std::ios::eofbit);
            if (any) {
                ++m_lineNumber;
            }
            return any;
        }
        if (!any) {
            any = true;
        }
        if (++m_read > m_maxFile) {
            ++m_lineNumber;
            m_problem = "the file is longer than " + std::to_string(m_maxFile) +
                        " bytes: it is no text file of this kind";
            return false;
        }
        if (c == '\n') {
            ++m_lineNumber;
            return true;
        }
        if (line.size() == m_maxLine) {
            ++m_lineNumber;
            m_problem = "the line is longer than " + std::to_string(m_maxLine) +
                        " bytes: it is no text file of this kind";
            return false;
        }
        line += static_cast<char>(c);
    }
}

bool OpenTextFile(const std::string& path, std::ifstream& in, std::string* error) {
    std::error_code ignored;  // a path that cannot be looked at fails to open below
    if (std::filesystem::is_directory(path, ignored)) {
        *error = path + ": is a folder, not a file";
        return false;
    }
    in.open(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vexlo
