// The log file's system calls on Linux.
#include "LogFileIo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "SystemText.h"

namespace vexlo::log_io {

namespace {

// Call it straight after the failed call, before errno can change.
std::string LastError() {
    return posix::SystemErrorText(errno);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A read or write, made again when a signal cut it short before any byte: the count it
// moved, or -1 with the reason.
template <typename Call>
std::int64_t Uninterrupted(Call call, std::string* reason) {
    for (;;) {
        const ssize_t moved = call();
        if (moved >= 0) {
            return moved;
        }
        if (errno != EINTR) {
            *reason = LastError();
            return -1;
        }
    }
}

}  // namespace

// With fresh set, existing contents are dropped; otherwise they are kept. Either way a missing
// file is made, readable and writable by its owner only.
int Open(const std::string& path, bool fresh, std::string* reason) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0600);
    if (fd < 0) {
        *reason = LastError();
    }
    return fd;
}

void Close(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Never waits. The lock belongs to this opening of the file and goes when its last descriptor is
// closed, so fd must stay open as long as the lock is needed.
Lock TryLock(int fd, std::string* reason) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return Lock::Taken;
    }
    if (errno == EWOULDBLOCK) {
        return Lock::HeldElsewhere;
    }
    *reason = LastError();
    return Lock::Failed;
}

// -1 means the size could not be read, which keeps it apart from an empty file's 0.
std::int64_t Size(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// May return fewer bytes than asked, and 0 at the end of the file; going on from there is up to
// the caller.
std::int64_t ReadAt(int fd, char* buffer, std::size_t size, std::int64_t offset,
                    std::string* reason) {
    return Uninterrupted([&] { return pread(fd, buffer, size, offset); }, reason);
}

// A short count is not an error here: 30 of 50 bytes written returns 30 and leaves reason alone.
std::int64_t WriteAt(int fd, const char* data, std::size_t size, std::int64_t offset,
                     std::string* reason) {
    return Uninterrupted([&] { return pwrite(fd, data, size, offset); }, reason);
}

// Built from ENOSPC itself rather than errno, so it needs no failed call before it.
std::string NoRoomText() {
    return posix::SystemErrorText(ENOSPC);
}

// Cuts the file, or extends it with zero bytes when size is past its end.
bool SetSize(int fd, std::int64_t size, std::string* reason) {
    if (ftruncate(fd, size) != 0) {
        *reason = LastError();
        return false;
    }
    return true;
}

bool Flush(int fd, std::string* reason) {
    if (fdatasync(fd) != 0) {
        *reason = LastError();
        return false;
    }
    return true;
}

// On success fd takes over the new file and freshFd becomes -1, so the caller must not close it
// separately. On failure both descriptors stay open and the file at freshPath remains.
bool Replace(int& fd, int& freshFd, const std::string& freshPath, const std::string& path,
             std::string* error) {
    if (rename(freshPath.c_str(), path.c_str()) != 0) {
        *error = freshPath + ": " + LastError();
        return false;
    }
    // The rename itself lasts only once the folder is on the disk too.
    const std::string folder = FolderOf(path);
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    // The old descriptor refers to the file just replaced, so it has to give way to the new one.
    Close(fd);
    fd = freshFd;
    freshFd = -1;
    return true;
}

void Remove(const std::string& path) {
    unlink(path.c_str());
}

}  // namespace vexlo::log_io
