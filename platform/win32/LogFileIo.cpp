// The log file's system calls on Windows. The handles are kept as C runtime descriptors
// (_open_osfhandle), so that LogFile is the same on both systems; every call goes to the handle
// behind them.
#include "LogFileIo.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "WideText.h"

namespace vexlo::log_io {

namespace {

std::string LastError() {
    return win32::SystemErrorText(GetLastError());
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Others may open the file too, and rename or delete it: the log is replaced by a rename over
// it while it is open, and the lock file is kept by its lock, not by a refusal to share it. A
// file made here takes the folder's permissions; the spool's folder is in the user's own
// profile.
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

// One call reads or writes at most this much; the caller goes on from where it ended.
DWORD Chunk(std::size_t size) {
    return size > MAXDWORD / 2 ? MAXDWORD / 2 : static_cast<DWORD>(size);
}

}  // namespace

int Open(const std::string& path, bool fresh, std::string* reason) {
    const int fd = OpenShared(path, fresh ? CREATE_ALWAYS : OPEN_ALWAYS);
    if (fd < 0) {
        *reason = LastError();
    }
    return fd;
}

void Close(int& fd) {
    if (fd >= 0) {
        _close(fd);  // closes the handle too
        fd = -1;
    }
}

// The system lets the lock go when the process ends, however it ends.
Lock TryLock(int fd, std::string* reason) {
    OVERLAPPED whole{};
    if (LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole)) {
        return Lock::Taken;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION) {
        return Lock::HeldElsewhere;
    }
    *reason = win32::SystemErrorText(code);
    return Lock::Failed;
}

std::int64_t Size(int fd) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(HandleOf(fd), &size) ? static_cast<std::int64_t>(size.QuadPart) : -1;
}

std::int64_t ReadAt(int fd, char* buffer, std::size_t size, std::int64_t offset,
                    std::string* reason) {
    OVERLAPPED position = At(offset);
    DWORD got = 0;
    if (!ReadFile(HandleOf(fd), buffer, Chunk(size), &got, &position)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) {
            return 0;
        }
        *reason = win32::SystemErrorText(code);
        return -1;
    }
    return got;
}

std::int64_t WriteAt(int fd, const char* data, std::size_t size, std::int64_t offset,
                     std::string* reason) {
    OVERLAPPED position = At(offset);
    DWORD put = 0;
    if (!WriteFile(HandleOf(fd), data, Chunk(size), &put, &position)) {
        *reason = LastError();
        return -1;
    }
    return put;
}

std::string NoRoomText() {
    return win32::SystemErrorText(ERROR_DISK_FULL);
}

bool SetSize(int fd, std::int64_t size, std::string* reason) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(HandleOf(fd), FileEndOfFileInfo, &end, sizeof end)) {
        *reason = LastError();
        return false;
    }
    return true;
}

bool Flush(int fd, std::string* reason) {
    if (!FlushFileBuffers(HandleOf(fd))) {
        *reason = LastError();
        return false;
    }
    return true;
}

bool Replace(int& fd, int& freshFd, const std::string& freshPath, const std::string& path,
             std::string* error) {
    // Windows renames neither a file that is open nor over one: both are closed for the rename
    // (the lock file keeps other processes out meanwhile), and the new one opened again.
    // Write-through: the call returns once the rename is on the disk, as the folder's sync
    // does on Linux.
    Close(freshFd);
    Close(fd);
    const bool moved =
        MoveFileExW(win32::Utf8ToWide(freshPath).c_str(), win32::Utf8ToWide(path).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    const DWORD code = GetLastError();
    // The new file, or when the rename failed the old one as it was (when even that cannot be
    // opened, the next write says so).
    fd = OpenShared(path, OPEN_EXISTING);
    if (!moved) {
        *error = freshPath + ": " + win32::SystemErrorText(code);
        return false;
    }
    if (fd < 0) {
        *error = path + ": " + LastError();
        return false;
    }
    return true;
}

void Remove(const std::string& path) {
    DeleteFileW(win32::Utf8ToWide(path).c_str());
}

}  // namespace vexlo::log_io
