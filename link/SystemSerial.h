// The system's side of SerialPort and of the COM numbering: one implementation per platform
// (link/posix/, link/win32/), chosen by the build.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PortIo.h"
#include "SerialPort.h"

namespace vexlo {

struct SystemDeviceOpen {
    // Owns the open device and closes it when destroyed; null on failure.
    std::unique_ptr<PortIo> io;
    // The platform's handle (a file descriptor, or a Win32 HANDLE); -1 on failure.
    intptr_t handle = -1;
    OpenFailure failure;  // why it failed; kind None on success
};

// Opens the serial device at path for this program alone and applies the line settings:
// 8N1, the flow control of the kind, DTR (and RTS unless the driver drives it) held off,
// the read and write time-outs, the speed.
SystemDeviceOpen OpenSystemDevice(const std::string& path, uint32_t baudRate, FlowControl kind);

struct SystemPort {
    int number = 0;           // the system's own COM number; 0 where the system has none
    std::string devicePath;   // what OpenSystemDevice opens
    std::string description;  // the driver's name for it, or maker and product; may be empty
};

// The serial ports that exist. sysfsRoot is where Linux reads them (see SetComPortSysfsRoot);
// other systems ignore it.
std::vector<SystemPort> ListSystemPorts(const std::string& sysfsRoot);

// The device path of COM n where the system numbers every port itself whether or not it is
// listed (Windows); empty where only listed ports have numbers.
std::string SystemComDevice(int number);

// What the device at path is, however it is named: two paths with the same identity open the
// same device (a link and its target, two nodes of one device, COM3 and \\.\COM3). Empty when
// nothing can be found at path.
std::string SystemDeviceIdentity(const std::string& path);

// The part of an open failure's explanation that only the system knows: its words for the
// error and the usual remedy (kind System or InUse with an error code).
std::string DescribeSystemFailure(const OpenFailure& failure);

}  // namespace vexlo
