// LogFileIo: the system calls under LogFile, one set for each system (posix/, win32/), so that
// the log file's own steps (the lock, the cut of a torn end, what a test sees) are written once.
// A file is a C runtime descriptor on both systems. A call that fails says why in *reason, in
// the system's words and without the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexlo::log_io {

// Opens the file for reading and writing, making it (private to the user) where there is none;
// fresh: emptied too. Others may open, rename and delete it meanwhile: the log is replaced by a
// rename while it is open. -1 on a failure.
int Open(const std::string& path, bool fresh, std::string* reason);
// Closes fd (with its lock, if it holds one) and sets it to -1; a closed fd is left as it is.
void Close(int& fd);

enum class Lock {
    Taken,          // this process holds it until the file is closed, or the process ends
    HeldElsewhere,  // another process holds it
    Failed,         // anything else, said in *reason
};
// Takes the file's exclusive lock without waiting.
Lock TryLock(int fd, std::string* reason);

// The file's size in bytes, or -1 when it cannot be told.
std::int64_t Size(int fd);
// Reads up to size bytes at offset: the count read, 0 at the end of the file, -1 on a failure.
std::int64_t ReadAt(int fd, char* buffer, std::size_t size, std::int64_t offset,
                    std::string* reason);
// Writes up to size bytes at offset: the count written (0: no room for any), -1 on a failure.
std::int64_t WriteAt(int fd, const char* data, std::size_t size, std::int64_t offset,
                     std::string* reason);
// The system's words for a disk with no room left.
std::string NoRoomText();
// Makes the file end at size.
bool SetSize(int fd, std::int64_t size, std::string* reason);
// Brings what was written to the disk.
bool Flush(int fd, std::string* reason);

// Puts the file freshPath (open as freshFd, written and flushed) in place of path (open as
// fd), for good once this returns: fd is then the new file and freshFd is closed. A failure
// gives "PATH: reason" in *error, the path named the one that failed, and leaves fd on the old
// file (on Windows: closed, where even the old file cannot be opened again).
bool Replace(int& fd, int& freshFd, const std::string& freshPath, const std::string& path,
             std::string* error);
// Deletes the file; a failure is passed over (it is left for the next run to overwrite).
void Remove(const std::string& path);

}  // namespace vexlo::log_io
