/*
 * Opens text files and splits a stream into lines, byte by byte through the stream's buffer, so
 * that an overlong input is refused before much of it is held in memory. Next keeps the byte
 * count, the line number and the problem from call to call, and works on the one stream it was
 * given.
 */
#include "BoundedText.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "FilePath.h"

namespace vexlo {

// Only a reference to the stream is kept, so the stream has to outlive this object.
BoundedLines::BoundedLines(std::istream& in, std::size_t maxLine, std::size_t maxFile)
    : m_in(in), m_maxLine(maxLine), m_maxFile(maxFile) {}

bool BoundedLines::Next(std::string& line) {
    line.clear();
    // A problem is final: later calls fail here and leave the line number where reading stopped.
    if (!m_problem.empty()) {
        return false;
    }
    std::streambuf* buffer = m_in.rdbuf();
    bool any = false;
    if (!m_startChecked && buffer != nullptr) {
        // A file's first bytes may be a UTF-8 byte-order mark; a start that is only part of one
        // is text of the first line.
        constexpr std::string_view kMark = "\xEF\xBB\xBF";
        m_startChecked = true;
        std::size_t matched = 0;
        while (matched < kMark.size() &&
               buffer->sgetc() == std::char_traits<char>::to_int_type(kMark[matched])) {
            buffer->sbumpc();
            ++matched;
        }
        // The bytes of the mark count towards the bound of the file, though not towards that of
        // the line.
        m_read += matched;
        if (matched < kMark.size()) {
            // These bytes are already taken from the buffer, so they have to be put into the line
            // here or they would be lost.
            line.assign(kMark.substr(0, matched));
            any = matched > 0;
        }
    }
    for (;;) {
        const int c = buffer != nullptr ? buffer->sbumpc() : std::char_traits<char>::eof();
        if (c == std::char_traits<char>::eof()) {
            m_in.setstate(std::ios::eofbit);
            // A last line without '\n' still counts: "a\nb" gives two lines, while "a\n" gives one
            // and no empty line after it.
            if (any) {
                ++m_lineNumber;
            }
            return any;
        }
        if (!any) {
            any = true;
        }
        // Line ends count as well; a file of exactly m_maxFile bytes still passes.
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
        // A line of the bound's length may still end in CRLF.
        if (line.size() > m_maxLine || (line.size() == m_maxLine && c != '\r')) {
            // With a bound of 4096, a CR may be byte 4097 of the line; a further byte other than
            // '\n' then ends up here.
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
    const std::filesystem::path file = FilePath(path);
    if (std::filesystem::is_directory(file, ignored)) {
        *error = path + ": is a folder, not a file";
        return false;
    }
    // Binary mode keeps Windows from translating line ends, so the bytes counted are those in the
    // file.
    in.open(file, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vexlo
