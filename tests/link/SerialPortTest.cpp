// The POSIX serial port on a pseudo-terminal: opening, exclusive use, line settings, reads and
// hang-ups at the byte seam, and the user's explanation of a failed open.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "LinkTestSupport.h"
#include "OpenFailureText.h"
#include "SerialPort.h"
#include "posix/PosixSerial.h"
#include "posix/SavedLineSettings.h"

namespace vexlo {
namespace {

using test::IsolatedNumbering;

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.Start());
        MapComPort(1, m_sim.DevicePath());
    }
    // Port ready to open COM1 at 2400 baud.
    static void Prepare(SerialPort& port, FlowControl kind = FlowControl::None) {
        port.SetPortNumber(1);
        port.SetBaudIndex(kBaudIndex2400);
        port.SetFlowControl(kind);
    }

    IsolatedNumbering m_numbering;
    SimLine m_sim{test::QuickLine()};
};

TEST_F(SerialPortTest, RefusedBeforeAnyDeviceIsTouched) {
    struct Case {
        const char* name;
        int number;
        int baudIndex;
        OpenError error;
    };
    const Case cases[] = {
        {"port 0", 0, kBaudIndex2400, OpenError::NotSet},
        {"baud index 0", 1, 0, OpenError::NotSet},
        {"baud index past the table", 1, 16, OpenError::NotSet},
        {"no device numbered so", 7, kBaudIndex2400, OpenError::NoDevice},
        {"negative number", -3, kBaudIndex2400, OpenError::NoDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialPort port;
        port.SetPortNumber(c.number);
        port.SetBaudIndex(c.baudIndex);
        EXPECT_FALSE(port.Open());
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.Handle(), -1);
        EXPECT_EQ(port.LastFailure().kind, c.error);
    }
    // Nothing reached the device, so the simulator can still be opened.
    SerialPort port;
    Prepare(port);
    EXPECT_TRUE(port.Open());
}

TEST_F(SerialPortTest, OpenCloseAndCloseAgain) {
    SerialPort port;
    Prepare(port);
    ASSERT_TRUE(port.Open());
    EXPECT_NE(port.Handle(), -1);
    EXPECT_NE(port.Io(), nullptr);
    EXPECT_EQ(port.LastFailure().kind, OpenError::None);
    // The open device is not pulled away by a second open.
    EXPECT_FALSE(port.Open());
    EXPECT_TRUE(port.IsOpen());
    port.Close();
    EXPECT_EQ(port.Handle(), -1);
    EXPECT_EQ(port.Io(), nullptr);
    port.Close();
    // The settings survive the close.
    EXPECT_EQ(port.PortNumber(), 1);
    EXPECT_TRUE(port.Open());
}

TEST_F(SerialPortTest, LineSettingsByFlowControlKind) {
    struct Case {
        const char* name;
        FlowControl kind;
        tcflag_t iflagSet;
        bool rtscts;
    };
    const Case cases[] = {
        {"none", FlowControl::None, 0, false},
        {"XON/XOFF", FlowControl::XonXoff, IXON | IXOFF, false},
        {"RTS/CTS", FlowControl::RtsCts, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialPort port;
        Prepare(port, c.kind);
        ASSERT_TRUE(port.Open());
        termios t{};
        ASSERT_EQ(tcgetattr(port.Handle(), &t), 0);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), c.iflagSet);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
        if (c.kind == FlowControl::XonXoff) {
            EXPECT_EQ(t.c_cc[VSTART], 0x11);
            EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        }
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
        EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B2400));
    }
}

TEST_F(SerialPortTest, HeldByAnotherOpenerFailsToOpen) {
    const int other = open(m_sim.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

    SerialPort port;
    Prepare(port);
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.Handle(), -1);
    EXPECT_EQ(port.LastFailure().kind, OpenError::InUse);
    EXPECT_EQ(port.LastFailure().path, m_sim.DevicePath());

    close(other);
    EXPECT_TRUE(port.Open());
    // And now this port is the holder.
    SerialPort second;
    Prepare(second);
    EXPECT_FALSE(second.Open());
    EXPECT_EQ(second.LastFailure().kind, OpenError::InUse);
}

TEST_F(SerialPortTest, NotATerminalIsRefused) {
    SerialPort port;
    port.SetBaudIndex(kBaudIndex2400);
    EXPECT_FALSE(port.OpenPath("/dev/null"));
    EXPECT_EQ(port.LastFailure().kind, OpenError::System);
    EXPECT_EQ(port.LastFailure().error, ENOTTY);
    EXPECT_FALSE(port.OpenPath("/nonexistent/tty"));
    EXPECT_EQ(port.LastFailure().error, ENOENT);
}

TEST_F(SerialPortTest, ReadsAByteOrComesBackEmpty) {
    SerialPort port;
    Prepare(port);
    ASSERT_TRUE(port.Open());
    uint8_t byte = 0;
    EXPECT_EQ(port.Io()->ReadByte(byte), ReadResult::Silence);

    // The simulator answers identify; the answer's first byte comes through.
    EXPECT_EQ(port.Io()->Write(test::kIdentifyRequest.data(), test::kIdentifyRequest.size()),
              WriteResult::Done);
    ASSERT_EQ(port.Io()->ReadByte(byte), ReadResult::Byte);
    EXPECT_EQ(byte, kIdentifyCommand);
}

TEST_F(SerialPortTest, HangUpIsAnEmptyReadThatStillTakesItsTime) {
    SerialPort port;
    Prepare(port);
    ASSERT_TRUE(port.Open());
    m_sim.HangUp();
    for (int i = 0; i < 3; ++i) {
        uint8_t byte = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(port.Io()->ReadByte(byte), ReadResult::HangUp);
        // A dead line must not answer sooner than a silent one, or the worker would spin.
        EXPECT_GE(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(kReadSilenceMs));
    }
}

auto Fields(const posix::SavedLineSettings& s) {
    return std::tie(s.valid, s.iflag, s.oflag, s.cflag, s.lflag, s.line, s.cc, s.ispeed, s.ospeed);
}

// A port is left as it was found: closing puts back the settings the device had before it was
// opened, also when a port scan merely tried it, whether or not a controller answered there.
TEST_F(SerialPortTest, SettingsAreRestoredAtClose) {
    struct Case {
        const char* name;
        std::function<void(SimLine&)> use;
    };
    const auto openAndClose = [](SimLine&) {
        SerialPort port;
        Prepare(port);
        ASSERT_TRUE(port.Open());
        // While open, the port has the controller's line.
        const posix::SavedLineSettings open = posix::SaveLineSettings(port.Handle());
        EXPECT_EQ(open.ospeed, 2400u);
        EXPECT_EQ(open.cflag & CSIZE, static_cast<uint32_t>(CS8));
        port.Close();
    };
    const Case cases[] = {
        {"opened and closed", openAndClose},
        {"destroyed while open",
         [](SimLine&) {
             SerialPort port;
             Prepare(port);
             ASSERT_TRUE(port.Open());
         }},
        {"a connection that identified the controller",
         [](SimLine&) {
             VexloComm comm;
             ASSERT_TRUE(comm.OpenPort(1));
             ASSERT_NE(test::WaitForReply(comm), nullptr);
             comm.ClosePort();
         }},
        {"a scan that found the controller",
         [](SimLine&) { EXPECT_EQ(VexloComm().FindDevice(1), 1); }},
        {"a scan that gave a silent port up",
         [](SimLine& sim) {
             SimFaults silent;
             silent.silent = true;
             sim.SetFaults(silent);
             EXPECT_EQ(VexloComm().FindDevice(1), -1);
             sim.SetFaults({});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands for the program that had the port before: its own settings, nothing like the
        // controller's line, at a rate that has no termios constant. Echo stays off, so that the
        // controller never hears its own replies.
        const int before =
            open(m_sim.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(before, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(before, &t), 0);
        t.c_iflag = ICRNL | IXON | IXOFF;
        t.c_oflag = OPOST | ONLCR;
        // A pseudo-terminal keeps 8 bits without parity whatever it is told.
        t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CRTSCTS | CLOCAL)) | CS8 | PARODD | CSTOPB |
                    CREAD | HUPCL;
        t.c_lflag = ICANON | ISIG;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 7;
        ASSERT_EQ(tcsetattr(before, TCSANOW, &t), 0) << strerror(errno);
        ASSERT_TRUE(posix::SetCustomBaudRate(before, 14400));
        const posix::SavedLineSettings found = posix::SaveLineSettings(before);
        ASSERT_TRUE(found.valid);
        ASSERT_EQ(found.ospeed, 14400u);

        c.use(m_sim);
        EXPECT_EQ(Fields(posix::SaveLineSettings(before)), Fields(found));
        close(before);
    }
}

TEST(OpenFailureTextTest, SaysWhatAndWhy) {
    struct Case {
        const char* name;
        OpenFailure failure;
        int number;
        std::vector<std::string> contains;
    };
    test::TempDir dir;
    // Stands for a node that its group may read and write, so joining the group is the remedy.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0770), 0);
    struct stat info {};
    ASSERT_EQ(stat(dir.Path().c_str(), &info), 0);
    const group* owner = getgrgid(info.st_gid);
    ASSERT_NE(owner, nullptr) << "the directory's group has no name";
    const std::string joinGroup = std::string("sudo usermod -aG ") + owner->gr_name + " $USER";
    // clang-format off
    const Case cases[] = {
        {"no device", {OpenError::NoDevice, 0, ""}, 5, {"No device is numbered COM5."}},
        {"in use", {OpenError::InUse, EWOULDBLOCK, "/dev/ttyUSB0"}, 1, {"/dev/ttyUSB0", "in use by another program"}},
        {"permission", {OpenError::System, EACCES, dir.Path()}, 1,
         {dir.Path(), "Permission denied", joinGroup, "log out and in again"}},
        {"missing node", {OpenError::System, ENOENT, "/dev/ttyUSB9"}, 0, {"/dev/ttyUSB9", "No such file or directory"}},
        {"not a tty", {OpenError::System, ENOTTY, "/dev/null"}, 0, {"/dev/null", "not a serial device"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = DescribeOpenFailure(c.failure, c.number);
        for (const std::string& part : c.contains) {
            EXPECT_NE(text.find(part), std::string::npos) << text;
        }
        if (c.failure.error != EACCES) {
            EXPECT_EQ(text.find("usermod"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(DescribeOpenFailure(OpenFailure{}, 1), "");
}

}  // namespace
}  // namespace vexlo
