// The safe file writer on its own (it links nothing else of the program): failures of the
// write itself, made with a file-size limit, leave the file as it was whichever way it is
// written; names of the process's own descriptors are written through the descriptor; and a
// FIFO is written in place, or fails with a message, without ever hanging its writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "SafeFileWriter.h"

namespace vexlo {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class SafeFileWriterTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir = testing::TempDir() + "vexlo-safefile-" + std::to_string(getpid());
        std::filesystem::remove_all(m_dir);
        ASSERT_TRUE(std::filesystem::create_directory(m_dir));
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string In(const std::string& name) const { return m_dir + "/" + name; }
    std::size_t Entries() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(m_dir), {}));
    }

    std::string m_dir;
};

// Files may grow to a few hundred bytes only, for the life of the object; a write beyond that
// fails with EFBIG as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    sighandler_t m_oldHandler;
};

TEST_F(SafeFileWriterTest, AFailedWriteLeavesTheFileAsItWas) {
    const std::string old = "old contents\n";
    const std::string big(4096, 'x');
    const struct {
        const char* name;
        bool hardLinked;  // written in place rather than replaced
    } cases[] = {{"replaced through a new file", false}, {"written in place, then put back", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::ofstream(In("file"), std::ios::binary) << old;
        if (c.hardLinked) {
            ASSERT_EQ(link(In("file").c_str(), In("other").c_str()), 0);
        }
        std::string error;
        {
            FileSizeLimit limit(512);
            error = WriteFileSafely(In("file"), big);
        }
        EXPECT_EQ(error, In("file") + ": File too large");
        EXPECT_EQ(ReadAll(In("file")), old);
        EXPECT_EQ(Entries(), c.hardLinked ? 2u : 1u) << "no temporary file left";

        // Without the limit the same write succeeds.
        EXPECT_EQ(WriteFileSafely(In("file"), big), "");
        EXPECT_EQ(ReadAll(In("file")), big);
        if (c.hardLinked) {
            EXPECT_EQ(ReadAll(In("other")), big);
        }
    }
}

TEST_F(SafeFileWriterTest, ShorterContentsInPlaceLeaveNoTail) {
    std::ofstream(In("file"), std::ios::binary) << "a much longer old text\n";
    ASSERT_EQ(link(In("file").c_str(), In("other").c_str()), 0);
    EXPECT_EQ(WriteFileSafely(In("file"), "new\n"), "");
    EXPECT_EQ(ReadAll(In("other")), "new\n");
}

TEST_F(SafeFileWriterTest, NamesOfOwnDescriptorsWriteThroughTheDescriptor) {
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        SCOPED_TRACE(prefix);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        EXPECT_EQ(WriteFileSafely(prefix + std::to_string(ends[1]), "through the pipe\n"), "");
        close(ends[1]);
        char buffer[64] = {};
        EXPECT_EQ(read(ends[0], buffer, sizeof buffer - 1), 17);
        EXPECT_STREQ(buffer, "through the pipe\n");
        close(ends[0]);
    }
    EXPECT_EQ(WriteFileSafely("/dev/fd/999", "x"), "/dev/fd/999: Bad file descriptor");
}

// What is at the other end of a FIFO while it is written.
enum class FifoReader {
    kNone,     // no program has it open
    kReading,  // reads everything until the writer is gone
    kIdle,     // has it open and takes nothing
    kLeaving,  // takes a few bytes, then closes it
};

// A program at the reading end of a FIFO, on a thread of its own.
class FifoEnd {
public:
    FifoEnd(const std::string& path, FifoReader kind) : m_kind(kind) {
        if (kind == FifoReader::kNone) return;
        // Opened before the writer comes, without blocking, as the program reading it would be.
        m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (kind != FifoReader::kIdle) m_thread = std::thread([this] { Read(); });
    }
    ~FifoEnd() {
        m_writerGone = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) close(m_fd);
    }
    bool Opened() const { return m_kind == FifoReader::kNone || m_fd >= 0; }
    // The writer has returned: what is left is read, and the reader ends.
    std::string Received() {
        m_writerGone = true;
        if (m_thread.joinable()) m_thread.join();
        return m_received;
    }

private:
    void Read() {
        char buffer[65536];
        for (;;) {
            const bool last = m_writerGone;  // read once more after the writer is gone
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                m_received.append(buffer, static_cast<std::size_t>(n));
                if (m_kind == FifoReader::kLeaving && m_received.size() >= 10) {
                    close(m_fd);
                    m_fd = -1;
                    return;
                }
                continue;
            }
            if (last) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    FifoReader m_kind;
    int m_fd = -1;
    std::atomic<bool> m_writerGone{false};
    std::string m_received;
    std::thread m_thread;
};

// Writes on a thread of its own. A write that has not returned within a few seconds fails the
// test there and then: the FIFO is read empty until the write gives up, instead of the test
// hanging on it.
std::string WriteWithoutHanging(const std::string& path, const std::string& contents, int stallMs) {
    auto write =
        std::async(std::launch::async, [&] { return WriteFileSafely(path, contents, stallMs); });
    if (write.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the write still waits after 5 s";
        const int rescue = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char buffer[65536];
        while (write.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (rescue >= 0) (void)read(rescue, buffer, sizeof buffer);
        }
        if (rescue >= 0) close(rescue);
    }
    return write.get();
}

TEST_F(SafeFileWriterTest, AFifoIsWrittenInPlaceOrSaysWhyNotWithoutHanging) {
    const std::string big(1 << 20, 'x');  // far more than a pipe holds
    struct Case {
        const char* name;
        FifoReader reader;
        int stallMs;
        std::string error;  // "FIFO" stands for the path
        bool received;      // the reader has all of it
    };
    const Case cases[] = {
        {"a reader, bounded: written in place", FifoReader::kReading, 5000, "", true},
        {"a reader, waited for as a shell does", FifoReader::kReading, kWaitForever, "", true},
        {"no reader: a message at once", FifoReader::kNone, 5000,
         "FIFO: No program is reading the FIFO", false},
        {"a reader that takes nothing", FifoReader::kIdle, 300,
         "FIFO: The program reading the FIFO took nothing for 1 s", false},
        {"a reader that leaves: Broken pipe, and the program lives on", FifoReader::kLeaving,
         kWaitForever, "FIFO: Broken pipe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string fifo = In("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        FifoEnd reader(fifo, c.reader);
        ASSERT_TRUE(reader.Opened());
        std::string error = WriteWithoutHanging(fifo, big, c.stallMs);
        if (error.rfind(fifo, 0) == 0) error.replace(0, fifo.size(), "FIFO");
        EXPECT_EQ(error, c.error);
        const std::string received = reader.Received();
        if (c.received) {
            EXPECT_TRUE(received == big) << received.size() << " bytes received";
        }
        struct stat info {};
        ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "still the FIFO";
        EXPECT_EQ(Entries(), 1u) << "no file made beside it";
    }
}

}  // namespace
}  // namespace vexlo
