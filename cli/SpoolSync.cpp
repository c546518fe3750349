/*
 * Tracks changes in a folder with inotify and flushes them to disk on request. Open must succeed
 * before the other calls; it sets watches on the folder and its present subfolders. Collect drains
 * the waiting events into two sets of paths and asks for a watch on each new subfolder it learns
 * of, and Sync collects once more, flushes both sets and empties them. After an overflow the sets
 * are incomplete, so syncfs takes their place.
 */
#include "SpoolSync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexlo {

namespace {

// IN_CLOSE_WRITE marks a file closed after writing; the other two mark a new name in a folder,
// which needs a flush of the folder.
constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO;

void FlushPath(const std::string& path, int flags) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd >= 0) {  // a file already gone was acknowledged meanwhile: nothing to keep
        fsync(fd);
        close(fd);
    }
}

}  // namespace

SpoolSync::SpoolSync(std::string dir) : m_dir(std::move(dir)) {}

SpoolSync::~SpoolSync() {
    if (m_inotify >= 0) {
        close(m_inotify);
    }
    if (m_dirFd >= 0) {
        close(m_dirFd);
    }
}

bool SpoolSync::Open(std::string* error) {
    m_dirFd = open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Non-blocking, so that Collect can read until nothing is left and return instead of waiting.
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_dirFd < 0 || m_inotify < 0) {
        *error = m_dir + ": " + std::strerror(errno);
        return false;
    }
    Watch(m_dir);
    // The library keeps its files in a subfolder, made by an earlier run or made later.
    if (DIR* folder = opendir(m_dir.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 &&
                std::strcmp(entry->d_name, "..") != 0) {
                Watch(m_dir + "/" + entry->d_name);
            }
        }
        closedir(folder);
    }
    return true;
}

void SpoolSync::Watch(const std::string& dir) {
    const int wd = inotify_add_watch(m_inotify, dir.c_str(), kEvents);
    if (wd >= 0) {
        m_watched[wd] = dir;
    }
}

void SpoolSync::Collect() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = read(m_inotify, buffer, sizeof buffer);
        if (length <= 0) {
            return;
        }
        for (const char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Events vary in length, as len counts the name with its padding; moving on here lets
            // the continue statements below skip an event without looping on it.
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                m_overflowed = true;
                continue;
            }
            const auto folder = m_watched.find(event->wd);
            // len is 0 for an event on the watched folder itself, which carries no name to build a
            // path from.
            if (folder == m_watched.end() || event->len == 0) {
                continue;
            }
            const std::string path = folder->second + "/" + event->name;
            m_folders.insert(folder->second);
            if (event->mask & IN_ISDIR) {
                Watch(path);
            } else if (event->mask & IN_CLOSE_WRITE) {
                m_files.insert(path);
            }
        }
    }
}

void SpoolSync::Sync() {
    Collect();
    if (m_overflowed) {
        syncfs(m_dirFd);
        m_overflowed = false;
    } else {
        for (const std::string& file : m_files) {
            FlushPath(file, 0);
        }
        for (const std::string& folder : m_folders) {
            FlushPath(folder, O_DIRECTORY);  // the names of the new files
        }
    }
    m_files.clear();
    m_folders.clear();
}

}  // namespace vexlo
