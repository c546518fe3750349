/*
 * Turns a recorded open failure into text for the user, choosing by its kind. Kinds settled here
 * get a fixed sentence, and System failures go on to the platform's own description.
 */
#include "OpenFailureText.h"

#include "SystemSerial.h"

namespace vexlo {

std::string DescribeOpenFailure(const OpenFailure& failure, int portNumber) {
    const std::string device = "Device: " + failure.path + "\n";
    switch (failure.kind) {
    case OpenError::None:
        return {};
    case OpenError::NotSet:
    case OpenError::NoDevice:
        // Without a path the number is all there is to name: port 7 gives "No device is numbered
        // COM7."
        if (!failure.path.empty()) {
            return device + "No such device.";
        }
        return "No device is numbered COM" + std::to_string(portNumber) + ".";
    case OpenError::AlreadyOpen:
        return "The port is already open.";
    case OpenError::InUse:
        return device + "The port is in use by another program.";
    case OpenError::NotSerial:
        return device + "This is not a serial port.";
    case OpenError::System:
        break;
    }
    return device + DescribeSystemFailure(failure);
}

}  // namespace vexlo
