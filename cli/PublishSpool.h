// PublishSpool: the messages of vexlo publish on their way to the broker. Each message is
// written to one append-only file when it is made and leaves it only when the broker has
// acknowledged it, so that outages of the broker, restarts and power cuts lose nothing; it is
// handed to the MQTT client library a window at a time while the broker is there.
//
// The file is a row of records, each [length][CRC-32][body]: a message (its number, topic,
// payload and retained flag), or a head (the number of the first message still waiting, and
// how many were dropped and not yet reported). A record torn by a power cut ends the file.
// When everything is acknowledged the file starts again empty; when most of it is, it is
// rewritten with what still waits.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LogFile.h"

namespace vexlo {

class PublishSpool {
public:
    struct Message {
        std::uint64_t number = 0;  // rises by one with each message, across runs
        std::string topic;
        std::string payload;
        bool retained = false;
    };

    // Opens (or makes) FOLDER/NAME.spool, which no other process may use meanwhile, and takes
    // up what an earlier run left there. limit bounds the messages waiting (at least 1).
    bool Open(const std::string& folder, const std::string& name, long limit, std::string* error);
    // True after an Open that failed because another process uses the spool.
    bool InUseElsewhere() const { return m_file.HeldElsewhere(); }

    // Writes a message at the end. When the limit is reached the oldest waiting message goes
    // for it, and is counted among the dropped, unless it has been handed out (it goes when
    // acknowledged). False (nothing kept) when it cannot be written.
    bool Append(const std::string& topic, const std::string& payload, bool retained,
                std::string* error);

    // The oldest waiting message not yet handed out (since the last Rewind), left in place;
    // Advance hands it out.
    std::optional<Message> Peek(std::string* error) const;
    void Advance();
    // Every waiting message is to be handed out again (a new connection to the broker).
    void Rewind();
    // The broker has the message; numbers that are gone already are ignored.
    void Acknowledge(std::uint64_t number);

    // Messages waiting for the broker's acknowledgement.
    long Waiting() const;
    // Messages dropped for newer ones and not yet taken: the count lasts across restarts until
    // it is taken.
    long Dropped() const { return m_dropped; }
    long TakeDropped();

    // Records how far the acknowledgements reach, and shrinks the file when that pays. Cheap
    // when nothing changed; call it after a batch of acknowledgements.
    bool Commit(std::string* error);
    // Brings everything written so far to the disk.
    bool Sync(std::string* error);

    static std::string FileName(const std::string& folder, const std::string& name);
    // The messages that a spool file holds as waiting, read without its lock (for tests and
    // for looking at a spool): what a new run would take up.
    static std::vector<Message> ReadWaiting(const std::string& path);

private:
    struct Entry {
        std::uint64_t number;
        std::int64_t offset;  // of the record's body
        std::uint32_t size;   // of the body
    };
    friend struct SpoolState;  // what the records of a file say, as a run takes them up

    bool Load(std::string* error);
    bool WriteRecord(const std::string& body, Entry* entry, std::string* error);
    // The index of the next message to hand out: acknowledged ones are passed over.
    std::size_t NextToHandOut() const;
    void PopFront();
    void TrimToLimit();
    bool Compact(std::string* error);
    std::string HeadBody() const;

    LogFile m_file;
    long m_limit = 1;
    std::deque<Entry> m_entries;           // waiting (and acknowledged out of turn), in order
    std::set<std::uint64_t> m_ackedAhead;  // acknowledged while an older one still waits
    std::size_t m_handedOut = 0;           // m_entries before this index went to the library
    std::uint64_t m_nextNumber = 1;
    std::int64_t m_end = 0;        // where the next record goes
    std::int64_t m_liveBytes = 0;  // records of waiting messages
    long m_dropped = 0;
    bool m_headChanged = false;
    bool m_unsynced = false;
};

}  // namespace vexlo
