// SpoolSync: makes what the MQTT client library writes to the spool durable. The library writes
// each message to a file of its own but never syncs; this watches the spool folder and its
// subfolders (inotify) and, once a second, flushes the files written since and their folders,
// so that a power cut takes at most the last second. Only when the watch overflows is the whole
// file system synced instead.
#pragma once

#include <map>
#include <set>
#include <string>

namespace vexlo {

class SpoolSync {
public:
    explicit SpoolSync(std::string dir);
    ~SpoolSync();
    SpoolSync(const SpoolSync&) = delete;
    SpoolSync& operator=(const SpoolSync&) = delete;

    // Starts watching; false with *error when the folder cannot be watched.
    bool Open(std::string* error);
    // Takes note of what was written (cheap; call it often so that the watch never overflows).
    void Collect();
    // Flushes what was written since the last call.
    void Sync();

private:
    void Watch(const std::string& dir);

    std::string m_dir;
    int m_inotify = -1;
    int m_dirFd = -1;                      // for syncfs after an overflow
    std::map<int, std::string> m_watched;  // watch descriptor -> folder
    std::set<std::string> m_files;         // written since the last Sync
    std::set<std::string> m_folders;       // whose entries changed since the last Sync
    bool m_overflowed = false;
};

}  // namespace vexlo
