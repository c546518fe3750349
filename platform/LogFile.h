// LogFile: a file that one process keeps open to add records at its end and read them back
// anywhere, made durable when asked (the spool of vexlo publish). A second process that opens
// the same path is refused rather than left to interleave its records.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vexlo {

class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens the file, making it (private to the user) where there is none, and takes the lock
    // file PATH.lock; false with "PATH: reason" in *error, or with "PATH is in use by another
    // process" when another process holds it.
    bool Open(const std::string& path, std::string* error);
    bool IsOpen() const { return m_fd >= 0; }
    // True after an Open that failed because another process holds the file.
    bool HeldElsewhere() const { return m_heldElsewhere; }
    const std::string& Path() const { return m_path; }

    // The file's size in bytes, or -1 when it cannot be told.
    std::int64_t Size() const;
    // Reads exactly size bytes at offset; false at the end of the file or on a failure.
    bool ReadAt(std::int64_t offset, char* buffer, std::size_t size, std::string* error) const;
    // Writes all of data at offset. On a failure (a full disk) whatever part was written is
    // cut off again, so the file ends where it ended before.
    bool WriteAt(std::int64_t offset, std::string_view data, std::string* error);
    bool Truncate(std::int64_t size, std::string* error);
    // Brings what was written to the disk.
    bool Sync(std::string* error);

    // Replaces the whole file in one step: fill writes the new contents to a file beside it,
    // which is synced and renamed over this one, and this object then holds the new file. A
    // failure (or fill returning false) leaves the old file as it was.
    using Filler = std::function<bool(LogFile& fresh, std::string* error)>;
    bool Rewrite(const Filler& fill, std::string* error);

    // What a test sees of every LogFile of the process and can change: writes that fail as on
    // a full disk (nothing of them is kept), and the syncs that reached the disk.
    struct TestSeam {
        std::atomic<bool> diskFull{false};
        std::atomic<long> syncs{0};
    };
    // Null (the default) ends it; the seam must outlive every LogFile in use meanwhile.
    static void SetTestSeam(TestSeam* seam);

private:
    std::string m_path;
    int m_fd = -1;
    int m_lockFd = -1;
    bool m_heldElsewhere = false;
};

}  // namespace vexlo
