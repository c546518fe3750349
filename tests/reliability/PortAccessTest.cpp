// Ports that will not open: one that another program holds, one the user may not open. The
// window's Open runs in memory; the parts that need an ordinary user run in a child process
// that has given up root (root passes both the exclusive-use flag and the file permissions).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ComPorts.h"
#include "ReliabilitySupport.h"

namespace vexlo {
namespace {

using namespace test;

constexpr uid_t kNobody = 65534;

// A pseudo-terminal of the test's own, so that no thread runs when the test forks.
class OwnTerminal {
public:
    OwnTerminal() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
            return;
        }
        char name[64] = {};
        if (ptsname_r(m_master, name, sizeof name) == 0) {
            m_path = name;
        }
    }
    ~OwnTerminal() {
        if (m_master >= 0) {
            close(m_master);
        }
    }
    const std::string& Path() const { return m_path; }

private:
    int m_master = -1;
    std::string m_path;
};

// Another program holding the device, as serial programs do.
class Holder {
public:
    Holder(const std::string& path, bool takeFlock) {
        m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0 && takeFlock) {
            EXPECT_EQ(flock(m_fd, LOCK_EX | LOCK_NB), 0);
        }
        EXPECT_EQ(ioctl(m_fd, TIOCEXCL), 0);
    }
    ~Holder() { Release(); }
    void Release() {
        if (m_fd >= 0) {
            ioctl(m_fd, TIOCNXCL);
            close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

struct OpenOutcome {
    bool opened = false;
    std::string text;  // the first message box
    std::string detail;
};

// The user types 1 (COM1) and the window opens it at start, as with the command line "1".
OpenOutcome OpenInWindow() {
    WindowRig rig;
    rig.Create("1");
    OpenOutcome outcome;
    outcome.opened = rig.Dialog().m_comm.IsOpen();
    if (!rig.System().MessageBoxes().empty()) {
        outcome.text = rig.System().MessageBoxes()[0].text;
        outcome.detail = rig.System().MessageBoxes()[0].detail;
    }
    return outcome;
}

// OpenInWindow as the user nobody, in a child process; the answer comes back through a pipe.
OpenOutcome OpenInWindowAsNobody() {
    int channel[2];
    if (pipe(channel) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(3);
        }
        const OpenOutcome outcome = OpenInWindow();
        std::string message =
            std::string(outcome.opened ? "1" : "0") + '\n' + outcome.text + '\n' + outcome.detail;
        const char* data = message.data();
        size_t left = message.size();
        while (left > 0) {
            const ssize_t put = write(channel[1], data, left);
            if (put <= 0) {
                _exit(4);
            }
            data += put;
            left -= static_cast<size_t>(put);
        }
        _exit(0);  // no leak check or test teardown in the child
    }
    close(channel[1]);
    std::string message;
    char buffer[512];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    OpenOutcome outcome;
    const size_t first = message.find('\n');
    const size_t second = first == std::string::npos ? first : message.find('\n', first + 1);
    if (second == std::string::npos) {
        ADD_FAILURE() << "no answer from the child: " << message;
        return outcome;
    }
    outcome.opened = message.substr(0, first) == "1";
    outcome.text = message.substr(first + 1, second - first - 1);
    outcome.detail = message.substr(second + 1);
    return outcome;
}

std::string GroupOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return {};
    }
    const group* entry = getgrgid(info.st_gid);
    return entry != nullptr ? entry->gr_name : std::to_string(info.st_gid);
}

enum class Holding { None, FlockAndExclusive, ExclusiveOnly };

TEST(PortAccessTest, PortsThatDoNotOpenSayWhy) {
    struct Case {
        const char* name;
        Holding holding;
        bool ordinaryUser;  // open as an ordinary user (as nobody when the test runs as root)
        mode_t mode;        // of the device node
        std::vector<std::string> detailHas;  // "@group": the node's group
    };
    // clang-format off
    const Case cases[] = {
        {"held by a program that locks it, opened by root or a user", Holding::FlockAndExclusive, false, 0666,
         {"Device: @path", "in use by another program"}},
        {"held by a program that locks it, opened by a user", Holding::FlockAndExclusive, true, 0666,
         {"Device: @path", "in use by another program"}},
        {"held by a program that only takes exclusive use", Holding::ExclusiveOnly, true, 0666,
         {"Device: @path", "in use by another program"}},
        {"the user may not open it", Holding::None, true, 0660,
         {"Device: @path", "Permission denied", "belongs to the group '@group'", "usermod -aG @group"}},
        {"not even its group may open it", Holding::None, true, 0600,
         {"Device: @path", "Permission denied", "group '@group' may not read and write it", "udev"}},
    };
    // clang-format on
    const bool root = geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IsolatedNumbering numbering;
        OwnTerminal terminal;
        ASSERT_FALSE(terminal.Path().empty());
        MapComPort(1, terminal.Path());
        if (root) {
            // The group that serial devices usually belong to; absent, the node's stays.
            if (const group* dialout = getgrnam("dialout")) {
                ASSERT_EQ(chown(terminal.Path().c_str(), 0, dialout->gr_gid), 0);
            }
            ASSERT_EQ(chmod(terminal.Path().c_str(), c.mode), 0);
        } else if (c.holding == Holding::None &&
                   access(terminal.Path().c_str(), R_OK | W_OK) == 0) {
            GTEST_SKIP() << "not root, and this user may open the terminal: nothing to refuse";
        }
        auto holder = c.holding == Holding::None
                          ? nullptr
                          : std::make_unique<Holder>(terminal.Path(),
                                                     c.holding == Holding::FlockAndExclusive);

        const OpenOutcome outcome =
            c.ordinaryUser && root ? OpenInWindowAsNobody() : OpenInWindow();

        EXPECT_FALSE(outcome.opened);
        EXPECT_EQ(outcome.text, "COM1 open failed!");
        for (std::string part : c.detailHas) {
            if (const size_t at = part.find("@path"); at != std::string::npos) {
                part.replace(at, 5, terminal.Path());
            }
            if (const size_t at = part.find("@group"); at != std::string::npos) {
                part.replace(at, 6, GroupOf(terminal.Path()));
            }
            EXPECT_NE(outcome.detail.find(part), std::string::npos)
                << "\"" << part << "\" not in:\n"
                << outcome.detail;
        }

        // Once the other program lets go, the same port opens.
        if (holder) {
            holder->Release();
            const OpenOutcome after =
                c.ordinaryUser && root ? OpenInWindowAsNobody() : OpenInWindow();
            EXPECT_TRUE(after.opened) << after.text << "\n" << after.detail;
        }
        MapComPort(1, "");
    }
}

}  // namespace
}  // namespace vexlo
