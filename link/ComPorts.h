// The program's COM numbering: COM n stands for a device path on Linux.
#pragma once

#include <string>
#include <vector>

namespace vexlo {

struct ComPortInfo {
    int number;               // the N of COMN
    std::string devicePath;   // e.g. /dev/ttyUSB0
    std::string description;  // USB maker, product and serial number where sysfs tells; may be empty
};

// The device path of COM n; empty when there is none.
std::string ComPortDevice(int number);
// Maps COM n to a device path ahead of the enumerated ports; an empty path removes the mapping.
void MapComPort(int number, const std::string& devicePath);
// The numbered ports in COM order.
std::vector<ComPortInfo> ListComPorts();
// Where enumeration reads the tty classes (default /sys/class/tty); tests point it at a
// recorded tree, or at an empty folder so that only mapped ports exist.
void SetComPortSysfsRoot(const std::string& root);

}  // namespace vexlo
