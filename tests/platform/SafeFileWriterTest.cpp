// The safe file writer on its own (it links nothing else of the program): failures of the
// write itself, made with a file-size limit, leave the file as it was whichever way it is
// written; and names of the process's own descriptors are written through the descriptor.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace vexlo
