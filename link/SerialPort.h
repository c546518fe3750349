// SerialPort: opens one numbered COM port (or a device node by path), applies the fixed line
// settings the controller needs, and closes it again. Reading and writing go through Io().
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "PortIo.h"

namespace vexlo {

enum class FlowControl : uint8_t {
    None = 0,     // no flow control; DTR and RTS held off
    XonXoff = 1,  // XON 0x11 / XOFF 0x13 both ways; DTR and RTS held off
    RtsCts = 2,   // CTS watched for output, RTS driven by the driver; DTR held off
};

// Index 0 means "not set" and is refused by Open.
inline constexpr std::array<uint32_t, 16> BaudRateTable = {
    0,     110,   300,   600,   1200,  2400,   4800,   9600,
    14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000,
};

constexpr int kBaudIndex2400 = 5;
// A one-byte read returns empty after this much silence.
constexpr int kReadSilenceMs = 100;
// A write of n bytes gives up after kWriteMsPerByte * n + kWriteExtraMs.
constexpr int kWriteMsPerByte = 100;
constexpr int kWriteExtraMs = 100;

// Why the last Open failed.
enum class OpenError {
    None,         // the last open succeeded, or none was tried
    NotSet,       // port number 0, or a baud index outside the table
    NoDevice,     // no device path is numbered with this port number
    InUse,        // another program holds the device
    System,       // the system refused; see the error code
    AlreadyOpen,  // Open on an open port (the open device is kept)
    NotSerial,    // the device opened but does not take serial line settings
};

struct OpenFailure {
    OpenError kind = OpenError::None;
    int error = 0;     // errno (Windows: GetLastError) for System, NotSerial, and InUse when the
                       // system said so
    std::string path;  // the device path tried; empty for NotSet and NoDevice
};

class SerialPort {
public:
    SerialPort() = default;
    virtual ~SerialPort();
    // Closes the device when one is open; harmless when closed.
    virtual void Close();

    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device numbered with the port number (see ComPorts.h) and configures it; what
    // waited in its input before is thrown away. Expects a closed port. False leaves it closed;
    // LastFailure() tells why. Close puts the device's own settings back.
    bool Open();
    // The same for a device path; the port number is not used.
    bool OpenPath(const std::string& devicePath);
    // Takes a device of the program's own making (tests, fuzzers) as an open port.
    bool OpenIo(std::unique_ptr<PortIo> io);

    bool IsOpen() const { return m_io != nullptr; }
    // The file descriptor (Windows: the HANDLE) of an opened device; -1 when closed or for an
    // OpenIo device.
    intptr_t Handle() const { return m_handle; }
    // Null when closed.
    PortIo* Io() const { return m_io.get(); }

    void SetPortNumber(int number) { m_portNumber = number; }
    int PortNumber() const { return m_portNumber; }
    // Only the low 8 bits index BaudRateTable.
    void SetBaudIndex(int index) { m_baudIndex = index; }
    int BaudIndex() const { return m_baudIndex; }
    void SetFlowControl(FlowControl kind) { m_flowControl = kind; }
    FlowControl GetFlowControl() const { return m_flowControl; }

    const OpenFailure& LastFailure() const { return m_failure; }

private:
    bool BaudIndexValid() const;
    bool Fail(OpenError kind, int error, const std::string& path);

    intptr_t m_handle = -1;
    int m_portNumber = 0;  // the N of COMN; 0: not set
    int m_baudIndex = 0;   // 0: not set
    FlowControl m_flowControl = FlowControl::None;
    std::unique_ptr<PortIo> m_io;  // present exactly while the port is open
    OpenFailure m_failure;
};

}  // namespace vexlo
