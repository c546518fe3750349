/*
 * Holds a log file open under an exclusive lock kept on a separate file beside it. Open must
 * succeed first, since the other operations work on the descriptor it leaves in m_fd. Reads and
 * writes name their own offsets, so no file position is carried between calls, and written data is
 * only sure to be on the disk after Sync. Rewrite fills a second LogFile through the same methods,
 * then renames it over the first while the lock stays held. Failures come back as false with the
 * path and reason in *error.
 */
#include "LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "SystemText.h"

namespace vexlo {

namespace {

// Reads errno, so it must run before any other call that could change it. The constant false lets
// callers return it directly.
bool Fail(const std::string& path, std::string* error) {
    *error = path + ": " + posix::SystemErrorText(errno);
    return false;
}

// "/a/b.log" gives "/a", "/b.log" gives "/" and a bare "b.log" gives ".", so the result can always
// be opened as a folder.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Shared by every LogFile in the process and not owned: a seam that is set must outlive its use.
std::atomic<LogFile::TestSeam*> g_seam{nullptr};

void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

void LogFile::SetTestSeam(TestSeam* seam) {
    g_seam = seam;
}

LogFile::~LogFile() {
    CloseFd(m_fd);
    CloseFd(m_lockFd);  // and with it the lock
}

// Reopening drops the earlier file and lock first. On failure both descriptors are -1 again, so no
// lock outlives a failed Open.
bool LogFile::Open(const std::string& path, std::string* error) {
    CloseFd(m_fd);
    CloseFd(m_lockFd);
    m_path = path;
    m_heldElsewhere = false;
    // The lock is on a file of its own: the log itself is replaced by a rename now and then,
    // which would leave a lock on the old one behind.
    const std::string lockPath = path + ".lock";
    m_lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0) {
        return Fail(lockPath, error);
    }
    // LOCK_NB makes a held lock fail at once instead of waiting for its holder.
    if (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because the close below may overwrite errno.
        const int reason = errno;
        CloseFd(m_lockFd);
        if (reason == EWOULDBLOCK) {
            m_heldElsewhere = true;
            *error = path + " is in use by another process";
            return false;
        }
        errno = reason;
        return Fail(lockPath, error);
    }
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        // The text is made before the lock file is closed, while errno still belongs to the failed
        // open.
        const bool failed = Fail(path, error);
        CloseFd(m_lockFd);
        return failed;
    }
    return true;
}

std::int64_t LogFile::Size() const {
    struct stat info {};
    return fstat(m_fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// Fills the whole buffer or fails: pread may return less than asked, so the loop goes on from
// where it stopped. On failure the buffer may be partly filled.
bool LogFile::ReadAt(std::int64_t offset, char* buffer, std::size_t size,
                     std::string* error) const {
    while (size > 0) {
        const ssize_t got = pread(m_fd, buffer, size, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Fail(m_path, error);
        }
        if (got == 0) {
            *error = m_path + ": ends in the middle of a record";
            return false;
        }
        buffer += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// Expects offset to be the end of the log, because a failure cuts the file back to it. With 50
// bytes for offset 100 and room for only 30, the file ends at 100 again, not 130.
bool LogFile::WriteAt(std::int64_t offset, std::string_view data, std::string* error) {
    const std::int64_t start = offset;
    const TestSeam* seam = g_seam;
    const bool diskFull = seam != nullptr && seam->diskFull;
    while (!data.empty()) {
        const ssize_t put = diskFull ? 0 : pwrite(m_fd, data.data(), data.size(), offset);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A write of nothing sets no errno, so the full-disk reason is supplied here; the
            // seam's simulated full disk takes this path too.
            if (put == 0) {
                errno = ENOSPC;
            }
            const bool failed = Fail(m_path, error);
            // The part written is cut off again, so that the next record follows whole ones;
            // a failure here too leaves a torn record that reading stops at.
            (void)ftruncate(m_fd, start);
            return failed;
        }
        data.remove_prefix(static_cast<std::size_t>(put));
        offset += put;
    }
    return true;
}

bool LogFile::Truncate(std::int64_t size, std::string* error) {
    return ftruncate(m_fd, size) == 0 || Fail(m_path, error);
}

bool LogFile::Sync(std::string* error) {
    if (fdatasync(m_fd) != 0) {
        return Fail(m_path, error);
    }
    if (TestSeam* seam = g_seam; seam != nullptr) {
        ++seam->syncs;
    }
    return true;
}

// Until the rename, the log at m_path is untouched, so a failed fill or sync loses only the new
// file.
bool LogFile::Rewrite(const Filler& fill, std::string* error) {
    const std::string freshPath = m_path + ".new";
    LogFile fresh;
    fresh.m_path = freshPath;
    // O_TRUNC discards whatever an interrupted rewrite left under this name.
    fresh.m_fd = open(freshPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fresh.m_fd < 0) {
        return Fail(freshPath, error);
    }
    const auto abandon = [&] {
        unlink(freshPath.c_str());
        return false;
    };
    // Synced before the rename, or a crash could leave the log's name on contents that never
    // reached the disk.
    if (!fill(fresh, error) || !fresh.Sync(error)) {
        return abandon();
    }
    if (rename(freshPath.c_str(), m_path.c_str()) != 0) {
        Fail(freshPath, error);
        return abandon();
    }
    // The rename itself lasts only once the folder is on the disk too.
    const std::string folder = FolderOf(m_path);
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    // The old descriptor still refers to the replaced file, so later writes through it would be
    // lost. Clearing fresh.m_fd keeps its destructor from closing the descriptor now in use here.
    CloseFd(m_fd);
    m_fd = fresh.m_fd;
    fresh.m_fd = -1;
    return true;
}

}  // namespace vexlo
