#include "PublishSpool.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string_view>

namespace vexlo {

namespace {

constexpr char kMessageRecord = 'M';
constexpr char kHeadRecord = 'H';
constexpr std::size_t kRecordHeader = 8;                 // length and CRC-32, 4 bytes each
constexpr std::uint32_t kMaxBody = 1024 * 1024;          // far above any message publish makes
constexpr std::size_t kScanChunk = 4 * kMaxBody;         // read at a time when a spool is taken up
constexpr std::size_t kMessageHeader = 1 + 8 + 1 + 2;    // type, number, retained, topic length
constexpr std::int64_t kRestartBytes = 256 * 1024;       // an acknowledged file longer starts again
constexpr std::int64_t kCompactBytes = 4 * 1024 * 1024;  // rewritten when mostly acknowledged
// No run reaches a number this high (ten messages a second for 29 billion years); a record that
// says so is damaged, and the numbers after it could not rise.
constexpr std::uint64_t kNumberBound = std::uint64_t{1} << 62;

// Little-endian on every machine, so that a spool means the same wherever it is read.
void Put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::uint64_t Get(const char* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(in[i]);
    }
    return value;
}

std::uint32_t Crc(std::string_view body) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
}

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
// Takes one whole record's body (which starts at offset); false ends the scan there.
using RecordFn = std::function<bool(std::int64_t offset, std::string_view body)>;

// Goes through the records from the start of a file of the size; returns where the last whole
// one (with a right CRC, taken by onRecord) ends.
std::int64_t ScanRecords(std::int64_t size, const ReadFn& read, const RecordFn& onRecord) {
    std::string chunk;
    std::int64_t chunkStart = 0;
    // A pointer to n bytes at an offset, reading the chunk that starts there when needed.
    const auto bytesAt = [&](std::int64_t from, std::size_t n) -> const char* {
        if (from < chunkStart || from + static_cast<std::int64_t>(n) >
                                     chunkStart + static_cast<std::int64_t>(chunk.size())) {
            if (from + static_cast<std::int64_t>(n) > size) {
                return nullptr;
            }
            chunk.resize(static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(kScanChunk), size - from)));
            chunkStart = from;
            if (!read(from, chunk.data(), chunk.size())) {
                chunk.clear();
                return nullptr;
            }
        }
        return chunk.data() + (from - chunkStart);
    };
    std::int64_t at = 0;
    for (;;) {
        const char* header = bytesAt(at, kRecordHeader);
        if (header == nullptr) {
            break;
        }
        const auto length = static_cast<std::uint32_t>(Get(header, 4));
        const auto crc = static_cast<std::uint32_t>(Get(header + 4, 4));
        if (length == 0 || length > kMaxBody) {
            break;
        }
        const char* body = bytesAt(at + static_cast<std::int64_t>(kRecordHeader), length);
        if (body == nullptr || Crc({body, length}) != crc ||
            !onRecord(at + static_cast<std::int64_t>(kRecordHeader), {body, length})) {
            break;
        }
        at += static_cast<std::int64_t>(kRecordHeader + length);
    }
    return at;
}

}  // namespace

// What the records say so far, as a run takes them up.
struct SpoolState {
    std::deque<PublishSpool::Entry> entries;
    std::uint64_t nextNumber = 1;
    long dropped = 0;

    // False for a record that cannot follow the ones before (the file is damaged from there).
    bool Apply(std::int64_t offset, std::string_view body) {
        if (body[0] == kMessageRecord) {
            if (body.size() < kMessageHeader) {
                return false;
            }
            const std::uint64_t number = Get(body.data() + 1, 8);
            if (number < nextNumber || number >= kNumberBound ||
                body.size() < kMessageHeader + Get(body.data() + 10, 2)) {
                return false;
            }
            entries.push_back({number, offset, static_cast<std::uint32_t>(body.size())});
            nextNumber = number + 1;
            return true;
        }
        if (body[0] == kHeadRecord && body.size() == 17) {
            const std::uint64_t first = Get(body.data() + 1, 8);
            if (first >= kNumberBound) {
                return false;
            }
            while (!entries.empty() && entries.front().number < first) {
                entries.pop_front();
            }
            nextNumber = std::max(nextNumber, first);
            dropped = static_cast<long>(Get(body.data() + 9, 8));
            return true;
        }
        return false;
    }
};

std::string PublishSpool::FileName(const std::string& folder, const std::string& name) {
    return folder + "/" + name + ".spool";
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
    m_end = ScanRecords(
        size,
        [&](std::int64_t offset, char* buffer, std::size_t bytes) {
            return m_file.ReadAt(offset, buffer, bytes, &readError);
        },
        [&](std::int64_t offset, std::string_view body) { return state.Apply(offset, body); });
    if (!readError.empty() && m_end < size) {
        *error = readError;
        return false;
    }
    // A record torn by a power cut (or damaged since) ends the spool: what follows is cut off,
    // so that new records follow whole ones.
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
    TrimToLimit();  // a limit lowered since the last run lets the oldest go now
    return Commit(error);
}

bool PublishSpool::WriteRecord(const std::string& body, Entry* entry, std::string* error) {
    const std::string record = Record(body);
    if (!m_file.WriteAt(m_end, record, error)) {
        return false;
    }
    if (entry != nullptr) {
        entry->offset = m_end + static_cast<std::int64_t>(kRecordHeader);
        entry->size = static_cast<std::uint32_t>(body.size());
    }
    m_end += static_cast<std::int64_t>(record.size());
    m_unsynced = true;
    return true;
}

bool PublishSpool::Append(const std::string& topic, const std::string& payload, bool retained,
                          std::string* error) {
    if (topic.size() > 0xFFFF || kMessageHeader + topic.size() + payload.size() > kMaxBody) {
        *error = "a message on " + topic + " is too long for the spool";
        return false;
    }
    std::string body;
    body.reserve(kMessageHeader + topic.size() + payload.size());
    body += kMessageRecord;
    Put(body, m_nextNumber, 8);
    body += static_cast<char>(retained ? 1 : 0);
    Put(body, topic.size(), 2);
    body += topic;
    body += payload;
    Entry entry{m_nextNumber, 0, 0};
    // Written before anything old goes: a message that cannot be kept takes nothing with it.
    if (!WriteRecord(body, &entry, error)) {
        return false;
    }
    m_entries.push_back(entry);
    m_liveBytes += static_cast<std::int64_t>(kRecordHeader + entry.size);
    ++m_nextNumber;
    TrimToLimit();
    return true;
}

void PublishSpool::TrimToLimit() {
    // A message handed out is on its way to the broker; it goes only by its acknowledgement,
    // or for a newer one once a lost connection has taken it back. Till then the spool may
    // hold up to a window of messages more than the limit.
    while (Waiting() > m_limit && m_handedOut == 0) {
        PopFront();
        ++m_dropped;
        m_headChanged = true;
    }
}

void PublishSpool::PopFront() {
    do {
        m_liveBytes -= static_cast<std::int64_t>(kRecordHeader + m_entries.front().size);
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
    std::string body(entry.size, '\0');
    if (!m_file.ReadAt(entry.offset, body.data(), body.size(), error)) {
        return std::nullopt;
    }
    std::optional<Message> message = DecodeMessage(body);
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

bool PublishSpool::Commit(std::string* error) {
    if (!m_headChanged) {
        return true;
    }
    m_headChanged = false;
    if (m_entries.empty() && m_end > kRestartBytes) {
        // Everything acknowledged: the file starts again with the head alone.
        if (!m_file.Truncate(0, error)) {
            return false;
        }
        m_end = 0;
        m_liveBytes = 0;
        return WriteRecord(HeadBody(), nullptr, error);
    }
    if (m_end > kCompactBytes && m_end - m_liveBytes > m_liveBytes) {
        return Compact(error);
    }
    return WriteRecord(HeadBody(), nullptr, error);
}

bool PublishSpool::Compact(std::string* error) {
    // The waiting messages (those acknowledged out of turn left out) after a head, in order.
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
    if (!rewritten) {
        return false;
    }
    m_entries = std::move(kept);
    m_ackedAhead.clear();
    m_handedOut = keptHandedOut;
    m_end = end;
    m_liveBytes = end;
    m_unsynced = false;  // the rewrite was synced
    return true;
}

bool PublishSpool::Sync(std::string* error) {
    if (!m_unsynced) {
        return true;
    }
    m_unsynced = false;
    return m_file.Sync(error);
}

std::vector<PublishSpool::Message> PublishSpool::ReadWaiting(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    SpoolState state;
    ScanRecords(
        static_cast<std::int64_t>(bytes.size()),
        [&](std::int64_t offset, char* buffer, std::size_t size) {
            std::copy_n(bytes.data() + offset, size, buffer);
            return true;
        },
        [&](std::int64_t offset, std::string_view body) { return state.Apply(offset, body); });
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
