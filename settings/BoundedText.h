// Reading a text file that a person wrote (a settings file, publish's configuration, a password
// file) line by line, with a bound on a line's length and on the whole file's: a path that names
// no text file at all (/dev/zero, a disk image, a folder) is refused at once, with a message,
// rather than read into memory. A UTF-8 byte-order mark at the start of the file (Notepad writes
// one) is no part of the first line, and the CR of a CRLF line end does not count towards the
// bound of its line.
#pragma once

#include <cstddef>
#include <fstream>
#include <istream>
#include <string>

namespace vexlo {

constexpr std::size_t kMaxTextLineBytes = 4096;
constexpr std::size_t kMaxTextFileBytes = 1024 * 1024;

class BoundedLines {
public:
    explicit BoundedLines(std::istream& in, std::size_t maxLine = kMaxTextLineBytes,
                          std::size_t maxFile = kMaxTextFileBytes);

    // The next line without its '\n' (a CR before it is left to the caller); false at the end of
    // the input, at a failure to read, or at a bound (Problem then says which).
    bool Next(std::string& line);
    // The number of the line Next gave (or stopped in), from 1.
    int LineNumber() const { return m_lineNumber; }
    // Empty, or why reading stopped short (in the line LineNumber gives): "the line is longer
    // than 4096 bytes: ...".
    const std::string& Problem() const { return m_problem; }

private:
    std::istream& m_in;
    std::size_t m_maxLine;
    std::size_t m_maxFile;
    std::size_t m_read = 0;
    bool m_startChecked = false;  // the byte-order mark has been looked for
    int m_lineNumber = 0;
    std::string m_problem;
};

// Opens a file (its path in UTF-8, on Windows too) to read as text; false with "PATH: reason"
// in *error ("PATH: is a folder, not a file" for a folder, which a stream would open and then
// read as empty).
bool OpenTextFile(const std::string& path, std::ifstream& in, std::string* error);

}  // namespace vexlo
