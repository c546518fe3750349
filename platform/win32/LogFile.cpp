// The log file on Windows. The handles are kept as C runtime descriptors (_open_osfhandle), so
// that the class is the same on both systems; every call goes to the handle behind them.
#include "LogFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "WideText.h"

namespace vexlo {

namespace {

bool Fail(const std::string& path, std::string* error, DWORD code = GetLastError()) {
    *error = path + ": " + win32::SystemErrorText(code);
    return false;
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        _close(fd);  // closes the handle too
        fd = -1;
    }
}

// Opens (or makes) a file for reading and writing. Others may open it too, and rename or
// delete it: the log is replaced by a rename over it while it is open, and the lock file is
// kept by its lock, not by a refusal to share it. A file made here takes the folder's
// permissions; the spool's folder is in the user's own profile.
int OpenShared(const std::string& path, DWORD disposition) {
    const HANDLE handle = CreateFileW(win32::Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    }
    return fd;
}

OVERLAPPED At(std::int64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffU);
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return position;
}

bool SetEnd(int fd, std::int64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(HandleOf(fd), FileEndOfFileInfo, &end, sizeof end) != 0;
}

std::atomic<LogFile::TestSeam*> g_seam{nullptr};

}  // namespace

void LogFile::SetTestSeam(TestSeam* seam) {
    g_seam = seam;
}

LogFile::~LogFile() {
    CloseFd(m_fd);
    CloseFd(m_lockFd);  // and with it the lock
}

bool LogFile::Open(const std::string& path, std::string* error) {
    CloseFd(m_fd);
    CloseFd(m_lockFd);
    m_path = path;
    m_heldElsewhere = false;
    // The lock is on a file of its own, as on Linux: the log itself is replaced by a rename now
    // and then. The system lets the lock go when the process ends, however it ends.
    const std::string lockPath = path + ".lock";
    m_lockFd = OpenShared(lockPath, OPEN_ALWAYS);
    if (m_lockFd < 0) {
        return Fail(lockPath, error);
    }
    OVERLAPPED whole{};
    if (!LockFileEx(HandleOf(m_lockFd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    MAXDWORD, MAXDWORD, &whole)) {
        const DWORD reason = GetLastError();
        CloseFd(m_lockFd);
        if (reason == ERROR_LOCK_VIOLATION || reason == ERROR_SHARING_VIOLATION) {
            m_heldElsewhere = true;
            *error = path + " is in use by another process";
            return false;
        }
        return Fail(lockPath, error, reason);
    }
    m_fd = OpenShared(path, OPEN_ALWAYS);
    if (m_fd < 0) {
        const bool failed = Fail(path, error);
        CloseFd(m_lockFd);
        return failed;
    }
    return true;
}

std::int64_t LogFile::Size() const {
    LARGE_INTEGER size{};
    return GetFileSizeEx(HandleOf(m_fd), &size) ? static_cast<std::int64_t>(size.QuadPart) : -1;
}

bool LogFile::ReadAt(std::int64_t offset, char* buffer, std::size_t size,
                     std::string* error) const {
    while (size > 0) {
        OVERLAPPED position = At(offset);
        const DWORD chunk = size > MAXDWORD / 2 ? MAXDWORD / 2 : static_cast<DWORD>(size);
        DWORD got = 0;
        if (!ReadFile(HandleOf(m_fd), buffer, chunk, &got, &position)) {
            if (GetLastError() != ERROR_HANDLE_EOF) {
                return Fail(m_path, error);
            }
            got = 0;
        }
        if (got == 0) {
            *error = m_path + ": ends in the middle of a record";
            return false;
        }
        buffer += got;
        size -= got;
        offset += got;
    }
    return true;
}

bool LogFile::WriteAt(std::int64_t offset, std::string_view data, std::string* error) {
    const std::int64_t start = offset;
    const TestSeam* seam = g_seam;
    const bool diskFull = seam != nullptr && seam->diskFull;
    while (!data.empty()) {
        OVERLAPPED position = At(offset);
        const DWORD chunk =
            data.size() > MAXDWORD / 2 ? MAXDWORD / 2 : static_cast<DWORD>(data.size());
        DWORD put = 0;
        const BOOL written =
            !diskFull && WriteFile(HandleOf(m_fd), data.data(), chunk, &put, &position);
        if (!written || put == 0) {
            const DWORD reason = written || diskFull ? ERROR_DISK_FULL : GetLastError();
            // The part written is cut off again, so that the next record follows whole ones;
            // a failure here too leaves a torn record that reading stops at.
            (void)SetEnd(m_fd, start);
            return Fail(m_path, error, reason);
        }
        data.remove_prefix(put);
        offset += put;
    }
    return true;
}

bool LogFile::Truncate(std::int64_t size, std::string* error) {
    return SetEnd(m_fd, size) || Fail(m_path, error);
}

bool LogFile::Sync(std::string* error) {
    if (!FlushFileBuffers(HandleOf(m_fd))) {
        return Fail(m_path, error);
    }
    if (TestSeam* seam = g_seam; seam != nullptr) {
        ++seam->syncs;
    }
    return true;
}

bool LogFile::Rewrite(const Filler& fill, std::string* error) {
    const std::string freshPath = m_path + ".new";
    LogFile fresh;
    fresh.m_path = freshPath;
    fresh.m_fd = OpenShared(freshPath, CREATE_ALWAYS);
    if (fresh.m_fd < 0) {
        return Fail(freshPath, error);
    }
    const auto abandon = [&] {
        CloseFd(fresh.m_fd);
        DeleteFileW(win32::Utf8ToWide(freshPath).c_str());
        return false;
    };
    if (!fill(fresh, error) || !fresh.Sync(error)) {
        return abandon();
    }
    // Windows renames neither a file that is open nor over one: both are closed for the rename
    // (the lock file keeps other processes out meanwhile), and the new one opened again.
    // Write-through: the call returns once the rename is on the disk, as the folder's sync
    // does on Linux.
    CloseFd(fresh.m_fd);
    CloseFd(m_fd);
    const bool moved =
        MoveFileExW(win32::Utf8ToWide(freshPath).c_str(), win32::Utf8ToWide(m_path).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    const DWORD reason = GetLastError();
    m_fd = OpenShared(m_path, OPEN_EXISTING);
    if (!moved) {
        // The old file, as it was, is open again (or, when even that failed, the next write
        // says so).
        Fail(freshPath, error, reason);
        return abandon();
    }
    return m_fd >= 0 || Fail(m_path, error);
}

}  // namespace vexlo
