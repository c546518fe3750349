/*
 * Keeps one log file open under a lock file beside it, and turns the partial reads and writes of
 * log_io into whole ones. Open must succeed before the other calls, since they work on the
 * descriptor it leaves in m_fd. Rewrite fills a second LogFile through the same WriteAt and Sync,
 * then has log_io swap it in. Failures become text that starts with the path concerned.
 */
#include "LogFile.h"

#include "LogFileIo.h"

namespace vexlo {

namespace {

// The result is false in every case, so a caller can set *error and return in one statement.
bool Fail(const std::string& path, const std::string& reason, std::string* error) {
    *error = path + ": " + reason;
    return false;
}

std::atomic<LogFile::TestSeam*> g_seam{nullptr};

}  // namespace

void LogFile::SetTestSeam(TestSeam* seam) {
    g_seam = seam;
}

LogFile::~LogFile() {
    log_io::Close(m_fd);
    log_io::Close(m_lockFd);  // and with it the lock
}

bool LogFile::Open(const std::string& path, std::string* error) {
    // Close passes over a descriptor of -1, so this serves a first Open as well as a repeated one.
    log_io::Close(m_fd);
    log_io::Close(m_lockFd);
    m_path = path;
    m_heldElsewhere = false;
    // The lock is on a file of its own: the log itself is replaced by a rename now and then,
    // which would leave a lock on the old one behind.
    const std::string lockPath = path + ".lock";
    std::string reason;
    m_lockFd = log_io::Open(lockPath, false, &reason);
    if (m_lockFd < 0) {
        return Fail(lockPath, reason, error);
    }
    if (const log_io::Lock lock = log_io::TryLock(m_lockFd, &reason); lock != log_io::Lock::Taken) {
        log_io::Close(m_lockFd);
        if (lock == log_io::Lock::HeldElsewhere) {
            m_heldElsewhere = true;
            *error = path + " is in use by another process";
            return false;
        }
        return Fail(lockPath, reason, error);
    }
    m_fd = log_io::Open(path, false, &reason);
    if (m_fd < 0) {
        // Lets go of the lock, so a failed Open does not keep other processes out.
        log_io::Close(m_lockFd);
        return Fail(path, reason, error);
    }
    return true;
}

std::int64_t LogFile::Size() const {
    return log_io::Size(m_fd);
}

bool LogFile::ReadAt(std::int64_t offset, char* buffer, std::size_t size,
                     std::string* error) const {
    // A short read moves all three values on: 100 bytes wanted at 40 with 60 read leaves 40 wanted
    // at 100.
    while (size > 0) {
        std::string reason;
        const std::int64_t got = log_io::ReadAt(m_fd, buffer, size, offset, &reason);
        if (got < 0) {
            return Fail(m_path, reason, error);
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

bool LogFile::WriteAt(std::int64_t offset, std::string_view data, std::string* error) {
    // Kept for the cut after a failure: if 60 of 100 bytes went in at 500, the file is set back to
    // 500.
    const std::int64_t start = offset;
    const TestSeam* seam = g_seam;
    const bool diskFull = seam != nullptr && seam->diskFull;
    while (!data.empty()) {
        std::string reason;
        const std::int64_t put =
            diskFull ? 0 : log_io::WriteAt(m_fd, data.data(), data.size(), offset, &reason);
        if (put <= 0) {
            if (put == 0) {
                reason = log_io::NoRoomText();
            }
            // The part written is cut off again, so that the next record follows whole ones;
            // a failure here too leaves a torn record that reading stops at.
            std::string ignored;
            (void)log_io::SetSize(m_fd, start, &ignored);
            return Fail(m_path, reason, error);
        }
        data.remove_prefix(static_cast<std::size_t>(put));
        offset += put;
    }
    return true;
}

bool LogFile::Truncate(std::int64_t size, std::string* error) {
    std::string reason;
    return log_io::SetSize(m_fd, size, &reason) || Fail(m_path, reason, error);
}

bool LogFile::Sync(std::string* error) {
    if (std::string reason; !log_io::Flush(m_fd, &reason)) {
        return Fail(m_path, reason, error);
    }
    // Counted only after the flush succeeded, and for the fresh file of a Rewrite too.
    if (TestSeam* seam = g_seam; seam != nullptr) {
        ++seam->syncs;
    }
    return true;
}

bool LogFile::Rewrite(const Filler& fill, std::string* error) {
    const std::string freshPath = m_path + ".new";
    // Takes no lock of its own: m_lockFd of this object stays held throughout the swap.
    LogFile fresh;
    fresh.m_path = freshPath;
    std::string reason;
    fresh.m_fd = log_io::Open(freshPath, true, &reason);
    if (fresh.m_fd < 0) {
        return Fail(freshPath, reason, error);
    }
    // Close also sets the descriptor to -1, so the destructor of fresh does not close it a second
    // time.
    const auto abandon = [&] {
        log_io::Close(fresh.m_fd);
        log_io::Remove(freshPath);
        return false;
    };
    // The order matters: Replace needs a file already written and flushed, and the first step that
    // fails skips the rest.
    if (!fill(fresh, error) || !fresh.Sync(error) ||
        !log_io::Replace(m_fd, fresh.m_fd, freshPath, m_path, error)) {
        return abandon();
    }
    return true;
}

}  // namespace vexlo
