// The spool of publish on its own: what a new run takes up after acknowledgements, drops,
// restarts of the file and rewrites, a file that stays small while everything is acknowledged,
// what it makes of a record torn by a power cut and of one damaged in the middle, handing
// messages out again after a lost connection and across a rewrite, a full disk (through the
// log file's seam), the syncs, and one process to a spool. Beside it: the spool's name for a
// topic, a spool of earlier versions taken up, and the retained state's file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>

#include <zlib.h>

#include "PublishSpool.h"
#include "RetainedState.h"
#ifdef _WIN32
#include "WideText.h"
#endif

namespace vexlo {
namespace {

// The system's words for a full disk.
#ifdef _WIN32
const std::string kDiskFullText = win32::SystemMessage(112);  // ERROR_DISK_FULL
#else
const std::string kDiskFullText = "No space left on device";
#endif

class PublishSpoolTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(m_dir); }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Path() const { return PublishSpool::FileName(m_dir, "car1"); }

    void Open(PublishSpool& spool, long limit = 1000) {
        std::string error;
        ASSERT_TRUE(spool.Open(m_dir, "car1", limit, &error)) << error;
    }

    // Messages whose payloads are their own counts, "1", "2", ...
    static void Append(PublishSpool& spool, int from, int to, std::size_t padding = 0) {
        for (int i = from; i <= to; ++i) {
            std::string error;
            ASSERT_EQ(
                spool.Append("fleet/car1/readings", std::to_string(i) + std::string(padding, ' '),
                             false, false, &error),
                PublishSpool::Kept::OnDisk)
                << error;
        }
    }

    static void Commit(PublishSpool& spool) {
        std::string error;
        ASSERT_TRUE(spool.Commit(&error)) << error;
        ASSERT_TRUE(spool.Sync(&error)) << error;
    }

    // The payloads a new run would take up, as numbers.
    std::vector<int> Waiting() const {
        std::vector<int> payloads;
        for (const PublishSpool::Message& message : PublishSpool::ReadWaiting(Path())) {
            payloads.push_back(std::stoi(message.payload));
        }
        return payloads;
    }

    static std::vector<int> Range(int from, int to) {
        std::vector<int> range;
        for (int i = from; i <= to; ++i) {
            range.push_back(i);
        }
        return range;
    }

    std::string Bytes() const {
        std::ifstream in(Path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void SetBytes(const std::string& bytes) const {
        std::ofstream(Path(), std::ios::binary | std::ios::trunc) << bytes;
    }

    std::int64_t FileSize() const {
        return static_cast<std::int64_t>(std::filesystem::file_size(Path()));
    }

    // The body length a record's header says, for the record that begins at `at`.
    static std::uint32_t BodyLength(const std::string& bytes, std::size_t at) {
        std::uint32_t length = 0;
        for (int i = 3; i >= 0; --i) {
            length = (length << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        return length;
    }

    // Writes an 8-byte little-endian field at `at`, as the spool stores its numbers and counts.
    static void PutField(std::string& bytes, std::size_t at, std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }

    // Makes the CRC of the record that begins at `at` again, after a change to its body.
    static void RemakeCrc(std::string& bytes, std::size_t at) {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 8), BodyLength(bytes, at)));
        for (int i = 0; i < 4; ++i) {
            bytes[at + 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
        }
    }

    // A new file of messages 0 to 19 (30 bytes each), 0 acknowledged and the head written after
    // 5: its 21 records, the head the seventh.
    std::string MessagesAroundAHead() {
        std::filesystem::remove(Path());
        {
            PublishSpool spool;
            Open(spool);
            Append(spool, 0, 5, 30);
            spool.Acknowledge(1);  // the number of 0
            Commit(spool);
            Append(spool, 6, 19, 30);
        }
        return Bytes();
    }

    // Where each record of the file begins (its length field).
    static std::vector<std::size_t> RecordStarts(const std::string& bytes) {
        std::vector<std::size_t> starts;
        for (std::size_t at = 0; at + 8 <= bytes.size();) {
            starts.push_back(at);
            at += 8 + BodyLength(bytes, at);
        }
        return starts;
    }

    const std::string m_dir = testing::TempDir() + "vexlo-spool-" + std::to_string(getpid());
};

// What a head record alone takes: the file of a spool with nothing waiting, after a clean end.
constexpr std::int64_t kHeadAlone = 8 + 17;

TEST_F(PublishSpoolTest, TheFileStaysSmallWhileEverythingIsAcknowledged) {
    // 3,600 samples of a real size, each acknowledged (and committed, as Service does) in the
    // pattern of the row; the file's largest size on the way is what a vehicle's disk sees.
    const std::string sample(110, 'x');
    const struct {
        const char* name;
        int lag;          // messages waiting when one is acknowledged
        int reopenEvery;  // a new run this often (0: never)
    } cases[] = {
        {"each acknowledged before the next", 0, 0},
        {"one always waiting (the file is never empty)", 1, 0},
        {"ten waiting", 10, 0},
        {"a restart every 100 messages", 1, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path());
        auto spool = std::make_unique<PublishSpool>();
        Open(*spool);
        std::int64_t largest = 0;
        std::string error;
        for (int i = 1; i <= 3600; ++i) {
            ASSERT_EQ(spool->Append("fleet/car1/readings", sample, false, false, &error),
                      PublishSpool::Kept::OnDisk);
            const std::optional<PublishSpool::Message> next = spool->Peek(&error);
            ASSERT_TRUE(next.has_value()) << error;
            spool->Advance();
            if (spool->Waiting() > c.lag) {
                spool->Acknowledge(next->number - static_cast<std::uint64_t>(c.lag));
            }
            ASSERT_TRUE(spool->Commit(&error)) << error;
            largest = std::max(largest, FileSize());
            if (c.reopenEvery > 0 && i % c.reopenEvery == 0) {
                spool = std::make_unique<PublishSpool>();
                Open(*spool);
                for (long k = 0; k < spool->Waiting(); ++k) {
                    spool->Advance();
                }
            }
        }
        EXPECT_LT(largest, 64 * 1024);
        EXPECT_EQ(spool->Waiting(), c.lag);
        // A clean end with everything acknowledged leaves the head alone.
        for (int i = 3600 - c.lag + 1; i <= 3600; ++i) {
            spool->Acknowledge(static_cast<std::uint64_t>(i));
        }
        ASSERT_TRUE(spool->Commit(&error, true)) << error;
        EXPECT_EQ(FileSize(), kHeadAlone);
        EXPECT_TRUE(Waiting().empty());
    }
}

TEST_F(PublishSpoolTest, ANewRunTakesUpWhatWasNotAcknowledged) {
    const struct {
        const char* name;
        long limit;
        std::function<void(PublishSpool&)> run;
        std::vector<int> waiting;
        long dropped;
    } cases[] = {
        {"acknowledged in turn, they go", 1000,
         [](PublishSpool& s) {
             Append(s, 1, 5);
             s.Acknowledge(1);
             s.Acknowledge(2);
         },
         Range(3, 5), 0},
        {"acknowledged out of turn, they wait for the ones before them", 1000,
         [](PublishSpool& s) {
             Append(s, 1, 5);
             s.Acknowledge(2);
             s.Acknowledge(4);
         },
         Range(1, 5), 0},
        {"the one before acknowledged, the ones after it go along", 1000,
         [](PublishSpool& s) {
             Append(s, 1, 5);
             s.Acknowledge(2);
             s.Acknowledge(4);
             s.Acknowledge(1);
         },
         Range(3, 5), 0},
        {"acknowledgements of what is gone change nothing", 1000,
         [](PublishSpool& s) {
             Append(s, 1, 3);
             s.Acknowledge(1);
             s.Acknowledge(1);
             s.Acknowledge(99);
         },
         Range(2, 3), 0},
        {"past the limit the oldest go, and the count lasts", 3,
         [](PublishSpool& s) { Append(s, 1, 5); }, Range(3, 5), 2},
        {"a count taken is gone", 3,
         [](PublishSpool& s) {
             Append(s, 1, 5);
             EXPECT_EQ(s.TakeDropped(), 2);
         },
         Range(3, 5), 0},
        {"an acknowledged file starts again", 1000000,
         [](PublishSpool& s) {
             Append(s, 1, 2000, 200);
             for (int i = 1; i <= 2000; ++i) {
                 s.Acknowledge(i);
             }
             Commit(s);
             Append(s, 2001, 2002);
         },
         Range(2001, 2002), 0},
        {"a mostly acknowledged file is rewritten with what waits", 1000000,
         [](PublishSpool& s) {
             Append(s, 1, 30000, 200);
             for (int i = 1; i <= 20000; ++i) {
                 s.Acknowledge(i);
             }
             s.Acknowledge(25000);  // out of turn: left out of the rewrite, not resent
             Commit(s);
             Append(s, 30001, 30002);
         },
         [] {
             std::vector<int> waiting = Range(20001, 30002);
             waiting.erase(waiting.begin() + 4999);
             return waiting;
         }(),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path());
        std::int64_t bytesBefore = 0;
        {
            PublishSpool spool;
            Open(spool, c.limit);
            c.run(spool);
            Commit(spool);
            bytesBefore = static_cast<std::int64_t>(std::filesystem::file_size(Path()));
        }
        EXPECT_EQ(Waiting(), c.waiting);
        PublishSpool again;
        Open(again, c.limit);
        EXPECT_EQ(again.Waiting(), static_cast<long>(c.waiting.size()));
        EXPECT_EQ(again.Dropped(), c.dropped);
        // The file holds little more than what waits: acknowledged records do not pile up.
        EXPECT_LT(bytesBefore, static_cast<std::int64_t>(c.waiting.size()) * 250 + 40000);
        // Numbers go on rising across runs.
        std::string error;
        std::optional<PublishSpool::Message> first = again.Peek(&error);
        ASSERT_TRUE(first.has_value()) << error;
        Append(again, 1, 1);
        EXPECT_GT(PublishSpool::ReadWaiting(Path()).back().number, first->number);
    }
}

TEST_F(PublishSpoolTest, ARecordTornByAPowerCutEndsTheSpool) {
    const struct {
        const char* name;
        std::function<void(std::string&)> damage;  // of the file's bytes
    } cases[] = {
        {"cut in the middle of the last record", [](std::string& b) { b.resize(b.size() - 3); }},
        {"cut in the last record's length", [](std::string& b) { b.resize(b.size() - 26); }},
        {"a byte of the last record changed", [](std::string& b) { b[b.size() - 2] ^= 0x20; }},
        {"zeros after the last record (space given, never written)",
         [](std::string& b) { b.append(4096, '\0'); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path());
        {
            PublishSpool spool;
            Open(spool);
            Append(spool, 1, 2);
            Commit(spool);
            Append(spool, 3, 3);
        }
        std::string bytes;
        {
            std::ifstream in(Path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        const bool lastIsWhole = c.name[0] == 'z';
        c.damage(bytes);
        std::ofstream(Path(), std::ios::binary | std::ios::trunc) << bytes;

        PublishSpool spool;
        Open(spool);
        const std::vector<int> kept = lastIsWhole ? Range(1, 3) : Range(1, 2);
        EXPECT_EQ(Waiting(), kept);
        // What comes next follows the whole records.
        Append(spool, 4, 4);
        std::vector<int> expected = kept;
        expected.push_back(4);
        EXPECT_EQ(Waiting(), expected);
    }
}

TEST_F(PublishSpoolTest, ADamagedRecordInTheMiddleCostsItselfOnly) {
    // Messages 0 to 19 (payloads), 0 acknowledged by a head between 5 and 6; the records are
    // M0..M5 (0 to 5), the head (6), M6..M19 (7 to 20). The damage is told once, and the rest
    // taken up in order.
    const struct {
        const char* name;
        std::function<void(std::string&, const std::vector<std::size_t>&)> damage;
        std::vector<int> lost;  // payloads
        int firstKept;
    } cases[] = {
        {"a byte of a payload changed (its length still frames it)",
         [](std::string& b, const std::vector<std::size_t>& r) { b[r[12] - 2] ^= 0x01; },
         {10},
         1},
        {"a record's length changed (the next record is searched for)",
         [](std::string& b, const std::vector<std::size_t>& r) { b[r[11] + 1] ^= 0x10; },
         {10},
         1},
        {"bytes zeroed across two records",
         [](std::string& b, const std::vector<std::size_t>& r) {
             std::fill(b.begin() + static_cast<long>(r[13] + 20),
                       b.begin() + static_cast<long>(r[14] + 20), '\0');
         },
         {12, 13},
         1},
        {"the head damaged (nothing is lost; 0 goes again)",
         [](std::string& b, const std::vector<std::size_t>& r) { b[r[6] + 9] ^= 0x01; },
         {},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = MessagesAroundAHead();
        const std::vector<std::size_t> records = RecordStarts(bytes);
        ASSERT_EQ(records.size(), 21u);
        c.damage(bytes, records);
        SetBytes(bytes);

        std::vector<int> kept;
        for (int i = c.firstKept; i <= 19; ++i) {
            if (std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end()) {
                kept.push_back(i);
            }
        }
        const long lost = static_cast<long>(c.lost.size());
        {
            PublishSpool spool;
            Open(spool);
            EXPECT_EQ(spool.Waiting(), static_cast<long>(kept.size()));
            EXPECT_EQ(spool.LostToDamage(), lost);
            EXPECT_GT(spool.BytesPassedOver(), 0);
            EXPECT_EQ(spool.Dropped(), lost);
            EXPECT_EQ(Waiting(), kept);
            Append(spool, 20, 20);
        }
        kept.push_back(20);
        // Told once: the file was rewritten without the damage.
        PublishSpool again;
        Open(again);
        EXPECT_EQ(again.LostToDamage(), 0);
        EXPECT_EQ(again.BytesPassedOver(), 0);
        EXPECT_EQ(again.Dropped(), lost);
        EXPECT_EQ(Waiting(), kept);
    }
}

// Damage to records that a later head acknowledged costs nothing: those messages had reached
// the broker. Only the bytes passed over are told.
TEST_F(PublishSpoolTest, DamageToAcknowledgedRecordsLosesNothing) {
    std::filesystem::remove(Path());
    {
        PublishSpool spool;
        Open(spool);
        Append(spool, 0, 5, 30);
        for (std::uint64_t number = 1; number <= 4; ++number) {
            spool.Acknowledge(number);  // payloads 0 to 3
        }
        Commit(spool);
        Append(spool, 6, 19, 30);
    }
    const struct {
        const char* name;
        std::size_t first;  // records damaged, [first, last]
        std::size_t last;
    } cases[] = {
        {"one acknowledged record", 2, 2},
        {"every acknowledged record", 0, 3},
    };
    const std::string clean = Bytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = clean;
        const std::vector<std::size_t> records = RecordStarts(bytes);
        ASSERT_EQ(records.size(), 21u);
        ASSERT_EQ(bytes[records[6] + 8], 'H');
        for (std::size_t r = c.first; r <= c.last; ++r) {
            bytes[records[r] + 20] ^= 0x01;
        }
        SetBytes(bytes);
        PublishSpool spool;
        Open(spool);
        EXPECT_GT(spool.BytesPassedOver(), 0);
        EXPECT_EQ(spool.LostToDamage(), 0);
        EXPECT_EQ(spool.Dropped(), 0);
        EXPECT_EQ(Waiting(), Range(4, 19));
    }
}

// A head that says a dropped count near the top of what a count holds (a damaged or foreign
// file), then damage that takes messages: the count stops at the largest, never wraps.
TEST_F(PublishSpoolTest, ADroppedCountNearTheTopStopsThere) {
    std::string bytes = MessagesAroundAHead();
    const std::vector<std::size_t> records = RecordStarts(bytes);
    ASSERT_EQ(records.size(), 21u);
    const std::size_t head = records[6];
    ASSERT_EQ(bytes[head + 8], 'H');
    PutField(bytes, head + 17, std::numeric_limits<std::int64_t>::max());
    RemakeCrc(bytes, head);
    // Messages 12 and 13 taken by damage after the head.
    std::fill(bytes.begin() + static_cast<long>(records[13] + 20),
              bytes.begin() + static_cast<long>(records[14] + 20), '\0');
    SetBytes(bytes);

    PublishSpool spool;
    Open(spool);
    EXPECT_EQ(spool.LostToDamage(), 2);
    EXPECT_EQ(spool.Dropped(), std::numeric_limits<long>::max());
    Append(spool, 20, 20);
    EXPECT_EQ(spool.Dropped(), std::numeric_limits<long>::max());
}

// A number that jumps near the top of the range is damage, but numbers that follow on one by
// one go on past it: a run that took up a spool whose last message is just below it writes its
// next messages above it and reads them back.
TEST_F(PublishSpoolTest, NumbersFollowOnPastTheBoundOfDamage) {
    {
        PublishSpool spool;
        Open(spool);
        Append(spool, 1, 1);
    }
    // The one message renumbered just below 2^62, with its CRC made again.
    std::string bytes = Bytes();
    const std::size_t start = RecordStarts(bytes).back();
    constexpr std::uint64_t kBelow = (std::uint64_t{1} << 62) - 1;
    PutField(bytes, start + 9, kBelow);
    RemakeCrc(bytes, start);
    SetBytes(bytes);

    {
        PublishSpool spool;
        Open(spool);
        Append(spool, 2, 3);
        Commit(spool);
    }
    std::vector<std::uint64_t> numbers;
    for (const PublishSpool::Message& message : PublishSpool::ReadWaiting(Path())) {
        numbers.push_back(message.number);
    }
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{kBelow, kBelow + 1, kBelow + 2}));
    EXPECT_EQ(Waiting(), Range(1, 3));
}

TEST_F(PublishSpoolTest, ARewriteWhileConnectedKeepsTheTurn) {
    // 300 messages, 1 to 250 handed out to the library, 1 to 200 and 230 acknowledged: the
    // rewrite that follows keeps 201 to 300 but 230, and the next one handed out is 251.
    PublishSpool spool;
    Open(spool);
    Append(spool, 1, 300, 200);
    for (int i = 1; i <= 250; ++i) {
        spool.Advance();
    }
    for (int i = 1; i <= 200; ++i) {
        spool.Acknowledge(static_cast<std::uint64_t>(i));
    }
    spool.Acknowledge(230);
    const std::int64_t before = FileSize();
    Commit(spool);
    ASSERT_LT(FileSize(), before);  // rewritten
    std::string error;
    std::optional<PublishSpool::Message> next = spool.Peek(&error);
    ASSERT_TRUE(next.has_value()) << error;
    EXPECT_EQ(std::stoi(next->payload), 251);
    EXPECT_EQ(spool.Waiting(), 99);
    // A lost connection hands out all that waits again, from the oldest, 230 left out.
    spool.Rewind();
    std::vector<int> order;
    while ((next = spool.Peek(&error))) {
        order.push_back(std::stoi(next->payload));
        spool.Advance();
    }
    std::vector<int> expected = Range(201, 300);
    expected.erase(expected.begin() + 29);
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(error.empty()) << error;
}

// The log file's seam: what reaches the disk, and a disk that is full.
class PublishSpoolDiskTest : public PublishSpoolTest {
protected:
    void SetUp() override {
        PublishSpoolTest::SetUp();
        LogFile::SetTestSeam(&m_seam);
    }
    void TearDown() override {
        LogFile::SetTestSeam(nullptr);
        PublishSpoolTest::TearDown();
    }

    LogFile::TestSeam m_seam;
};

TEST_F(PublishSpoolDiskTest, ASyncFlushesOnlyWhatIsNew) {
    PublishSpool spool;
    Open(spool);
    std::string error;
    const struct {
        const char* name;
        std::function<void()> step;
        long syncs;  // flushes to disk that the following Sync makes
    } steps[] = {
        {"nothing written yet", [] {}, 0},
        {"an append", [&] { Append(spool, 1, 1); }, 1},
        {"nothing new", [] {}, 0},
        {"two appends", [&] { Append(spool, 2, 3); }, 1},
        {"an acknowledgement committed",
         [&] {
             spool.Acknowledge(1);
             ASSERT_TRUE(spool.Commit(&error)) << error;
         },
         1},
        {"a commit with nothing acknowledged", [&] { ASSERT_TRUE(spool.Commit(&error)); }, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.step();
        const long before = m_seam.syncs;
        ASSERT_TRUE(spool.Sync(&error)) << error;
        EXPECT_EQ(m_seam.syncs - before, step.syncs);
    }
}

TEST_F(PublishSpoolDiskTest, AFullDiskHoldsMessagesForTheBrokerAndCountsTheRest) {
    PublishSpool spool;
    Open(spool);
    Append(spool, 1, 2);
    std::string error;
    m_seam.diskFull = true;
    const auto append = [&](int i, bool brokerThere) {
        return spool.Append("fleet/car1/readings", std::to_string(i), false, brokerThere, &error);
    };
    EXPECT_EQ(append(3, true), PublishSpool::Kept::InMemory);
    EXPECT_TRUE(spool.DiskFailing());
    EXPECT_NE(spool.DiskError().find(kDiskFullText), std::string::npos) << spool.DiskError();
    EXPECT_EQ(append(4, false), PublishSpool::Kept::Dropped);
    EXPECT_EQ(append(5, true), PublishSpool::Kept::InMemory);
    EXPECT_EQ(spool.Dropped(), 1);
    EXPECT_EQ(spool.Held(), 2);
    EXPECT_FALSE(spool.Commit(&error));  // the head waits with what is held
    // Handed out in turn, held ones after those on disk.
    std::vector<int> order;
    for (std::optional<PublishSpool::Message> next; (next = spool.Peek(&error));) {
        order.push_back(std::stoi(next->payload));
        spool.Advance();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 5}));
    spool.Acknowledge(1);
    EXPECT_EQ(Waiting(), Range(1, 2));  // on disk: nothing changed

    // Space again: the held ones are written in their turn, and the head after them.
    m_seam.diskFull = false;
    Commit(spool);
    EXPECT_FALSE(spool.DiskFailing());
    EXPECT_EQ(spool.Held(), 0);
    EXPECT_EQ(Waiting(), (std::vector<int>{2, 3, 5}));
    Append(spool, 6, 6);
    EXPECT_EQ(Waiting(), (std::vector<int>{2, 3, 5, 6}));
    PublishSpool::Message last = PublishSpool::ReadWaiting(Path()).back();
    EXPECT_GT(last.number, PublishSpool::ReadWaiting(Path())[2].number);
}

// With the disk full and the broker there, messages are held in memory up to the bound: the
// last one it holds is kept, the first one past it dropped and counted.
TEST_F(PublishSpoolDiskTest, MemoryHoldsUpToItsBound) {
    PublishSpool spool;
    Open(spool, PublishSpool::kMaxHeld * 2);
    m_seam.diskFull = true;
    std::string error;
    for (long i = 1; i < PublishSpool::kMaxHeld; ++i) {
        ASSERT_EQ(spool.Append("fleet/car1/readings", std::to_string(i), false, true, &error),
                  PublishSpool::Kept::InMemory);
    }
    const struct {
        const char* name;
        long payload;
        PublishSpool::Kept kept;
        long held;
        long dropped;
    } steps[] = {
        {"at the bound: held", PublishSpool::kMaxHeld, PublishSpool::Kept::InMemory,
         PublishSpool::kMaxHeld, 0},
        {"one past it: dropped", PublishSpool::kMaxHeld + 1, PublishSpool::Kept::Dropped,
         PublishSpool::kMaxHeld, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(
            spool.Append("fleet/car1/readings", std::to_string(step.payload), false, true, &error),
            step.kept);
        EXPECT_EQ(spool.Held(), step.held);
        EXPECT_EQ(spool.Dropped(), step.dropped);
    }
    // The one held last is the bound's.
    std::optional<PublishSpool::Message> last;
    for (std::optional<PublishSpool::Message> next; (next = spool.Peek(&error));) {
        last = next;
        spool.Advance();
    }
    ASSERT_TRUE(last.has_value()) << error;
    EXPECT_EQ(last->payload, std::to_string(PublishSpool::kMaxHeld));
}

TEST_F(PublishSpoolTest, WhatWasHandedOutGoesAgainAfterARewind) {
    PublishSpool spool;
    Open(spool);
    Append(spool, 1, 4);
    std::string error;
    const auto next = [&]() -> int {
        const std::optional<PublishSpool::Message> message = spool.Peek(&error);
        return message ? std::stoi(message->payload) : 0;
    };
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 1);  // peeking hands nothing out
    spool.Advance();
    EXPECT_EQ(next(), 2);
    spool.Advance();
    spool.Acknowledge(3);  // ahead of its turn: it never goes again
    EXPECT_EQ(next(), 4);
    spool.Advance();
    EXPECT_EQ(next(), 0);

    spool.Rewind();  // the connection was lost with 1, 2 and 4 unacknowledged
    spool.Acknowledge(1);
    EXPECT_EQ(next(), 2);
    spool.Advance();
    EXPECT_EQ(next(), 4);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(spool.Waiting(), 2);
}

TEST_F(PublishSpoolTest, AMessageHandedOutIsDroppedOnlyOnceTheConnectionIsLost) {
    PublishSpool spool;
    Open(spool, 3);
    Append(spool, 1, 3);
    spool.Advance();  // 1 is on its way to the broker
    Append(spool, 4, 5);
    EXPECT_EQ(spool.Waiting(), 5);
    EXPECT_EQ(spool.Dropped(), 0);
    spool.Rewind();  // lost with the connection: now the oldest go for the newest
    EXPECT_EQ(spool.Waiting(), 3);
    EXPECT_EQ(spool.Dropped(), 2);
    std::string error;
    EXPECT_EQ(spool.Peek(&error)->payload, "3");
}

TEST_F(PublishSpoolTest, ASecondProcessIsRefused) {
    PublishSpool first;
    Open(first);
    PublishSpool second;
    std::string error;
    EXPECT_FALSE(second.Open(m_dir, "car1", 1000, &error));
    EXPECT_EQ(error, Path() + " is in use by another process");
    PublishSpool other;  // another client's spool in the same folder
    EXPECT_TRUE(other.Open(m_dir, "car2", 1000, &error)) << error;
}

// The spool's name is unique to the exact prefix, also where a system does not tell capitals
// apart, and safe as a file name on both systems.
TEST(PublishSpoolNameTest, IsUniqueToThePrefixAndSafe) {
    const struct {
        const char* name;
        std::string a;
        std::string b;
    } pairs[] = {
        {"a dot and a dash", "vexlo/bus.7", "vexlo/bus-7"},
        {"a slash and a dash", "vexlo/bus/7", "vexlo-bus/7"},
        {"capitals", "vexlo/Bus7", "vexlo/bus7"},
        {"beyond ASCII", "vexlo/M\xC3\xBCller", "vexlo/M\xC3\xB6ller"},
        {"alike in the first 64 characters", std::string(70, 'a') + "1",
         std::string(70, 'a') + "2"},
    };
    const auto lower = [](std::string text) {
        for (char& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.name);
        const std::string a = PublishSpool::NameForTopic(p.a);
        const std::string b = PublishSpool::NameForTopic(p.b);
        EXPECT_NE(lower(a), lower(b));
        EXPECT_EQ(a, PublishSpool::NameForTopic(p.a));  // stable
        for (const std::string& name : {a, b}) {
            EXPECT_LE(name.size(), 64u + 17u) << name;
            EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                             "0123456789-_"),
                      std::string::npos)
                << name;
        }
    }
    EXPECT_EQ(PublishSpool::NameForTopic("vexlo/car1").rfind("vexlo-car1-", 0), 0u);
    EXPECT_EQ(PublishSpool::EarlierNameForTopic("vexlo/bus.7"), "vexlo-bus-7");
}

// A spool that an earlier version left under the name two prefixes share is taken up only when
// it is plainly this prefix's.
TEST_F(PublishSpoolTest, AnEarlierSpoolIsTakenUpWhenItIsPlainlyOurs) {
    const std::string earlier = "vexlo-bus-7";
    const std::string name = PublishSpool::NameForTopic("vexlo/bus-7");
    const auto make = [&](const std::string& fileName, const std::vector<std::string>& topics) {
        PublishSpool spool;
        std::string error;
        ASSERT_TRUE(spool.Open(m_dir, fileName, 1000, &error)) << error;
        for (const std::string& topic : topics) {
            ASSERT_EQ(spool.Append(topic, "{}", false, false, &error), PublishSpool::Kept::OnDisk);
        }
    };
    const struct {
        const char* name;
        std::vector<std::string> topics;  // of the earlier spool
        bool newOneThere;
        bool takenUp;
    } cases[] = {
        {"its messages are ours",
         {"vexlo/bus-7/readings", "homeassistant/sensor/x/config"},
         false,
         true},
        {"another prefix's messages",
         {"vexlo/bus-7/readings", "vexlo/bus.7/readings"},
         false,
         false},
        {"a prefix that only begins like ours", {"vexlo/bus-70/readings"}, false, false},
        {"nothing waits in it", {}, false, false},
        {"a spool of the new name is there already", {"vexlo/bus-7/readings"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        make(earlier, c.topics);
        if (c.newOneThere) {
            make(name, {});
        }
        EXPECT_EQ(PublishSpool::TakeUpEarlier(m_dir, earlier, name, "vexlo/bus-7"), c.takenUp);
        EXPECT_EQ(std::filesystem::exists(PublishSpool::FileName(m_dir, earlier)), !c.takenUp);
        if (c.takenUp) {
            EXPECT_EQ(PublishSpool::ReadWaiting(PublishSpool::FileName(m_dir, name)).size(),
                      c.topics.size());
        }
    }
    // One that a run of the earlier version holds stays that run's.
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    make(earlier, {"vexlo/bus-7/readings"});
    PublishSpool held;
    std::string error;
    ASSERT_TRUE(held.Open(m_dir, earlier, 1000, &error)) << error;
    EXPECT_FALSE(PublishSpool::TakeUpEarlier(m_dir, earlier, name, "vexlo/bus-7"));
}

class RetainedStateTest : public PublishSpoolTest {
protected:
    std::string StatePath() const { return RetainedState::FileName(m_dir, "car1"); }

    void OpenState(RetainedState& state) {
        std::string error;
        ASSERT_TRUE(state.Open(m_dir, "car1", &error)) << error;
    }

    static void Set(RetainedState& state, const std::string& topic, const std::string& payload) {
        std::string error;
        ASSERT_TRUE(state.Set(topic, payload, &error)) << error;
    }

    static void Save(RetainedState& state) {
        std::string error;
        ASSERT_TRUE(state.Save(&error)) << error;
    }

    std::vector<std::pair<std::string, std::string>> OnDisk() const {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const RetainedState::Entry& entry : RetainedState::Read(StatePath())) {
            pairs.emplace_back(entry.topic, entry.payload);
        }
        return pairs;
    }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(RetainedStateTest, TheNewestOfEachTopicIsKeptAcrossRuns) {
    {
        RetainedState state;
        OpenState(state);
        Set(state, "car1/controller", "online");
        Set(state, "car1/settings", "[1]");
        Set(state, "car1/controller", "offline");
        EXPECT_TRUE(state.Unsaved());
        Save(state);
        EXPECT_FALSE(state.Unsaved());
        const std::uint64_t version = state.Find("car1/controller")->version;
        Set(state, "car1/controller", "offline");  // the same again: nothing new
        EXPECT_FALSE(state.Unsaved());
        EXPECT_EQ(state.Find("car1/controller")->version, version);
    }
    EXPECT_EQ(OnDisk(), (Pairs{{"car1/controller", "offline"}, {"car1/settings", "[1]"}}));
    RetainedState state;
    OpenState(state);
    ASSERT_EQ(state.Entries().size(), 2u);
    EXPECT_EQ(state.Find("car1/settings")->payload, "[1]");
    // A run that ends in failure goes back to what it found.
    Set(state, "car1/settings", "[2]");
    Set(state, "car1/last", "{}");
    Save(state);
    state.Restore();
    Save(state);
    EXPECT_EQ(OnDisk(), (Pairs{{"car1/controller", "offline"}, {"car1/settings", "[1]"}}));
}

TEST_F(RetainedStateTest, BoundsAreKeptAtTheBoundAndRefusedPastIt) {
    {
        RetainedState state;
        OpenState(state);
        std::string error;
        EXPECT_TRUE(state.Set("t/payload", std::string(RetainedState::kMaxPayload, 'x'), &error));
        EXPECT_FALSE(
            state.Set("t/payload", std::string(RetainedState::kMaxPayload + 1, 'x'), &error));
        EXPECT_NE(error.find("too long"), std::string::npos) << error;
        for (std::size_t i = state.Entries().size(); i < RetainedState::kMaxTopics; ++i) {
            ASSERT_TRUE(state.Set("t/" + std::to_string(i), "1", &error)) << error;
        }
        EXPECT_FALSE(state.Set("t/one-more", "1", &error));
        EXPECT_TRUE(state.Set("t/1", "2", &error)) << error;  // a topic it holds takes a new value
        Save(state);
    }
    RetainedState again;
    OpenState(again);
    EXPECT_EQ(again.Entries().size(), RetainedState::kMaxTopics);
    EXPECT_EQ(again.Find("t/payload")->payload.size(), RetainedState::kMaxPayload);
}

// A damaged record costs its topic only; the file is written again without it.
TEST_F(RetainedStateTest, ADamagedRecordCostsItsTopicOnly) {
    {
        RetainedState state;
        OpenState(state);
        Set(state, "car1/controller", "online");
        Set(state, "car1/identification", "{\"identification\": \"VexloSim\"}");
        Set(state, "car1/settings", "[]");
        Save(state);
    }
    std::ifstream in(StatePath(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const std::size_t second = 8 + BodyLength(bytes, 0);
    bytes[second + 8 + 5] ^= 0x01;  // in the identification's topic
    std::ofstream(StatePath(), std::ios::binary | std::ios::trunc) << bytes;

    RetainedState state;
    OpenState(state);
    EXPECT_EQ(state.DamagedRecords(), 1);
    EXPECT_EQ(state.Find("car1/identification"), nullptr);
    EXPECT_EQ(state.Entries().size(), 2u);
    EXPECT_TRUE(state.Unsaved());
    Save(state);
    EXPECT_EQ(OnDisk(), (Pairs{{"car1/controller", "online"}, {"car1/settings", "[]"}}));
}

// The state's file on a full disk: the state is held, and written once the disk takes it.
TEST_F(PublishSpoolDiskTest, TheStateIsHeldWhileTheDiskIsFull) {
    RetainedState state;
    std::string error;
    ASSERT_TRUE(state.Open(m_dir, "car1", &error)) << error;
    ASSERT_TRUE(state.Set("car1/controller", "online", &error));
    ASSERT_TRUE(state.Save(&error));
    m_seam.diskFull = true;
    ASSERT_TRUE(state.Set("car1/controller", "offline", &error));
    EXPECT_FALSE(state.Save(&error));
    EXPECT_NE(error.find(kDiskFullText), std::string::npos) << error;
    EXPECT_EQ(state.Find("car1/controller")->payload, "offline");
    EXPECT_EQ(RetainedState::Read(RetainedState::FileName(m_dir, "car1")).at(0).payload, "online");
    m_seam.diskFull = false;
    ASSERT_TRUE(state.Save(&error)) << error;
    EXPECT_EQ(RetainedState::Read(RetainedState::FileName(m_dir, "car1")).at(0).payload, "offline");
}

}  // namespace
}  // namespace vexlo
