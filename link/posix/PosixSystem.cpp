// The POSIX side of SystemSerial.h: tty nodes found in sysfs, opened for exclusive use, and
// their failures explained with errno and the device's group.
#include <sys/stat.h>

#include <cerrno>

#include "FdPortIo.h"
#include "PosixSerial.h"
#include "SavedLineSettings.h"
#include "SysfsTty.h"
#include "SystemSerial.h"
#include "SystemText.h"

namespace vexlo {
namespace {

// FdPortIo on a descriptor that it gives back (exclusive use and all) when it goes, with the
// line settings it had when it was opened.
class SerialDeviceIo : public posix::FdPortIo {
public:
    SerialDeviceIo(int fd, const posix::SavedLineSettings& saved)
        : FdPortIo(fd), m_fd(fd), m_saved(saved) {}
    ~SerialDeviceIo() override {
        // Left as it was found: another program, or the console on the port, expects its own.
        posix::RestoreLineSettings(m_fd, m_saved);
        posix::CloseSerialDevice(m_fd);
    }

private:
    int m_fd;
    posix::SavedLineSettings m_saved;
};

std::string PermissionRemedy(const std::string& path) {
    std::string group = posix::DeviceGroupName(path);
    if (group.empty()) {
        group = "dialout";
    } else if (!posix::DeviceGroupMayReadWrite(path)) {
        return "Its group '" + group +
               "' may not read and write it either, so only the device's\n"
               "permissions can change that (for example with a udev rule, MODE=\"0660\").";
    }
    return "The device belongs to the group '" + group +
           "'. Add your user to it:\n"
           "  sudo usermod -aG " +
           group +
           " $USER\n"
           "then log out and in again.";
}

}  // namespace

SystemDeviceOpen OpenSystemDevice(const std::string& path, uint32_t baudRate, FlowControl kind) {
    SystemDeviceOpen result;
    const posix::DeviceOpen opened = posix::OpenSerialDevice(path);
    if (opened.fd < 0) {
        result.failure = OpenFailure{opened.kind, opened.error, path};
        return result;
    }
    const posix::SavedLineSettings saved = posix::SaveLineSettings(opened.fd);
    posix::ApplyLineSettings(opened.fd, baudRate, kind);
    // Bytes that waited before the port opened (a late reply to an earlier program) answer no
    // request of this one.
    posix::DiscardInput(opened.fd);
    result.io = std::make_unique<SerialDeviceIo>(opened.fd, saved);
    result.handle = opened.fd;
    return result;
}

std::vector<SystemPort> ListSystemPorts(const std::string& sysfsRoot) {
    std::vector<SystemPort> ports;
    for (posix::SerialNode& node : posix::ListSerialNodes(sysfsRoot)) {
        ports.push_back(SystemPort{0, std::move(node.devicePath), std::move(node.description)});
    }
    return ports;
}

std::string SystemDeviceIdentity(const std::string& path) {
    struct stat info {};
    // stat follows links, so a /dev/serial/by-id/ link is the node it points at.
    if (stat(path.c_str(), &info) != 0) {
        return {};
    }
    // A character device is the driver's device number, whichever node names it; anything
    // else (a pipe, a file that a test stands in with) is its inode.
    if (S_ISCHR(info.st_mode)) {
        return "char " + std::to_string(info.st_rdev);
    }
    return "node " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

std::string SystemComDevice(int) {
    // Linux has no COM numbers of its own: only the ports that ListComPorts numbers exist.
    return {};
}

std::string DescribeSystemFailure(const OpenFailure& failure) {
    if (failure.error == ENOTTY) {
        return "This is not a serial device.";
    }
    std::string text = posix::SystemErrorText(failure.error) + ".";
    if (failure.error == EACCES || failure.error == EPERM) {
        text += "\n" + PermissionRemedy(failure.path);
    }
    return text;
}

}  // namespace vexlo
