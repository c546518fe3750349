#include "PublishSpool.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string_view>

#include "FilePath.h"
#include "RecordBytes.h"

namespace vexlo {

namespace {

constexpr char kMessageRecord = 'M';
constexpr char kHeadRecord = 'H';
constexpr std::size_t kRecordHeader = 8;          // length and CRC-32, 4 bytes each
constexpr std::uint32_t kMaxBody = 1024 * 1024;   // far above any message publish makes
constexpr std::size_t kScanChunk = 4 * kMaxBody;  // read at a time when a spool is taken up
constexpr std::int64_t kChunkLead = 64;
constexpr std::size_t kHeadBody = 1 + 8 + 8;           // type, first waiting, dropped
constexpr std::size_t kMessageHeader = 1 + 8 + 1 + 2;  // type, number, retained, topic length
// A file longer than this is rewritten once the records of acknowledged messages outweigh the
// rest: with the broker there the file stays this small, and a rewrite (a few small writes and
// two syncs) comes once in some 150 messages.
constexpr std::int64_t kRewriteBytes = 32 * 1024;
// No run reaches a number this high (ten messages a second for 29 billion years); a record that
// jumps to one is damaged, and the numbers after it could not rise. Numbers that follow on one
// by one may go past it, up to kNumberLimit: a run that took up a spool just below the bound
// writes its next message above it, and must read it back.
constexpr std::uint64_t kNumberBound = std::uint64_t{1} << 62;
constexpr std::uint64_t kNumberLimit = std::uint64_t{1} << 63;

using record::Crc;
using record::Get;
using record::Put;

std::string Record(const std::string& body) {
    std::string record;
    record.reserve(kRecordHeader + body.size());
    Put(record, body.size(), 4);
    Put(record, Crc(body), 4);
    record += body;
    return record;
}

std::optional<PublishSpool::Message> DecodeMessage(std::string_view body) {
    if (body.size() < kMessageHeader || body[0] != kMessageRecord) {
        return std::nullopt;
    }
    const std::size_t topicSize = Get(body.data() + 10, 2);
    if (body.size() < kMessageHeader + topicSize) {
        return std::nullopt;
    }
    PublishSpool::Message message;
    message.number = Get(body.data() + 1, 8);
    message.retained = body[9] != 0;
    message.topic = std::string(body.substr(kMessageHeader, topicSize));
    message.payload = std::string(body.substr(kMessageHeader + topicSize));
    return message;
}

// Reads size bytes at an offset; false past the end or on a failure.
using ReadFn = std::function<bool(std::int64_t offset, char* buffer, std::size_t size)>;
// Takes one whole record's body (which starts at offset); false (nothing taken) for a record
// that cannot follow the ones taken before.
using RecordFn = std::function<bool(std::int64_t offset, std::string_view body)>;

struct ScanResult {
    std::int64_t end = 0;     // where the last record taken ends
    std::int64_t passed = 0;  // bytes passed over before it, damaged
};

// Goes through the records from the start of a file of the size. A record that does not check
// (or cannot follow) is damage: the scan resumes at the next record that checks and follows,
// tried first where the damaged one's length says it ends, then byte by byte. Damage that no
// such record follows is the file's torn end.
ScanResult ScanRecords(std::int64_t size, const ReadFn& read, const RecordFn& onRecord) {
    std::string chunk;
    std::int64_t chunkStart = 0;
    // A pointer to n bytes at an offset, reading the chunk that starts there when needed.
    const auto bytesAt = [&](std::int64_t from, std::size_t n) -> const char* {
        if (from < chunkStart || from + static_cast<std::int64_t>(n) >
                                     chunkStart + static_cast<std::int64_t>(chunk.size())) {
            if (from + static_cast<std::int64_t>(n) > size) {
                return nullptr;
            }
            // A little before: after damage the search steps back over a record's header.
            chunkStart = std::max<std::int64_t>(0, from - kChunkLead);
            chunk.resize(static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(kScanChunk), size - chunkStart)));
            if (!read(chunkStart, chunk.data(), chunk.size())) {
                chunk.clear();
                return nullptr;
            }
        }
        return chunk.data() + (from - chunkStart);
    };
    // The length of the record at an offset when it checks and is taken, else 0.
    const auto takeAt = [&](std::int64_t at) -> std::uint32_t {
        const char* header = bytesAt(at, kRecordHeader);
        if (header == nullptr) {
            return 0;
        }
        const auto length = static_cast<std::uint32_t>(Get(header, 4));
        const auto crc = static_cast<std::uint32_t>(Get(header + 4, 4));
        if (length == 0 || length > kMaxBody ||
            at + static_cast<std::int64_t>(kRecordHeader + length) > size) {
            return 0;
        }
        const char* body = bytesAt(at + static_cast<std::int64_t>(kRecordHeader), length);
        if (body == nullptr || (body[0] != kMessageRecord && body[0] != kHeadRecord) ||
            Crc({body, length}) != crc ||
            !onRecord(at + static_cast<std::int64_t>(kRecordHeader), {body, length})) {
            return 0;
        }
        return length;
    };
    ScanResult result;
    std::int64_t at = 0;
    while (at < size) {
        if (const std::uint32_t length = takeAt(at); length > 0) {
            at += static_cast<std::int64_t>(kRecordHeader + length);
            result.end = at;
            continue;
        }
        // Damage at `at`. Where its own length frames it, the next record begins right after.
        std::int64_t next = -1;
        if (const char* header = bytesAt(at, kRecordHeader); header != nullptr) {
            const auto framed = at + static_cast<std::int64_t>(kRecordHeader + Get(header, 4));
            if (framed > at && framed < size) {
                if (const std::uint32_t length = takeAt(framed); length > 0) {
                    next = framed;
                    at = framed + static_cast<std::int64_t>(kRecordHeader + length);
                }
            }
        }
        for (std::int64_t from = at + 1;
             next < 0 && from + static_cast<std::int64_t>(kRecordHeader) < size; ++from) {
            if (const std::uint32_t length = takeAt(from); length > 0) {
                next = from;
                at = from + static_cast<std::int64_t>(kRecordHeader + length);
            }
        }
        if (next < 0) {
            break;  // the torn end
        }
        result.passed += next - result.end;
        result.end = at;
    }
    return result;
}

}  // namespace

// What the records say so far, as a run takes them up.
struct SpoolState {
    std::deque<PublishSpool::Entry> entries;
    std::uint64_t nextNumber = 1;
    std::uint64_t firstWaiting = 0;  // as the last head says
    long dropped = 0;
    // Numbers that damage took, [from, to): a message record that follows damage and is not
    // the next number shows them.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    std::int64_t passedUpTo = 0;  // the scan's damage so far, by bytes passed over

    // False (nothing changed) for a record that cannot follow the ones before.
    bool Apply(std::int64_t offset, std::string_view body, bool afterDamage) {
        if (body[0] == kMessageRecord) {
            if (body.size() < kMessageHeader) {
                return false;
            }
            const std::uint64_t number = Get(body.data() + 1, 8);
            if (number < nextNumber ||
                number >= (number == nextNumber ? kNumberLimit : kNumberBound) ||
                body.size() < kMessageHeader + Get(body.data() + 10, 2)) {
                return false;
            }
            if (afterDamage && number > nextNumber) {
                gaps.emplace_back(nextNumber, number);
            }
            entries.push_back({number, offset, static_cast<std::uint32_t>(body.size())});
            nextNumber = number + 1;
            return true;
        }
        if (body[0] == kHeadRecord && body.size() == kHeadBody) {
            const std::uint64_t first = Get(body.data() + 1, 8);
            if (first >= (first <= nextNumber ? kNumberLimit : kNumberBound)) {
                return false;
            }
            while (!entries.empty() && entries.front().number < first) {
                entries.pop_front();
            }
            nextNumber = std::max(nextNumber, first);
            firstWaiting = std::max(firstWaiting, first);
            // A damaged or foreign head may say any count: held to what a long can hold.
            dropped = static_cast<long>(
                std::min<std::uint64_t>(Get(body.data() + 9, 8), std::numeric_limits<long>::max()));
            return true;
        }
        return false;
    }

    // The messages the damage took that were still waiting (not acknowledged by a later head).
    long Lost() const {
        std::uint64_t lost = 0;
        for (const auto& [from, to] : gaps) {
            const std::uint64_t start = std::max(from, firstWaiting);
            lost += to > start ? to - start : 0;
        }
        return static_cast<long>(std::min<std::uint64_t>(lost, std::numeric_limits<long>::max()));
    }

    // Scans a file through read, taking up its records.
    ScanResult Scan(std::int64_t size, const ReadFn& read) {
        std::int64_t lastEnd = 0;
        return ScanRecords(size, read, [&](std::int64_t offset, std::string_view body) {
            const bool afterDamage = offset - static_cast<std::int64_t>(kRecordHeader) > lastEnd;
            if (!Apply(offset, body, afterDamage)) {
                return false;
            }
            lastEnd = offset + static_cast<std::int64_t>(body.size());
            return true;
        });
    }
};

std::string PublishSpool::FileName(const std::string& folder, const std::string& name) {
    return JoinPath(folder, name + ".spool");
}

namespace {

// Letters, digits, '-' and '_' stay; every other byte becomes '-'.
std::string PlainName(const std::string& text) {
    std::string name;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '-';
    }
    return name;
}

// 64-bit FNV-1a: small, stable on every machine, and spread well enough that two prefixes of
// one machine's spool folder never meet.
std::uint64_t Fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The readable part of a spool's name at most: with the hash and ".spool.lock" a name stays far
// below the 255 bytes both systems allow.
constexpr std::size_t kReadableName = 64;

std::filesystem::path Utf8Path(const std::string& text) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace

std::string PublishSpool::NameForTopic(const std::string& prefix) {
    static const char kHex[] = "0123456789abcdef";
    std::string name = PlainName(prefix).substr(0, kReadableName) + "-";
    const std::uint64_t hash = Fnv1a(prefix);
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += kHex[(hash >> shift) & 0xF];
    }
    return name;
}

std::string PublishSpool::EarlierNameForTopic(const std::string& prefix) {
    return PlainName(prefix);
}

bool PublishSpool::TakeUpEarlier(const std::string& folder, const std::string& earlierName,
                                 const std::string& name, const std::string& prefix) {
    const std::string earlier = FileName(folder, earlierName);
    std::error_code ec;
    if (earlierName == name || !std::filesystem::is_regular_file(Utf8Path(earlier), ec) ||
        std::filesystem::exists(Utf8Path(FileName(folder, name)), ec) || ec) {
        return false;
    }
    std::vector<Message> waiting;
    {
        // A run of the earlier version may still hold it: then it stays that run's.
        LogFile probe;
        if (std::string ignored; !probe.Open(earlier, &ignored)) {
            return false;
        }
        waiting = ReadWaiting(earlier);
    }
    const std::string ours = prefix + "/";
    bool mine = false;
    for (const Message& message : waiting) {
        if (message.topic.rfind(ours, 0) == 0) {
            mine = true;
        } else if (message.topic.rfind("homeassistant/", 0) != 0) {
            return false;  // another prefix's message: the file may be another publisher's
        }
    }
    if (!mine) {
        return false;
    }
    std::filesystem::rename(Utf8Path(earlier), Utf8Path(FileName(folder, name)), ec);
    if (ec) {
        return false;
    }
    std::filesystem::remove(Utf8Path(earlier + ".lock"), ec);  // only a lock: nothing in it
    return true;
}

bool PublishSpool::Open(const std::string& folder, const std::string& name, long limit,
                        std::string* error) {
    m_limit = std::max(1L, limit);
    return m_file.Open(FileName(folder, name), error) && Load(error);
}

bool PublishSpool::Load(std::string* error) {
    const std::int64_t size = m_file.Size();
    if (size < 0) {
        *error = m_file.Path() + ": its size cannot be told";
        return false;
    }
    std::string readError;
    SpoolState state;
    const ScanResult scan =
        state.Scan(size, [&](std::int64_t offset, char* buffer, std::size_t bytes) {
            return m_file.ReadAt(offset, buffer, bytes, &readError);
        });
    m_end = scan.end;
    if (!readError.empty() && m_end < size) {
        *error = readError;
        return false;
    }
    // A record torn by a power cut ends the spool: it is cut off, so that new records follow
    // whole ones.
    if (m_end < size && !m_file.Truncate(m_end, error)) {
        return false;
    }
    m_entries = std::move(state.entries);
    m_liveBytes = 0;
    for (const Entry& entry : m_entries) {
        m_liveBytes += static_cast<std::int64_t>(kRecordHeader + entry.size);
    }
    m_nextNumber = state.nextNumber;
    m_dropped = state.dropped;
    m_lostToDamage = state.Lost();
    m_bytesPassedOver = scan.passed;
    TrimToLimit();  // a limit lowered since the last run lets the oldest go now
    if (scan.passed > 0) {
        // Damage in the middle is told once: the file is rewritten without it, the messages
        // it took counted among the dropped.
        CountDropped(m_lostToDamage);
        m_rewriteDue = true;
    }
    // A disk that cannot be written now (full) does not keep the run from starting: the
    // messages are held in memory for a broker that is there, and the file written later.
    std::string ignored;
    Commit(&ignored);
    return true;
}

void PublishSpool::CountDropped(long count) {
    // Held at the largest count rather than wrapped: a count read from a damaged file may be
    // near it already.
    m_dropped = count > std::numeric_limits<long>::max() - m_dropped
                    ? std::numeric_limits<long>::max()
                    : m_dropped + count;
}

bool PublishSpool::NoteDisk(bool written, const std::string& error) {
    if (written) {
        m_diskError.clear();
    } else {
        m_diskError = error.empty() ? m_file.Path() + ": cannot be written" : error;
    }
    return written;
}

bool PublishSpool::WriteRecord(const std::string& body, Entry* entry, std::string* error) {
    const std::string record = Record(body);
    if (!m_file.WriteAt(m_end, record, error)) {
        return NoteDisk(false, *error);
    }
    // A head is small enough to fit in the last block of a full disk: only a message written
    // says that the disk takes writes again.
    if (entry != nullptr) {
        NoteDisk(true, {});
        entry->offset = m_end + static_cast<std::int64_t>(kRecordHeader);
        entry->size = static_cast<std::uint32_t>(body.size());
        m_liveBytes += static_cast<std::int64_t>(record.size());
    }
    m_end += static_cast<std::int64_t>(record.size());
    m_unsynced = true;
    return true;
}

bool PublishSpool::WriteHeld(std::string* error) {
    for (std::size_t i = m_entries.size() - m_held.size(); i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        const auto held = m_held.find(entry.number);
        if (!WriteRecord(held->second, &entry, error)) {
            return false;
        }
        m_held.erase(held);
    }
    return true;
}

PublishSpool::Kept PublishSpool::Append(const std::string& topic, const std::string& payload,
                                        bool retained, bool holdInMemory, std::string* error) {
    if (topic.size() > 0xFFFF || kMessageHeader + topic.size() + payload.size() > kMaxBody) {
        *error = "a message on " + topic + " is too long for the spool";
        CountDropped(1);
        m_headChanged = true;
        return Kept::Dropped;
    }
    std::string body;
    body.reserve(kMessageHeader + topic.size() + payload.size());
    body += kMessageRecord;
    Put(body, m_nextNumber, 8);
    body += static_cast<char>(retained ? 1 : 0);
    Put(body, topic.size(), 2);
    body += topic;
    body += payload;
    Entry entry{m_nextNumber, -1, static_cast<std::uint32_t>(body.size())};
    // Written before anything old goes: a message that cannot be kept takes nothing with it.
    // The held ones go first, so that the file keeps the order.
    const bool onDisk = WriteHeld(error) && WriteRecord(body, &entry, error);
    if (!onDisk) {
        if (!holdInMemory || Held() >= kMaxHeld) {
            CountDropped(1);
            m_headChanged = true;
            return Kept::Dropped;
        }
        m_held.emplace(entry.number, std::move(body));
    }
    m_entries.push_back(entry);
    ++m_nextNumber;
    TrimToLimit();
    return onDisk ? Kept::OnDisk : Kept::InMemory;
}

void PublishSpool::TrimToLimit() {
    // A message handed out is on its way to the broker; it goes only by its acknowledgement,
    // or for a newer one once a lost connection has taken it back. Till then the spool may
    // hold up to a window of messages more than the limit.
    while (Waiting() > m_limit && m_handedOut == 0) {
        PopFront();
        CountDropped(1);
        m_headChanged = true;
    }
}

void PublishSpool::PopFront() {
    do {
        const Entry& front = m_entries.front();
        if (front.offset >= 0) {
            m_liveBytes -= static_cast<std::int64_t>(kRecordHeader + front.size);
        } else {
            m_held.erase(front.number);
        }
        m_entries.pop_front();
        if (m_handedOut > 0) {
            --m_handedOut;
        }
        // Messages acknowledged out of turn go with the one before them.
    } while (!m_entries.empty() && m_ackedAhead.erase(m_entries.front().number) > 0);
}

std::size_t PublishSpool::NextToHandOut() const {
    std::size_t index = m_handedOut;
    while (index < m_entries.size() && m_ackedAhead.count(m_entries[index].number) > 0) {
        ++index;
    }
    return index;
}

std::optional<PublishSpool::Message> PublishSpool::Peek(std::string* error) const {
    const std::size_t index = NextToHandOut();
    if (index == m_entries.size()) {
        return std::nullopt;
    }
    const Entry& entry = m_entries[index];
    std::optional<Message> message;
    if (entry.offset < 0) {
        message = DecodeMessage(m_held.at(entry.number));
    } else {
        std::string body(entry.size, '\0');
        if (!m_file.ReadAt(entry.offset, body.data(), body.size(), error)) {
            return std::nullopt;
        }
        message = DecodeMessage(body);
    }
    if (!message || message->number != entry.number) {
        *error = m_file.Path() + ": a message changed on the disk";
        return std::nullopt;
    }
    return message;
}

void PublishSpool::Advance() {
    m_handedOut = std::min(NextToHandOut() + 1, m_entries.size());
}

void PublishSpool::Rewind() {
    m_handedOut = 0;
    TrimToLimit();
}

void PublishSpool::Acknowledge(std::uint64_t number) {
    if (m_entries.empty() || number < m_entries.front().number ||
        number > m_entries.back().number) {
        return;
    }
    if (number == m_entries.front().number) {
        PopFront();
    } else {
        // Only a number that waits: one a rewrite left out is gone already.
        const auto found = std::lower_bound(
            m_entries.begin(), m_entries.end(), number,
            [](const Entry& entry, std::uint64_t wanted) { return entry.number < wanted; });
        if (found == m_entries.end() || found->number != number) {
            return;
        }
        m_ackedAhead.insert(number);
    }
    m_headChanged = true;
}

long PublishSpool::Waiting() const {
    return static_cast<long>(m_entries.size() - m_ackedAhead.size());
}

long PublishSpool::TakeDropped() {
    const long dropped = m_dropped;
    if (dropped > 0) {
        m_dropped = 0;
        m_headChanged = true;
    }
    return dropped;
}

std::string PublishSpool::HeadBody() const {
    std::string body(1, kHeadRecord);
    Put(body, m_entries.empty() ? m_nextNumber : m_entries.front().number, 8);
    Put(body, static_cast<std::uint64_t>(m_dropped), 8);
    return body;
}

bool PublishSpool::Commit(std::string* error, bool settle) {
    // What is held waits for the disk; the head, which would say they were never there, too.
    if (!m_held.empty() && !WriteHeld(error)) {
        return false;
    }
    const std::int64_t dead = m_end - m_liveBytes;
    // Settling rewrites only a file with nothing waiting in it: a backlog is not copied at
    // every stop.
    const bool rewrite =
        m_rewriteDue || (m_end > kRewriteBytes && dead > m_liveBytes) ||
        (settle && m_liveBytes == 0 && dead > static_cast<std::int64_t>(kRecordHeader + kHeadBody));
    if (!m_headChanged && !rewrite) {
        return true;
    }
    if (rewrite ? Compact(error) : WriteRecord(HeadBody(), nullptr, error)) {
        m_headChanged = false;
        m_rewriteDue = m_rewriteDue && !rewrite;
        return true;
    }
    return false;
}

bool PublishSpool::Compact(std::string* error) {
    // The waiting messages (those acknowledged out of turn left out) after a head, in order;
    // the ones held in memory stay there.
    std::deque<Entry> kept;
    std::size_t keptHandedOut = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_ackedAhead.count(m_entries[i].number) == 0) {
            kept.push_back(m_entries[i]);
            keptHandedOut += i < m_handedOut ? 1 : 0;
        }
    }
    std::int64_t end = 0;
    const bool rewritten = m_file.Rewrite(
        [&](LogFile& fresh, std::string* failure) {
            std::string batch = Record(HeadBody());
            std::string body;
            for (Entry& entry : kept) {
                if (entry.offset < 0) {
                    continue;
                }
                body.resize(entry.size);
                if (!m_file.ReadAt(entry.offset, body.data(), body.size(), failure)) {
                    return false;
                }
                entry.offset = end + static_cast<std::int64_t>(batch.size() + kRecordHeader);
                batch += Record(body);
                if (batch.size() >= kScanChunk) {
                    if (!fresh.WriteAt(end, batch, failure)) {
                        return false;
                    }
                    end += static_cast<std::int64_t>(batch.size());
                    batch.clear();
                }
            }
            if (!fresh.WriteAt(end, batch, failure)) {
                return false;
            }
            end += static_cast<std::int64_t>(batch.size());
            return true;
        },
        error);
    if (!NoteDisk(rewritten, *error)) {
        return false;
    }
    for (const std::uint64_t number : m_ackedAhead) {
        m_held.erase(number);
    }
    m_entries = std::move(kept);
    m_ackedAhead.clear();
    m_handedOut = keptHandedOut;
    m_end = end;
    m_liveBytes = end - static_cast<std::int64_t>(kRecordHeader + kHeadBody);
    m_unsynced = false;  // the rewrite was synced
    return true;
}

bool PublishSpool::Sync(std::string* error) {
    if (!m_unsynced) {
        return true;
    }
    if (!m_file.Sync(error)) {
        return NoteDisk(false, *error);  // and tried again the next time
    }
    m_unsynced = false;
    return true;
}

std::vector<PublishSpool::Message> PublishSpool::ReadWaiting(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    SpoolState state;
    state.Scan(static_cast<std::int64_t>(bytes.size()),
               [&](std::int64_t offset, char* buffer, std::size_t size) {
                   std::copy_n(bytes.data() + offset, size, buffer);
                   return true;
               });
    std::vector<Message> waiting;
    for (const PublishSpool::Entry& entry : state.entries) {
        if (std::optional<Message> message =
                DecodeMessage(std::string_view(bytes).substr(entry.offset, entry.size))) {
            waiting.push_back(std::move(*message));
        }
    }
    return waiting;
}

}  // namespace vexlo
