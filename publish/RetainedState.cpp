/*
 * Encode and Decode translate between the table in memory and the bytes of its file. Open fills
 * m_entries through Decode and keeps a copy in m_opened. Set edits m_entries and raises m_changed,
 * but nothing reaches the disk until Save writes the whole table. Restore puts the copy back and
 * needs a Save after it in the same way. All versions come from one counter that Open, Set and
 * Restore advance and none of them resets.
 */
#include "RetainedState.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <string_view>

#include "FilePath.h"
#include "RecordBytes.h"

namespace vexlo {

namespace {

constexpr char kStateRecord = 'S';
constexpr std::size_t kRecordHeader = 8;     // length and CRC-32, 4 bytes each
constexpr std::size_t kStateHeader = 1 + 2;  // type, topic length
// The topic's length has two bytes in a record, so a longer topic could not be read back; Set
// refuses it.
constexpr std::size_t kMaxTopic = 0xFFFF;
// A file larger than every topic at its largest is not one of ours.
constexpr std::int64_t kMaxFile =
    static_cast<std::int64_t>(RetainedState::kMaxTopics * (kRecordHeader + kStateHeader +
                                                           kMaxTopic + RetainedState::kMaxPayload));

using record::Crc;
using record::Get;
using record::Put;

// The payload's length is not stored: it is what the body has left after the topic. Topic "a/b"
// with payload "on" makes a body of 1 + 2 + 3 + 2 = 8 bytes and a record of 16.
std::string Encode(const std::vector<RetainedState::Entry>& entries) {
    std::string out;
    for (const RetainedState::Entry& entry : entries) {
        std::string body(1, kStateRecord);
        Put(body, entry.topic.size(), 2);
        body += entry.topic;
        body += entry.payload;
        Put(out, body.size(), 4);
        Put(out, Crc(body), 4);
        out += body;
    }
    return out;
}

// The entries of a file's bytes; a record that does not check is passed over (counted in
// *damaged) and the reading resumes after it where its length frames it, else ends. A topic
// that comes twice keeps its later payload.
std::vector<RetainedState::Entry> Decode(std::string_view bytes, int* damaged) {
    std::vector<RetainedState::Entry> entries;
    std::size_t at = 0;
    while (at + kRecordHeader <= bytes.size()) {
        const std::size_t length = Get(bytes.data() + at, 4);
        const auto crc = static_cast<std::uint32_t>(Get(bytes.data() + at + 4, 4));
        // The loop's condition keeps the subtraction from wrapping below zero. The lower bound
        // makes sure that the type and the topic length, read below, lie inside the body.
        if (length < kStateHeader || length > bytes.size() - at - kRecordHeader) {
            ++*damaged;  // unframed: nothing after it can be trusted to start a record
            break;
        }
        const std::string_view body = bytes.substr(at + kRecordHeader, length);
        // Moved on before the body is checked, so that the continue below goes to the next record
        // and not to this one again.
        at += kRecordHeader + length;
        const std::size_t topicSize = Get(body.data() + 1, 2);
        // The order matters: the topic must be known to fit the body before its size is subtracted
        // to get the payload's.
        if (body[0] != kStateRecord || Crc(body) != crc || topicSize == 0 ||
            kStateHeader + topicSize > body.size() ||
            body.size() - kStateHeader - topicSize > RetainedState::kMaxPayload ||
            entries.size() >= RetainedState::kMaxTopics) {
            ++*damaged;
            continue;
        }
        RetainedState::Entry entry;
        entry.topic = std::string(body.substr(kStateHeader, topicSize));
        entry.payload = std::string(body.substr(kStateHeader + topicSize));
        const auto same = std::find_if(entries.begin(), entries.end(),
                                       [&](const auto& e) { return e.topic == entry.topic; });
        if (same != entries.end()) {
            same->payload = std::move(entry.payload);
        } else {
            entries.push_back(std::move(entry));
        }
    }
    // Fewer than 8 bytes are left over here. After the break above at least 8 remain, so an
    // unframed record is not counted twice.
    if (at < bytes.size() && at + kRecordHeader > bytes.size()) {
        ++*damaged;  // a few bytes that frame nothing
    }
    return entries;
}

}  // namespace

std::string RetainedState::FileName(const std::string& folder, const std::string& name) {
    return JoinPath(folder, name + ".state");
}

bool RetainedState::Open(const std::string& folder, const std::string& name, std::string* error) {
    m_entries.clear();
    m_damaged = 0;
    m_changed = false;
    if (!m_file.Open(FileName(folder, name), error)) {
        return false;
    }
    const std::int64_t size = m_file.Size();
    // Checked before the buffer is made, so that a huge file is refused and not read into memory.
    if (size < 0 || size > kMaxFile) {
        *error =
            m_file.Path() + (size < 0 ? ": its size cannot be told" : ": too large to be ours");
        return false;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !m_file.ReadAt(0, bytes.data(), bytes.size(), error)) {
        return false;
    }
    m_entries = Decode(bytes, &m_damaged);
    // Decode leaves each version at 0; here each entry gets one of its own, before the copy for
    // Restore is taken.
    for (Entry& entry : m_entries) {
        entry.version = m_nextVersion++;
    }
    m_opened = m_entries;
    // A damaged file is written again without its damage.
    m_changed = m_damaged > 0;
    return true;
}

RetainedState::Entry* RetainedState::FindMutable(const std::string& topic) {
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const Entry& entry) { return entry.topic == topic; });
    return found == m_entries.end() ? nullptr : &*found;
}

const RetainedState::Entry* RetainedState::Find(const std::string& topic) const {
    // Casting const away is sound, for FindMutable only searches and the result is const again.
    // The pointer goes into m_entries, so a Set that adds a topic may invalidate it.
    return const_cast<RetainedState*>(this)->FindMutable(topic);
}

bool RetainedState::Set(const std::string& topic, const std::string& payload, std::string* error) {
    if (topic.empty() || topic.size() > kMaxTopic || payload.size() > kMaxPayload) {
        *error = "the state on " + topic + " is too long to be kept";
        return false;
    }
    Entry* entry = FindMutable(topic);
    if (entry == nullptr) {
        if (m_entries.size() >= kMaxTopics) {
            *error = "the state on " + topic + " is one topic more than the " +
                     std::to_string(kMaxTopics) + " kept";
            return false;
        }
        // Version 0 is a placeholder: a new topic skips the comparison of payloads and gets its
        // version below, even when its payload is empty.
        m_entries.push_back({topic, payload, 0});
        entry = &m_entries.back();
    } else if (entry->payload == payload) {
        return true;  // nothing new: the version stays, so a send of it under way counts
    }
    entry->payload = payload;
    entry->version = m_nextVersion++;
    m_changed = true;
    return true;
}

bool RetainedState::Save(std::string* error) {
    if (!m_changed) {
        return true;
    }
    const std::string bytes = Encode(m_entries);
    const bool written = m_file.Rewrite(
        [&](LogFile& fresh, std::string* failure) { return fresh.WriteAt(0, bytes, failure); },
        error);
    // A failed write leaves the table marked as changed, so the next Save tries again.
    m_changed = !written;
    return written;
}

void RetainedState::Restore() {
    m_entries = m_opened;
    // The old payloads get new versions, so that a send from before the Restore does not pass for
    // one of the restored state. Topics first set since Open are gone from the table.
    for (Entry& entry : m_entries) {
        entry.version = m_nextVersion++;
    }
    m_changed = true;
}

// A file that cannot be opened reads as empty and gives no entries.
std::vector<RetainedState::Entry> RetainedState::Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    int damaged = 0;
    return Decode(bytes, &damaged);
}

}  // namespace vexlo
