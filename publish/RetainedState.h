// RetainedState: a publisher's state on the broker, the latest payload of each retained state
// topic (the controller's presence, its identification and settings, the last sample, the
// discovery messages). A state is not a stream: only the newest value of a topic matters, and it
// must never be lost. So it is not a message of the spool, which may let its oldest go past its
// limit or drop what a full disk cannot take, but a small table of its own, held in memory (what
// the publisher sends again on every new connection) and kept in a file beside the spool, which
// a later run takes up.
//
// The file, NAME.state in the spool's folder, is replaced whole at each change (written beside
// it, synced, renamed over it): it holds the old state or the new. Its records are framed as the
// spool's are, [length][CRC-32][body], each body a topic and its payload; a damaged record costs
// that topic only. While the disk cannot take the file (full), the state is held in memory all
// the same and the file written as soon as it can be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LogFile.h"

namespace vexlo {

class RetainedState {
public:
    struct Entry {
        std::string topic;
        std::string payload;
        std::uint64_t version = 0;  // rises with each change in a run: tells an old send apart
    };

    // Opens (or makes) FOLDER/NAME.state and takes up what it holds; false with "PATH: reason".
    // Call it only while holding the spool of the same name, which no other process may hold.
    bool Open(const std::string& folder, const std::string& name, std::string* error);
    // Sets the payload of a topic (a new topic goes after the others). False, with why, for one
    // that cannot be kept: too long, or one topic too many.
    bool Set(const std::string& topic, const std::string& payload, std::string* error);
    // Writes the file when it changed since the last write; false with "PATH: reason" while it
    // cannot be written (what is set is held meanwhile).
    bool Save(std::string* error);
    bool Unsaved() const { return m_changed; }
    // Back to what Open found: a run that ends in failure leaves no state of its own behind.
    void Restore();

    const std::vector<Entry>& Entries() const { return m_entries; }
    // The entry of a topic, or null.
    const Entry* Find(const std::string& topic) const;
    // How many records of the file Open passed over, damaged.
    int DamagedRecords() const { return m_damaged; }

    static constexpr std::size_t kMaxTopics = 256;
    static constexpr std::size_t kMaxPayload = 256 * 1024;
    static std::string FileName(const std::string& folder, const std::string& name);
    // What a state file holds, read without its lock (for tests and for looking at a spool).
    static std::vector<Entry> Read(const std::string& path);

private:
    Entry* FindMutable(const std::string& topic);

    LogFile m_file;
    std::vector<Entry> m_entries;  // in the order the topics were first set
    std::vector<Entry> m_opened;   // as Open found them
    std::uint64_t m_nextVersion = 1;
    bool m_changed = false;
    int m_damaged = 0;
};

}  // namespace vexlo
