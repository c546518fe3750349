// Writing a whole file so that nothing at its path is destroyed: the file a user names is
// either replaced by the complete new contents or left as it was. A library of its own with no
// other part of the program in it, for every place that saves a file (vexlo dump, and any
// window that saves a file).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexlo {

// Writes contents to path; returns an empty text on success, else "PATH: reason".
//
// - A path where nothing exists yet, or a regular file with one name: the contents go to a new
//   file in the same folder, which then takes the path's place in one rename. An existing file
//   keeps its permissions and, where the system lets this user keep them, its owner and group.
// - A symbolic link is followed (through any chain of links): its target is written by these
//   rules and the link stays. A link to nothing makes its target.
// - A regular file with other hard links, one whose owner this user cannot keep, or one in a
//   folder where no new file can be made: written in place, so every name keeps seeing it; on a
//   failure its old contents are written back.
// - Anything else (a FIFO, a terminal or another device) is written in place.
//
// Every failure of a write, flush or close is reported, so a full device is never a success,
// and a FIFO whose reader goes away is "Broken pipe", never the end of the program.
//
// deviceStallMs bounds the waits of a FIFO or a device. kWaitForever waits as a shell's
// redirection does: for a program to open the FIFO to read, and for it to take everything. A
// bound (a window must not hang on a save) makes a FIFO that no program reads fail at once
// ("PATH: No program is reading the FIFO"), and one that takes nothing for that long fail too.
constexpr int kWaitForever = -1;
std::string WriteFileSafely(const std::string& path, std::string_view contents,
                            int deviceStallMs = kWaitForever);

// Reads the whole file at path into *contents, with the same bound on a FIFO or a device as a
// bounded write, so that a window that opens a file never hangs on it: empty on success, else
// "PATH: reason". A FIFO that no program writes fails at once ("PATH: No program is writing the
// FIFO"), one that gives nothing for stallMs fails too, and so does anything longer than
// maxBytes (a device that never ends, say). A regular file is read as it is.
std::string ReadFileBounded(const std::string& path, std::size_t maxBytes, int stallMs,
                            std::string* contents);

}  // namespace vexlo
