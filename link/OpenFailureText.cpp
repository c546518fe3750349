#include "OpenFailureText.h"

#include <cerrno>

#include "posix/SystemText.h"

namespace vexlo {
namespace {

std::string PermissionRemedy(const std::string& path) {
    std::string group = posix::DeviceGroupName(path);
    if (group.empty()) {
        group = "dialout";
    } else if (!posix::DeviceGroupMayReadWrite(path)) {
        return "Its group '" + group + "' may not read and write it either, so only the device's\n"
               "permissions can change that (for example with a udev rule, MODE=\"0660\").";
    }
    return "The device belongs to the group '" + group + "'. Add your user to it:\n"
           "  sudo usermod -aG " + group + " $USER\n"
           "then log out and in again.";
}

}  // namespace

std::string DescribeOpenFailure(const OpenFailure& failure, int portNumber) {
    const std::string device = "Device: " + failure.path + "\n";
    switch (failure.kind) {
    case OpenError::None:
        return {};
    case OpenError::NotSet:
    case OpenError::NoDevice:
        if (!failure.path.empty()) {
            return device + "No such device.";
        }
        return "No device is numbered COM" + std::to_string(portNumber) + ".";
    case OpenError::AlreadyOpen:
        return "The port is already open.";
    case OpenError::InUse:
        return device + "The port is in use by another program.";
    case OpenError::System:
        break;
    }
    if (failure.error == ENOTTY) {
        return device + "This is not a serial device.";
    }
    std::string text = device + posix::SystemErrorText(failure.error) + ".";
    if (failure.error == EACCES || failure.error == EPERM) {
        text += "\n" + PermissionRemedy(failure.path);
    }
    return text;
}

}  // namespace vexlo
