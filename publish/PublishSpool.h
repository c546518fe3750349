// PublishSpool: the messages of vexlo publish on their way to the broker. Each message is
// written to one append-only file when it is made and leaves it only when the broker has
// acknowledged it, so that outages of the broker, restarts and power cuts lose nothing; it is
// handed to the MQTT client library a window at a time while the broker is there.
//
// The file is a row of records, each [length][CRC-32][body]: a message (its number, topic,
// payload and retained flag), or a head (the number of the first message still waiting, and
// how many were dropped and not yet reported). A record torn by a power cut ends the file
// and is cut off silently; a damaged record in the middle costs itself only: the reading
// resumes at the next record that checks, and the messages lost with it (told by the gap in
// the numbers) are counted among the dropped.
//
// Steady state: once the file is longer than kRewriteBytes and the records of acknowledged
// messages outweigh those still waiting, it is rewritten with a head and what still waits
// (nothing, with the broker there). So the file stays under about 32 KB plus what waits, at
// any rate of messages, and a rewrite comes once in some hundred messages. A clean end of a
// run with everything acknowledged leaves the head alone.
//
// A disk that is full (or fails) loses nothing that the broker can take: a message that cannot
// be written is held in memory, in its turn, while the broker is there (up to a bound), and the
// held ones are written as soon as the disk takes them again. Only a message that can be
// neither written nor held is dropped, and counted.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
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

    enum class Kept {
        OnDisk,
        InMemory,  // the file cannot be written (*error says why); held till the broker has it
        Dropped,   // neither written nor held: counted among the dropped
    };
    // Writes a message at the end (after any held in memory, which are written first). When
    // the file cannot be written the message is held in memory if holdInMemory (the broker is
    // there to take it) and fewer than kMaxHeld are held already. When the limit is reached
    // the oldest waiting message goes for it, and is counted among the dropped, unless it has
    // been handed out (it goes when acknowledged).
    Kept Append(const std::string& topic, const std::string& payload, bool retained,
                bool holdInMemory, std::string* error);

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

    // Writes what is held in memory, records how far the acknowledgements reach, and rewrites
    // the file when that pays. Cheap when nothing changed; call it after a batch of
    // acknowledgements. settle (at the end of a run): a file with nothing waiting is
    // rewritten to hold its head alone.
    bool Commit(std::string* error, bool settle = false);
    // Brings everything written so far to the disk.
    bool Sync(std::string* error);

    // True while the file cannot be written; DiskError says why.
    bool DiskFailing() const { return !m_diskError.empty(); }
    const std::string& DiskError() const { return m_diskError; }
    // Messages waiting in memory only, for the file could not take them.
    long Held() const { return static_cast<long>(m_held.size()); }

    // What the run found damaged in the middle of the file when it took it up: the messages
    // lost with it (counted among the dropped too) and the bytes passed over.
    long LostToDamage() const { return m_lostToDamage; }
    std::int64_t BytesPassedOver() const { return m_bytesPassedOver; }

    static constexpr long kMaxHeld = 10000;
    static std::string FileName(const std::string& folder, const std::string& name);
    // The name of the spool of a topic prefix, unique to it and safe as a file name on both
    // systems (which may not tell capitals apart): the prefix with every character but ASCII
    // letters, digits, '-' and '_' made '-', cut short, then '-' and 16 hexadecimal digits of a
    // hash of the exact prefix. "vexlo/bus.7" and "vexlo/bus-7" differ.
    static std::string NameForTopic(const std::string& prefix);
    // The name earlier versions gave it: the prefix with every such character made '-', which
    // two prefixes may share.
    static std::string EarlierNameForTopic(const std::string& prefix);
    // Takes up a spool that an earlier version left under earlierName, by renaming it to name,
    // when that is unambiguous: no spool of the new name exists yet, no process holds the old
    // one, and every message waiting in it is under PREFIX/ (or Home Assistant's discovery),
    // one at least. True when it was taken up.
    static bool TakeUpEarlier(const std::string& folder, const std::string& earlierName,
                              const std::string& name, const std::string& prefix);
    // The messages that a spool file holds as waiting, read without its lock (for tests and
    // for looking at a spool): what a new run would take up.
    static std::vector<Message> ReadWaiting(const std::string& path);

private:
    struct Entry {
        std::uint64_t number;
        std::int64_t offset;  // of the record's body; -1: held in memory (m_held)
        std::uint32_t size;   // of the body
    };
    friend struct SpoolState;  // what the records of a file say, as a run takes them up

    bool Load(std::string* error);
    bool WriteRecord(const std::string& body, Entry* entry, std::string* error);
    // Writes the messages held in memory (the last entries), in order; false at the first that
    // cannot be written.
    bool WriteHeld(std::string* error);
    bool NoteDisk(bool written, const std::string& error);
    // The index of the next message to hand out: acknowledged ones are passed over.
    std::size_t NextToHandOut() const;
    void PopFront();
    void TrimToLimit();
    // Adds to the dropped count, which stops at the largest a long holds.
    void CountDropped(long count);
    bool Compact(std::string* error);
    std::string HeadBody() const;

    LogFile m_file;
    long m_limit = 1;
    std::deque<Entry> m_entries;           // waiting (and acknowledged out of turn), in order
    std::set<std::uint64_t> m_ackedAhead;  // acknowledged while an older one still waits
    std::unordered_map<std::uint64_t, std::string> m_held;  // number -> body, not in the file
    std::size_t m_handedOut = 0;  // m_entries before this index went to the library
    std::uint64_t m_nextNumber = 1;
    std::int64_t m_end = 0;        // where the next record goes
    std::int64_t m_liveBytes = 0;  // records of waiting messages
    long m_dropped = 0;
    bool m_headChanged = false;
    bool m_unsynced = false;
    bool m_rewriteDue = false;  // damage found in the middle: the file is to be rewritten
    std::string m_diskError;    // of the last write, while writes fail
    long m_lostToDamage = 0;
    std::int64_t m_bytesPassedOver = 0;
};

}  // namespace vexlo
