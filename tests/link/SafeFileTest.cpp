// Writing a file safely: what ends up on the disk for each kind of path, and that every failure
// is reported and leaves an existing file as it was, with no temporary file behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "SafeFile.h"

namespace vexlo {
namespace {

// Opening in binary mode keeps the bytes as they are on disk. A missing file gives the same empty
// string as an empty one, so this alone can't tell whether a file exists; the tests check Names()
// for that.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test goes on to use it.
    std::ofstream(path, std::ios::binary) << text;
}

// stat follows links, so for a link this is the mode of the file it leads to. The mask keeps the
// set-id and sticky bits along with the permissions. A path that can't be examined gives 0, which
// matches none of the modes the tests expect.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

bool IsLink(const std::string& path) {
    struct stat info {};
    // lstat looks at the link itself, where stat would report its target.
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Each test gets a fresh fixture and so a folder of its own. The members are public because the
// setUp functions in the case tables reach them through a plain SafeFileTest reference, which
// protected access would not allow.
class SafeFileTest : public ::testing::Test {
public:
    SafeFileTest() {
        // mkdtemp writes the unique name over the X's, so the pattern has to be a modifiable
        // array.
        char pattern[] = "/tmp/vexlo-safefile-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    ~SafeFileTest() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // The names in the folder: a temporary file left behind shows up here.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        if (DIR* dir = opendir(m_dir.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                // Other names starting with a dot are kept, so a hidden temporary file is noticed
                // too.
                if (name != "." && name != "..") names.insert(name);
            }
            closedir(dir);
        }
        return names;
    }

    std::string m_dir;
};

TEST_F(SafeFileTest, WritesEachKindOfPath) {
    // umask can only be read by setting it, so the old value is put back at once. With 022, a new
    // file's expected mode is 0666 & ~022 = 0644.
    const mode_t umaskNow = umask(022);
    umask(umaskNow);
    struct Case {
        const char* name;
        std::function<void(const SafeFileTest&)> setUp;
        const char* path;       // what is written to
        const char* written;    // where the data must end up
        mode_t mode;            // 0: a new file's mode
        // The complete contents of the folder afterwards, links included.
        std::set<std::string> names;
    };
    const Case cases[] = {
        {"a new file", [](const SafeFileTest&) {}, "new.csv", "new.csv", 0, {"new.csv"}},
        {"an existing file keeps its mode",
         [](const SafeFileTest& t) {
             // The old text has 47 bytes and the new data 45: overwriting without truncating would
             // leave two old bytes at the end.
             WriteAll(t.Path("old.csv"), "old contents that are longer than the new ones\n");
             chmod(t.Path("old.csv").c_str(), 0640);
         },
         "old.csv", "old.csv", 0640, {"old.csv"}},
        {"a link is followed and stays a link",
         [](const SafeFileTest& t) {
             WriteAll(t.Path("target.csv"), "old");
             chmod(t.Path("target.csv").c_str(), 0600);
             // A relative target counts from the link's own folder, not from the working directory
             // of the test.
             symlink("target.csv", t.Path("link.csv").c_str());
         },
         "link.csv", "target.csv", 0600, {"link.csv", "target.csv"}},
        {"a chain of links, one of them absolute",
         [](const SafeFileTest& t) {
             WriteAll(t.Path("end.csv"), "old");
             // start leads to middle by a relative name, and middle to end.csv by an absolute
             // path, so both forms are resolved in one write.
             symlink(t.Path("end.csv").c_str(), t.Path("middle").c_str());
             symlink("middle", t.Path("start").c_str());
         },
         "start", "end.csv", 0, {"start", "middle", "end.csv"}},
        {"a dangling link makes its target",
         [](const SafeFileTest& t) { symlink("made.csv", t.Path("dangling").c_str()); }, "dangling", "made.csv", 0,
         {"dangling", "made.csv"}},
    };
    const std::string data = "time,vin\n2024-05-01T12:00:00.000+00:00,13.81\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second pattern removes hidden names but not "." and "..", so nothing left by one
        // case can show up in the Names() of the next.
        std::system(("rm -rf '" + m_dir + "'/* '" + m_dir + "'/.[!.]*").c_str());
        c.setUp(*this);
        // Taken before the write, because a write that replaced the link with a regular file would
        // otherwise go unnoticed.
        const bool wasLink = IsLink(Path(c.path));
        std::string error = "untouched";
        EXPECT_TRUE(WriteFileSafely(Path(c.path), data, &error)) << error;
        EXPECT_EQ(ReadAll(Path(c.written)), data);
        EXPECT_EQ(ModeOf(Path(c.written)), c.mode ? c.mode : (0666 & ~umaskNow));
        EXPECT_EQ(IsLink(Path(c.path)), wasLink);
        EXPECT_EQ(Names(), c.names);
    }
}

TEST_F(SafeFileTest, WritesAFifoInPlaceAndRefusesOneNobodyReads) {
    const std::string fifo = Path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    // Nobody has the FIFO open yet. An ordinary blocking open for writing would wait here for a
    // reader; the call must return with an error instead.
    EXPECT_FALSE(WriteFileSafely(fifo, "x", &error));
    EXPECT_NE(error.find("no program is reading"), std::string::npos) << error;

    // A reader that is there before the write: everything arrives, through the FIFO itself.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string data(100000, 'r');  // more than a pipe holds: the write waits for the reader
    std::string received;
    // Draining needs its own thread: the write below can't finish until someone empties the pipe.
    std::thread drain([&] {
        char buffer[4096];
        fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
        for (;;) {
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
        }
    });
    EXPECT_TRUE(WriteFileSafely(fifo, data, &error)) << error;
    // received belongs to the thread until it is joined; only then may it be read here and the
    // descriptor closed.
    drain.join();
    close(reader);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_EQ(Names(), std::set<std::string>{"pipe"});
}

TEST_F(SafeFileTest, EveryFailureIsReportedAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const SafeFileTest&)> setUp;
        std::string path;
        // Only a part of the message is compared, mostly the system's own text for the error.
        const char* errorPart;
        std::set<std::string> names;  // what the folder holds afterwards
    };
    const Case cases[] = {
        {"a device that is full", [](const SafeFileTest&) {}, "/dev/full", "No space left on device", {}},
        {"a folder that does not exist", [](const SafeFileTest&) {}, Path("missing/readings.csv"),
         "No such file or directory", {}},
        {"a folder in place of the file", [](const SafeFileTest& t) { mkdir(t.Path("folder").c_str(), 0700); },
         Path("folder"), "Is a directory", {"folder"}},
        {"links that go round in a circle",
         [](const SafeFileTest& t) {
             // symlink doesn't check its target, so a can point to b before b exists.
             symlink("b", t.Path("a").c_str());
             symlink("a", t.Path("b").c_str());
         },
         Path("a"), "Too many levels of symbolic links", {"a", "b"}},
        {"no name at all", [](const SafeFileTest&) {}, "", "No file name", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf '" + m_dir + "'/*").c_str());
        c.setUp(*this);
        // Declared inside the loop, so a message from an earlier case can't satisfy this one.
        std::string error;
        EXPECT_FALSE(WriteFileSafely(c.path, "new data\n", &error));
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        EXPECT_EQ(Names(), c.names);
    }
}

// A write that fails half-way (the file size limit stands in for a full disk, and works for the
// superuser too): the old file is untouched and the temporary file is gone.
TEST_F(SafeFileTest, AFailedWriteLeavesTheOldFileAsItWas) {
    const std::string path = Path("readings.csv");
    const std::string oldText = "the file as it was\n";
    WriteAll(path, oldText);
    chmod(path.c_str(), 0644);

    // The limit and the signal handler apply to the whole process, so both are saved here and put
    // back right after the write.
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the limit raises SIGXFSZ, which by default ends the process. When it is ignored, the
    // write fails with EFBIG, "File too large".
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; it can be raised again without privileges as long as the
    // hard limit stays. Of the 100000 bytes, at most 4096 fit in the file.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    // The result is kept and checked later, so that no expectation runs while the limit is in
    // force.
    const bool written = WriteFileSafely(path, std::string(100000, 'x'), &error);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(error, "Writing failed: File too large.");
    EXPECT_EQ(ReadAll(path), oldText);
    EXPECT_EQ(ModeOf(path), 0644u);
    EXPECT_EQ(Names(), std::set<std::string>{"readings.csv"});
}

TEST_F(SafeFileTest, AFolderWithoutWritePermissionIsReported) {
    // Permission bits don't stop the superuser, so the write would succeed and the expectations
    // below would fail.
    if (geteuid() == 0) {
        GTEST_SKIP() << "the superuser writes to any folder";
    }
    const std::string folder = Path("locked");
    mkdir(folder.c_str(), 0700);
    WriteAll(folder + "/readings.csv", "old\n");
    // The folder can still be listed and entered, but no name can be created in it. The file
    // itself stays writable, so the refusal comes from the folder.
    chmod(folder.c_str(), 0500);
    std::string error;
    EXPECT_FALSE(WriteFileSafely(folder + "/readings.csv", "new\n", &error));
    // Write permission returns before the checks, since the fixture's cleanup needs it to delete
    // the file inside.
    chmod(folder.c_str(), 0700);
    EXPECT_NE(error.find("Cannot create a temporary file in " + folder + ": Permission denied"), std::string::npos)
        << error;
    EXPECT_EQ(ReadAll(folder + "/readings.csv"), "old\n");
}

}  // namespace
}  // namespace vexlo
