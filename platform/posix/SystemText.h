// What the system says about a device and an error, in words for the user.
#pragma once

#include <string>

namespace vexlo::posix {

// The system's text for an errno value.
std::string SystemErrorText(int error);
// The name of the group that owns the device node (or its number when the group has no name);
// empty when the node cannot be examined.
std::string DeviceGroupName(const std::string& devicePath);
// True when the node's group may both read and write it (so that joining the group helps).
bool DeviceGroupMayReadWrite(const std::string& devicePath);

}  // namespace vexlo::posix
