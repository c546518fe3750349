// The spool of publish on its own: what a new run takes up after acknowledgements, drops,
// restarts of the file and rewrites, what it makes of a record torn by a power cut, handing
// messages out again after a lost connection, and one process to a spool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "PublishSpool.h"

namespace vexlo {
namespace {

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
            ASSERT_TRUE(spool.Append("fleet/car1/readings",
                                     std::to_string(i) + std::string(padding, ' '), false, &error))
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

    const std::string m_dir = testing::TempDir() + "vexlo-spool-" + std::to_string(getpid());
};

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
        EXPECT_LT(bytesBefore, static_cast<std::int64_t>(c.waiting.size()) * 230 + 300000);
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

}  // namespace
}  // namespace vexlo
