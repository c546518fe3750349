// Finds the serial ports that really exist by reading the tty class in sysfs.
#pragma once

#include <string>
#include <vector>

namespace vexlo::posix {

struct SerialNode {
    std::string name;         // e.g. ttyUSB0
    std::string devicePath;   // /dev/<name>
    std::string description;  // USB maker, product and serial number; empty when unknown
};

// The serial nodes under root (a /sys/class/tty tree) in the order they are numbered: ttyS*
// with a UART behind them, ttyUSB*, ttyACM*, then every other tty with a device behind it;
// each group by name and number. Nodes without a device (virtual consoles, ptmx) are left
// out. An unreadable root gives an empty list.
std::vector<SerialNode> ListSerialNodes(const std::string& root);

}  // namespace vexlo::posix
