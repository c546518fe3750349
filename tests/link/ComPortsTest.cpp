// COM numbering on a recorded sysfs tree.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ComPorts.h"
#include "LinkTestSupport.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// A small /sys laid out as the kernel does: class/tty entries are links into devices/, each
// real port's `device` link points at the hardware it sits on.
class RecordedSysfs {
public:
    // Entries are made out of numeric order (ttyUSB1 before ttyUSB0), while the expected lists
    // want them by number within a family. ttyS10 tells numeric order from text order: as text it
    // would come before ttyS2, but it must follow it.
    RecordedSysfs() {
        // This folder must exist before any TtyOn call, since TtyOn puts a link into it and does
        // not create the parent.
        fs::create_directories(Tty());
        // Virtual terminals: no device behind them.
        fs::create_directories(Tty() / "tty0");
        fs::create_directories(Tty() / "console");
        fs::create_directories(Tty() / "ptmx");

        // The driver folder decides the case of a port without a type attribute: ttyS2 sits on
        // this device and is expected in the list, while ttyS3 sits on one without a driver and is
        // not. A type of 0 keeps ttyS1 out although the same driver is bound.
        Dir("devices/platform/serial8250/driver");
        Dir("devices/pnp0/00:01/driver");
        Uart("ttyS0", "devices/pnp0/00:01", "4");           // a 16550A
        Uart("ttyS1", "devices/platform/serial8250", "0");  // no UART behind it
        Uart("ttyS2", "devices/platform/serial8250", "");   // no type attribute, driver bound
        Dir("devices/platform/orphan");
        Uart("ttyS3", "devices/platform/orphan", "");  // no type attribute, no driver
        Uart("ttyS10", "devices/pnp0/00:01", "4");

        // The USB attributes lie above the folder that the `device` link names: two levels up for
        // ttyUSB0 and ttyUSB1, one level up for ttyACM0. Both depths are expected to yield a
        // description, so a lookup at one fixed depth would fail here.
        UsbDevice("devices/usb1/1-1", "FTDI", "FT232R USB UART", "A50285BI");
        TtyOn("ttyUSB1", "devices/usb1/1-1/1-1:1.0/ttyUSB1");
        TtyOn("ttyUSB0", "devices/usb1/1-1/1-1:1.0/ttyUSB0");
        // An empty serial writes no serial file, so the expected description ends after the
        // product, without parentheses.
        UsbDevice("devices/usb1/1-2", "Vexlo", "USB Modem", "");
        TtyOn("ttyACM0", "devices/usb1/1-2/1-2:1.0");
        // Like ttyS3 this port has neither type nor driver, yet it is expected in the list: those
        // two tests apply to the ttyS names only.
        TtyOn("ttyAMA0", "devices/platform/fe201000.serial");
    }

    std::string Root() const { return Tty().string(); }

private:
    fs::path Tty() const { return fs::path(m_dir.Path()) / "class" / "tty"; }

    fs::path Dir(const std::string& relative) {
        const fs::path path = fs::path(m_dir.Path()) / relative;
        fs::create_directories(path);
        return path;
    }
    static void Write(const fs::path& file, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before anything reads it. The newline must not show up in the expected descriptions.
        std::ofstream(file) << text << "\n";
    }
    // class/tty/<name> -> devices/virtual-ish node with a `device` link to deviceDir.
    fs::path TtyOn(const std::string& name, const std::string& deviceDir) {
        const fs::path device = Dir(deviceDir);
        // For ttyACM0 the node becomes devices/usb1/1-2/1-2:1.0/tty/ttyACM0; its `device` link
        // leads back up to 1-2:1.0, and class/tty/ttyACM0 links to the node. Creating a link that
        // exists throws, so each name can be used only once per tree.
        const fs::path node = Dir(deviceDir + "/tty/" + name);
        fs::create_directory_symlink(device, node / "device");
        fs::create_directory_symlink(node, Tty() / name);
        return node;
    }
    void Uart(const std::string& name, const std::string& deviceDir, const std::string& type) {
        const fs::path node = TtyOn(name, deviceDir);
        // An empty type means that the attribute is absent, which is a different case from a file
        // holding 0.
        if (!type.empty()) {
            Write(node / "type", type);
        }
    }
    void UsbDevice(const std::string& dir, const std::string& maker, const std::string& product,
                   const std::string& serial) {
        const fs::path path = Dir(dir);
        Write(path / "idVendor", "0403");
        Write(path / "manufacturer", maker);
        Write(path / "product", product);
        if (!serial.empty()) {
            Write(path / "serial", serial);
        }
    }

    test::TempDir m_dir;
};

struct Expected {
    int number;
    std::string path;
    std::string description;
};

std::vector<Expected> Listed() {
    std::vector<Expected> listed;
    for (const ComPortInfo& port : ListComPorts()) {
        listed.push_back({port.number, port.devicePath, port.description});
    }
    return listed;
}

// EXPECT_EQ on two vectors needs this for the elements; all three fields count, so a right path
// under a wrong number is a failure.
bool operator==(const Expected& a, const Expected& b) {
    return a.number == b.number && a.path == b.path && a.description == b.description;
}

// GoogleTest finds this by argument lookup and uses it to print the elements when two lists
// differ.
void PrintTo(const Expected& e, std::ostream* os) {
    *os << "COM" << e.number << " " << e.path << " [" << e.description << "]";
}

class ComPortsTest : public ::testing::Test {
protected:
    // Mappings and the sysfs root are set through free functions and outlive the fixture object,
    // so they are cleared here for the next test. The destructor body runs before m_sysfs is
    // destroyed, so the tree still exists at this point.
    ~ComPortsTest() override {
        for (int n = 1; n <= 16; ++n) {
            MapComPort(n, "");
        }
        SetComPortSysfsRoot("");
    }
    RecordedSysfs m_sysfs;
};

TEST_F(ComPortsTest, NumberingOfARecordedTree) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> mapped;
        std::vector<Expected> expected;
    };
    const std::string ftdi = "FTDI FT232R USB UART (A50285BI)";
    // Mapped numbers are fixed first, then real ports take the lowest free numbers in order. With
    // COM1 and COM3 mapped, ttyS0 gets 2 and ttyS2 gets 4. Mapped entries carry no description,
    // even when the path is a real USB port, and nothing here creates /tmp/sim-pty, so a mapped
    // path is listed without having to exist.
    const Case cases[] = {
        {"real ports only",
         {},
         {{1, "/dev/ttyS0", ""},
          {2, "/dev/ttyS2", ""},
          {3, "/dev/ttyS10", ""},
          {4, "/dev/ttyUSB0", ftdi},
          {5, "/dev/ttyUSB1", ftdi},
          {6, "/dev/ttyACM0", "Vexlo USB Modem"},
          {7, "/dev/ttyAMA0", ""}}},
        {"mapped COM1 and COM3 come first, real ports fill the gaps",
         {{1, "/tmp/sim-pty"}, {3, "/dev/pts/7"}},
         {{1, "/tmp/sim-pty", ""},
          {2, "/dev/ttyS0", ""},
          {3, "/dev/pts/7", ""},
          {4, "/dev/ttyS2", ""},
          {5, "/dev/ttyS10", ""},
          {6, "/dev/ttyUSB0", ftdi},
          {7, "/dev/ttyUSB1", ftdi},
          {8, "/dev/ttyACM0", "Vexlo USB Modem"},
          {9, "/dev/ttyAMA0", ""}}},
        {"mapped COM1 and COM2: the first listed port becomes COM3",
         {{1, "/tmp/sim-pty"}, {2, "/dev/pts/7"}},
         {{1, "/tmp/sim-pty", ""},
          {2, "/dev/pts/7", ""},
          {3, "/dev/ttyS0", ""},
          {4, "/dev/ttyS2", ""},
          {5, "/dev/ttyS10", ""},
          {6, "/dev/ttyUSB0", ftdi},
          {7, "/dev/ttyUSB1", ftdi},
          {8, "/dev/ttyACM0", "Vexlo USB Modem"},
          {9, "/dev/ttyAMA0", ""}}},
        {"a mapped real port keeps only its mapped number",
         {{2, "/dev/ttyUSB0"}},
         {{1, "/dev/ttyS0", ""},
          {2, "/dev/ttyUSB0", ""},
          {3, "/dev/ttyS2", ""},
          {4, "/dev/ttyS10", ""},
          {5, "/dev/ttyUSB1", ftdi},
          {6, "/dev/ttyACM0", "Vexlo USB Modem"},
          {7, "/dev/ttyAMA0", ""}}},
    };
    SetComPortSysfsRoot(m_sysfs.Root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one set of mappings, so what the previous case mapped has to go first;
        // COM3 of the second case would otherwise spoil the third.
        for (int n = 1; n <= 16; ++n) {
            MapComPort(n, "");
        }
        for (const auto& [number, path] : c.mapped) {
            MapComPort(number, path);
        }
        const std::vector<Expected> listed = Listed();
        EXPECT_EQ(listed, c.expected);
        std::set<int> numbers;
        for (const Expected& port : listed) {
            EXPECT_TRUE(numbers.insert(port.number).second) << "COM" << port.number << " twice";
        }
        // Looking up a single number must agree with the whole list, for mapped and real ports
        // alike.
        for (const Expected& port : c.expected) {
            EXPECT_EQ(ComPortDevice(port.number), port.path);
        }
        // The numbers in every case run from 1 without a gap, so the size plus one is the first
        // unused number: COM8 after seven ports, COM10 after nine.
        EXPECT_EQ(ComPortDevice(static_cast<int>(c.expected.size()) + 1), "");
    }
}

// Numbers follow the current mappings at each lookup: ttyS0 moves to COM2 while COM1 is mapped and
// returns to COM1 afterwards, with no call in between to refresh the list.
TEST_F(ComPortsTest, UnmappingGivesTheNumberBack) {
    SetComPortSysfsRoot(m_sysfs.Root());
    MapComPort(1, "/tmp/sim-pty");
    EXPECT_EQ(ComPortDevice(2), "/dev/ttyS0");
    MapComPort(1, "");
    EXPECT_EQ(ComPortDevice(1), "/dev/ttyS0");
}

TEST_F(ComPortsTest, NoNumbersOutsideTheList) {
    struct Case {
        const char* name;
        std::string root;
    };
    // This replaces the fixture's recorded tree as the root, so the mapped COM1 is the only port.
    // A root that does not exist has to behave like an empty one.
    test::TempDir empty;
    const Case cases[] = {
        {"empty tree", empty.Path()},
        {"missing tree", empty.Path() + "/nowhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetComPortSysfsRoot(c.root);
        MapComPort(1, "/tmp/sim-pty");
        EXPECT_EQ(Listed(), (std::vector<Expected>{{1, "/tmp/sim-pty", ""}}));
        EXPECT_EQ(ComPortDevice(0), "");
        EXPECT_EQ(ComPortDevice(-1), "");
        EXPECT_EQ(ComPortDevice(2), "");
    }
}

// One device has one identity under each of its names (its node, a link to it, a COM number mapped
// to either), so that a port given twice under two names is found out before it is opened twice;
// another device has another, and a name with nothing behind it has none.
TEST_F(ComPortsTest, OneDeviceUnderEveryNameHasOneIdentity) {
    SimLine a{test::QuickLine()};
    SimLine b{test::QuickLine()};
    // Both lines must run before their device paths are used below.
    ASSERT_TRUE(a.Start() && b.Start());
    test::TempDir dir;
    const std::string link = dir.Path() + "/link-to-a";
    ASSERT_EQ(symlink(a.DevicePath().c_str(), link.c_str()), 0) << std::strerror(errno);
    SetComPortSysfsRoot(dir.Path());  // no real port
    MapComPort(3, link);
    MapComPort(4, b.DevicePath());

    const std::string identity = DevicePathIdentity(a.DevicePath());
    // Without this check the comparisons below could pass on two empty strings, which mean that
    // there is no device and not that it is the same one.
    ASSERT_NE(identity, "");
    EXPECT_EQ(DevicePathIdentity(link), identity);
    EXPECT_EQ(ComPortIdentity(3), identity);
    EXPECT_NE(ComPortIdentity(4), identity);
    EXPECT_NE(DevicePathIdentity(b.DevicePath()), "");
    EXPECT_EQ(DevicePathIdentity(dir.Path() + "/nothing"), "");
    EXPECT_EQ(DevicePathIdentity(""), "");
    EXPECT_EQ(ComPortIdentity(5), "") << "no device is numbered 5";
}

}  // namespace
}  // namespace vexlo
