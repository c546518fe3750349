#include "SafeFileWriter.h"

#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <vector>

#include "WideText.h"

namespace vexlo {

namespace {

std::string Failure(const std::string& path, DWORD error) {
    const std::string words = win32::SystemMessage(error);
    return path + ": " + (words.empty() ? "error " + std::to_string(error) : words);
}

DWORD WriteAll(HANDLE file, std::string_view contents) {
    while (!contents.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, contents.data(), chunk, &written, nullptr)) {
            return GetLastError();
        }
        if (written == 0) {
            return ERROR_WRITE_FAULT;
        }
        contents.remove_prefix(written);
    }
    return ERROR_SUCCESS;
}

// Writes all of contents to a handle opened for overlapped writes: ERROR_TIMEOUT when the
// handle takes nothing for stallMs. The bound is per stall, not per write: a piece still under
// way when it passes is called off, and when part of it was taken by then (a slow reader, a
// device at a low speed) the rest goes in the next piece.
DWORD WriteAllBounded(HANDLE file, std::string_view contents, int stallMs) {
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done) {
        return GetLastError();
    }
    DWORD error = ERROR_SUCCESS;
    ULONGLONG offset = 0;  // devices ignore it; a pipe has none
    while (!contents.empty() && error == ERROR_SUCCESS) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 16));
        OVERLAPPED request{};
        request.Offset = static_cast<DWORD>(offset);
        request.OffsetHigh = static_cast<DWORD>(offset >> 32);
        request.hEvent = done;
        DWORD written = 0;
        bool calledOff = false;
        if (!WriteFile(file, contents.data(), chunk, nullptr, &request)) {
            error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                break;
            }
            error = ERROR_SUCCESS;
            if (WaitForSingleObject(done, static_cast<DWORD>(stallMs)) != WAIT_OBJECT_0) {
                CancelIo(file);
                calledOff = true;
            }
        }
        // After CancelIo the request still ends, one way or the other, before its buffer goes.
        const bool finished = GetOverlappedResult(file, &request, &written, TRUE);
        if (calledOff) {
            // Taken in part: no stall, the rest goes next. Taken not at all: a stall.
            error = written > 0 ? ERROR_SUCCESS : ERROR_TIMEOUT;
        } else if (!finished) {
            error = GetLastError();
        } else if (written == 0) {
            error = ERROR_WRITE_FAULT;
        }
        contents.remove_prefix(std::min<std::size_t>(written, contents.size()));
        offset += written;
    }
    CloseHandle(done);
    return error;
}

// In place: devices, and files with other hard links. With a bound, a device is written with
// overlapped requests that are called off when it takes nothing for that long.
std::string WriteInPlace(const std::string& path, const std::wstring& wide, bool disk,
                         std::string_view contents, int stallMs) {
    const bool bounded = !disk && stallMs != kWaitForever;
    const HANDLE file = CreateFileW(
        wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | (bounded ? FILE_FLAG_OVERLAPPED : 0), nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Failure(path, GetLastError());
    }
    const bool pipe = GetFileType(file) == FILE_TYPE_PIPE;
    DWORD error = bounded ? WriteAllBounded(file, contents, stallMs) : WriteAll(file, contents);
    if (error == ERROR_TIMEOUT) {
        CloseHandle(file);
        const std::string seconds = std::to_string((stallMs + 999) / 1000) + " s";
        return path + (pipe ? ": The program reading the pipe took nothing for " + seconds
                            : ": The device took nothing for " + seconds);
    }
    if (error == ERROR_SUCCESS && disk && (!SetEndOfFile(file) || !FlushFileBuffers(file))) {
        error = GetLastError();
    }
    if (!CloseHandle(file) && error == ERROR_SUCCESS) {
        error = GetLastError();
    }
    return error == ERROR_SUCCESS ? std::string() : Failure(path, error);
}

}  // namespace

// Only a file on a disk is read: a pipe or a device has no time-out of its own here, and a
// window must not wait on one.
std::string ReadFileBounded(const std::string& path, std::size_t maxBytes, int stallMs,
                            std::string* contents) {
    (void)stallMs;
    contents->clear();
    const std::wstring wide = win32::Utf8ToWide(path);
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Failure(path, GetLastError());
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return path + ": Not a file on a disk";
    }
    DWORD error = ERROR_SUCCESS;
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            error = GetLastError();
            break;
        }
        if (got == 0) break;
        if (contents->size() + got > maxBytes) {
            CloseHandle(file);
            return path + ": Longer than " + std::to_string(maxBytes) + " bytes";
        }
        contents->append(buffer.data(), got);
    }
    CloseHandle(file);
    return error == ERROR_SUCCESS ? std::string() : Failure(path, error);
}

std::string WriteFileSafely(const std::string& path, std::string_view contents, int deviceStallMs) {
    const std::wstring wide = win32::Utf8ToWide(path);
    bool exists = false;
    bool disk = true;
    DWORD links = 1;
    const HANDLE probe =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        exists = true;
        disk = GetFileType(probe) == FILE_TYPE_DISK;
        BY_HANDLE_FILE_INFORMATION info{};
        if (disk && GetFileInformationByHandle(probe, &info)) {
            links = info.nNumberOfLinks;
        }
        CloseHandle(probe);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return Failure(path, GetLastError());
    }
    if (exists && (!disk || links > 1)) {
        return WriteInPlace(path, wide, disk, contents, deviceStallMs);
    }

    // A new file beside it, then one step that puts it in the path's place.
    const std::size_t slash = wide.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : wide.substr(0, slash + 1);
    std::vector<wchar_t> temporary(MAX_PATH + 1);
    if (GetTempFileNameW(folder.c_str(), L"vx", 0, temporary.data()) == 0) {
        return Failure(path, GetLastError());
    }
    const HANDLE file = CreateFileW(temporary.data(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (file != INVALID_HANDLE_VALUE) {
        error = WriteAll(file, contents);
        if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) {
            error = GetLastError();
        }
        if (!CloseHandle(file) && error == ERROR_SUCCESS) {
            error = GetLastError();
        }
    }
    if (error == ERROR_SUCCESS) {
        // ReplaceFileW keeps the old file's attributes, security and owner.
        const bool moved =
            exists ? ReplaceFileW(wide.c_str(), temporary.data(), nullptr,
                                  REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                   : MoveFileExW(temporary.data(), wide.c_str(), MOVEFILE_WRITE_THROUGH);
        if (!moved) {
            error = GetLastError();
        }
    }
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temporary.data());
        return Failure(path, error);
    }
    return {};
}

}  // namespace vexlo

#else  // POSIX

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace vexlo {

namespace {

// As many links as the system itself follows before it reports a loop.
constexpr int kMaxLinkHops = 40;
constexpr int kTemporaryNameTries = 100;

std::string Failure(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// The descriptor that a name of the process's own open files stands for (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N), or -1. Such a name is a link the system makes up; writing goes
// to the descriptor itself, at its offset and in its mode, as a shell's redirection expects.
int DescriptorNamed(const std::string& name) {
    if (name == "/dev/stdin") return 0;
    if (name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                    "/proc/" + std::to_string(getpid()) + "/fd/"};
    for (const std::string& prefix : prefixes) {
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
            name.size() - prefix.size() > 9) {
            continue;
        }
        int number = 0;
        for (std::size_t i = prefix.size(); i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') {
                return -1;
            }
            number = number * 10 + (name[i] - '0');
        }
        return number;
    }
    return -1;
}

// Follows a chain of symbolic links from path to the first name that is no link, or that names
// nothing yet, or that names one of the process's descriptors (then *descriptor is set).
// 0 or the error.
int ResolveLinks(const std::string& path, std::string& target, int* descriptor) {
    target = path;
    for (int hop = 0;; ++hop) {
        *descriptor = DescriptorNamed(target);
        if (*descriptor >= 0) {
            return 0;
        }
        struct stat info {};
        if (lstat(target.c_str(), &info) != 0) {
            return errno == ENOENT ? 0 : errno;
        }
        if (!S_ISLNK(info.st_mode)) {
            return 0;
        }
        if (hop == kMaxLinkHops) {
            return ELOOP;
        }
        std::string next(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = readlink(target.c_str(), next.data(), next.size());
        if (length < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(length) >= next.size()) {
            return ENAMETOOLONG;  // the link changed under us; do not guess
        }
        next.resize(static_cast<std::size_t>(length));
        if (next.empty()) {
            return ENOENT;
        }
        if (next.front() != '/') {
            const std::size_t slash = target.rfind('/');
            if (slash != std::string::npos) {
                next = target.substr(0, slash + 1) + next;
            }
        }
        target = next;
    }
}

// Writes all of contents at the descriptor's own position (a pipe or terminal has no other),
// or, with at, from that offset on without moving the position.
int WriteAll(int fd, std::string_view contents, std::optional<off_t> at = std::nullopt) {
    while (!contents.empty()) {
        const ssize_t n = at ? pwrite(fd, contents.data(), contents.size(), *at)
                             : write(fd, contents.data(), contents.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
        if (at) {
            *at += n;
        }
    }
    return 0;
}

int ReadAllAt(int fd, std::string& contents) {
    contents.clear();
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        contents.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

int Close(int fd) {
    // After EINTR the descriptor is gone on Linux; closing it again could close another's.
    if (close(fd) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

std::string TemporaryName(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const auto ticks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    return folder + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(counter++) +
           "-" + std::to_string(ticks % 1000000) + ".tmp";
}

// A new file beside the target, then a rename over it: the error, empty when it worked. No
// value, with nothing changed, when an existing file's owner cannot be kept or no file can be
// made in its folder: the file is then written in place.
std::optional<std::string> ReplaceByRename(const std::string& path, const std::string& target,
                                           const struct stat* existing, std::string_view contents) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameTries && fd < 0; ++attempt) {
        temporary = TemporaryName(target);
        // A new file gets the permissions the user's umask gives any new file.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  existing ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        if (existing && (errno == EACCES || errno == EPERM)) {
            return std::nullopt;
        }
        return Failure(path, errno);
    }
    int failure = 0;
    if (existing) {
        // Owner first: a change of owner clears the set-user-ID and set-group-ID bits.
        if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            Close(fd);
            unlink(temporary.c_str());
            return std::nullopt;
        }
        if (fchmod(fd, existing->st_mode & 07777) != 0) {
            failure = errno;
        }
    }
    if (failure == 0) {
        failure = WriteAll(fd, contents);
    }
    if (failure == 0 && fsync(fd) != 0) {
        failure = errno;
    }
    if (const int closeFailure = Close(fd); failure == 0) {
        failure = closeFailure;
    }
    if (failure == 0 && rename(temporary.c_str(), target.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        unlink(temporary.c_str());
        return Failure(path, failure);
    }
    return std::string();
}

// A regular file written where it is, its old contents put back when the new ones do not fit.
std::string RewriteRegularFile(const std::string& path, const std::string& target,
                               std::string_view contents) {
    const int fd = open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return Failure(path, errno);
    }
    std::string old;
    int failure = ReadAllAt(fd, old);
    if (failure == 0 && contents.size() > old.size()) {
        // Claims the room first, so that a full disk leaves the file untouched. Systems that
        // cannot do this say so with an error that is no failure of the write.
        if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(contents.size())) != 0 &&
            (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
            failure = errno;
        }
    }
    bool restored = true;
    if (failure == 0) {
        failure = WriteAll(fd, contents, off_t{0});
        if (failure == 0 && ftruncate(fd, static_cast<off_t>(contents.size())) != 0) {
            failure = errno;
        }
        if (failure == 0 && fsync(fd) != 0) {
            failure = errno;
        }
        if (failure != 0) {
            restored = WriteAll(fd, old, off_t{0}) == 0 &&
                       ftruncate(fd, static_cast<off_t>(old.size())) == 0;
        }
    }
    if (const int closeFailure = Close(fd); failure == 0) {
        failure = closeFailure;
    }
    if (failure == 0) {
        return {};
    }
    return Failure(path, failure) + (restored ? "" : " (its old contents could not be put back)");
}

// While it lives, a SIGPIPE that this thread's writes raise stays pending instead of ending
// the program, and is taken away again at the end: the write itself reports EPIPE.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~SigpipeHeld() {
        if (!m_wasPending) {
            const timespec now{};
            while (sigtimedwait(&m_pipe, nullptr, &now) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t m_pipe{};
    sigset_t m_old{};
    bool m_wasPending = false;
};

// Writes all of contents to a descriptor opened without blocking: each time it takes nothing,
// waits up to stallMs for room. ETIMEDOUT when that passes without any.
int WriteAllBounded(int fd, std::string_view contents, int stallMs) {
    while (!contents.empty()) {
        const ssize_t n = write(fd, contents.data(), contents.size());
        if (n > 0) {
            contents.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        pollfd room{fd, POLLOUT, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int ready =
                poll(&room, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                return errno;
            }
            if (ready == 0) {
                return ETIMEDOUT;
            }
            break;  // room, or an error the next write reports
        }
    }
    return 0;
}

std::string StallFailure(const std::string& path, bool fifo, int stallMs) {
    const std::string seconds = std::to_string((stallMs + 999) / 1000) + " s";
    return path + (fifo ? ": The program reading the FIFO took nothing for " + seconds
                        : ": The device took nothing for " + seconds);
}

// A FIFO, a terminal or another device: opened as it is and written. With a bound, opened
// without blocking: a FIFO then opens only when a program has it open to read (ENXIO
// otherwise), and a terminal without carrier opens at once.
std::string WriteToDevice(const std::string& path, const std::string& target, bool fifo,
                          std::string_view contents, int stallMs) {
    const bool bounded = stallMs != kWaitForever;
    const int fd =
        open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (bounded ? O_NONBLOCK : 0));
    if (fd < 0) {
        if (fifo && errno == ENXIO) {
            return path + ": No program is reading the FIFO";
        }
        return Failure(path, errno);
    }
    int failure = 0;
    {
        SigpipeHeld held;
        failure = bounded ? WriteAllBounded(fd, contents, stallMs) : WriteAll(fd, contents);
    }
    if (const int closeFailure = Close(fd); failure == 0) {
        failure = closeFailure;
    }
    if (failure == ETIMEDOUT) {
        return StallFailure(path, fifo, stallMs);
    }
    return failure == 0 ? std::string() : Failure(path, failure);
}

std::string TooLarge(const std::string& path, std::size_t maxBytes) {
    return path + ": Longer than " + std::to_string(maxBytes) + " bytes";
}

// Reads from a descriptor opened without blocking until its end, waiting up to stallMs each
// time it has nothing: 0 at the end, ETIMEDOUT, EFBIG beyond maxBytes, or the error.
int ReadAllBounded(int fd, std::size_t maxBytes, int stallMs, std::string& contents) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (contents.size() + static_cast<std::size_t>(n) > maxBytes) return EFBIG;
            contents.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        pollfd data{fd, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int ready =
                poll(&data, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return errno;
            if (ready == 0) return ETIMEDOUT;
            break;  // data, the writer's end, or an error the next read reports
        }
    }
}

}  // namespace

std::string ReadFileBounded(const std::string& path, std::size_t maxBytes, int stallMs,
                            std::string* contents) {
    contents->clear();
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return Failure(path, errno);
    }
    const bool fifo = S_ISFIFO(info.st_mode);
    // Without blocking: a FIFO then opens whether or not a program writes it, and a terminal
    // without carrier at once.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return Failure(path, errno);
    }
    int failure = ReadAllBounded(fd, maxBytes, stallMs, *contents);
    Close(fd);  // only read: nothing to lose
    if (failure == 0 && fifo && contents->empty()) {
        // The end at once: no program has the FIFO open to write (one that is still opening
        // it counts as a writer, and would have made the read wait instead).
        return path + ": No program is writing the FIFO";
    }
    if (failure == ETIMEDOUT) {
        const std::string seconds = std::to_string((stallMs + 999) / 1000) + " s";
        return path + (fifo ? ": The program writing the FIFO gave nothing for " + seconds
                            : ": The device gave nothing for " + seconds);
    }
    if (failure == EFBIG) {
        return TooLarge(path, maxBytes);
    }
    return failure == 0 ? std::string() : Failure(path, failure);
}

std::string WriteFileSafely(const std::string& path, std::string_view contents, int deviceStallMs) {
    std::string target;
    int descriptor = -1;
    if (const int failure = ResolveLinks(path, target, &descriptor); failure != 0) {
        return Failure(path, failure);
    }
    if (descriptor >= 0) {
        const int failure =
            fcntl(descriptor, F_GETFD) == -1 ? errno : WriteAll(descriptor, contents);
        return failure == 0 ? std::string() : Failure(path, failure);
    }
    struct stat info {};
    if (stat(target.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            return Failure(path, errno);
        }
        return ReplaceByRename(path, target, nullptr, contents).value_or(std::string());
    }
    if (!S_ISREG(info.st_mode)) {
        return WriteToDevice(path, target, S_ISFIFO(info.st_mode), contents, deviceStallMs);
    }
    // A file the user may not write is not replaced behind its back, even where the folder
    // would allow it.
    if (access(target.c_str(), W_OK) != 0) {
        return Failure(path, errno);
    }
    if (info.st_nlink == 1) {
        if (std::optional<std::string> error = ReplaceByRename(path, target, &info, contents)) {
            return *error;
        }
    }
    return RewriteRegularFile(path, target, contents);
}

}  // namespace vexlo

#endif
