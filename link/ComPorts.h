// The program's COM numbering: COM n stands for a device path on Linux, and is the system's
// own COM n on Windows; either way a number can be mapped to a device of the program's own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PortIo.h"

namespace vexlo {

struct ComPortInfo {
    int number;              // the N of COMN
    std::string devicePath;  // e.g. /dev/ttyUSB0
    std::string
        description;  // USB maker, product and serial number where sysfs tells; may be empty
};

// The device path of COM n; empty when there is none.
std::string ComPortDevice(int number);
// What COM n is, so that it can be told to be the same device as a path or another number
// (SystemDeviceIdentity); empty when no device is found under it.
std::string ComPortIdentity(int number);
// The same for a device path.
std::string DevicePathIdentity(const std::string& path);
// Maps COM n to a device path ahead of the enumerated ports; an empty path removes the mapping.
void MapComPort(int number, const std::string& devicePath);
// Maps COM n to a device of the program's own making, called name in listings and messages;
// open makes a fresh device at each open of the port. MapComPort(n, "") removes it.
void MapComPortIo(int number, const std::string& name,
                  std::function<std::unique_ptr<PortIo>()> open);
// A fresh device of the one mapped under name; null when name is not such a device.
std::unique_ptr<PortIo> OpenMappedIo(const std::string& name);
// The numbered ports in COM order.
std::vector<ComPortInfo> ListComPorts();
// The ports that a scan up to highestPort tries, in COM order: the listed ones, and on Windows
// every number up to highestPort, since a port that the system does not list may still open.
std::vector<ComPortInfo> ScanCandidates(int highestPort);
// Where enumeration reads the tty classes (default /sys/class/tty); tests point it at a
// recorded tree, or at an empty folder so that only mapped ports exist.
void SetComPortSysfsRoot(const std::string& root);

}  // namespace vexlo
