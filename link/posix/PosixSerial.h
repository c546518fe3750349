// The POSIX side of SerialPort: opening a tty node for exclusive use, its line settings, and
// closing it.
#pragma once

#include <cstdint>
#include <string>

#include "SerialPort.h"

namespace vexlo::posix {

struct DeviceOpen {
    int fd = -1;                       // -1 on failure
    OpenError kind = OpenError::None;  // System or InUse on failure
    int error = 0;                     // errno on failure
};

// Opens a serial device for reading and writing, non-blocking, and takes it for this program
// alone: a device that another program holds fails with InUse.
DeviceOpen OpenSerialDevice(const std::string& path);
// Raw 8N1 with the receiver on and modem control lines ignored, the flow control of the kind,
// DTR (and RTS unless the driver drives it) dropped, no read time-out in the driver (reads are
// timed with poll), and the speed. Every result is ignored: a driver that refuses a setting
// still leaves a usable port, as it would elsewhere.
void ApplyLineSettings(int fd, uint32_t baudRate, FlowControl kind);
// Throws away whatever the device has received and nobody has read yet.
void DiscardInput(int fd);
// Gives up exclusive use and closes.
void CloseSerialDevice(int fd);
// Sets a rate that has no termios constant through the kernel's arbitrary-rate interface.
// False when the driver refuses.
bool SetCustomBaudRate(int fd, uint32_t baudRate);

}  // namespace vexlo::posix
