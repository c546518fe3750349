#include "SerialPort.h"

#include "ComPorts.h"
#include "SystemSerial.h"

namespace vexlo {

SerialPort::~SerialPort() {
    // Not through the virtual Close: a derived part is already gone here.
    SerialPort::Close();
}

void SerialPort::Close() {
    // The device's PortIo owns it and closes it.
    m_io.reset();
    m_handle = -1;
}

bool SerialPort::Open() {
    if (IsOpen()) {
        return Fail(OpenError::AlreadyOpen, 0, {});
    }
    if (m_portNumber == 0 || !BaudIndexValid()) {
        return Fail(OpenError::NotSet, 0, {});
    }
    if (m_portNumber < 1) {
        return Fail(OpenError::NoDevice, 0, {});
    }
    const std::string path = ComPortDevice(m_portNumber);
    if (path.empty()) {
        return Fail(OpenError::NoDevice, 0, {});
    }
    return OpenPath(path);
}

bool SerialPort::OpenPath(const std::string& devicePath) {
    // Opening over an open port would pull the device from under whoever reads it.
    if (IsOpen()) {
        return Fail(OpenError::AlreadyOpen, 0, {});
    }
    if (!BaudIndexValid()) {
        return Fail(OpenError::NotSet, 0, {});
    }
    // A device of the program's own making that is numbered like a port (--simulate).
    if (std::unique_ptr<PortIo> own = OpenMappedIo(devicePath)) {
        return OpenIo(std::move(own));
    }
    SystemDeviceOpen opened =
        OpenSystemDevice(devicePath, BaudRateTable[m_baudIndex & 0xFF], m_flowControl);
    if (!opened.io) {
        return Fail(opened.failure.kind, opened.failure.error, devicePath);
    }
    m_handle = opened.handle;
    m_io = std::move(opened.io);
    m_failure = OpenFailure{};
    return true;
}

bool SerialPort::OpenIo(std::unique_ptr<PortIo> io) {
    if (IsOpen()) {
        return Fail(OpenError::AlreadyOpen, 0, {});
    }
    if (!io) {
        return Fail(OpenError::NoDevice, 0, {});
    }
    m_io = std::move(io);
    m_failure = OpenFailure{};
    return true;
}

bool SerialPort::BaudIndexValid() const {
    // Only the low 8 bits index the table; 0 means "not set", and indexes past the table are
    // refused rather than read beyond it.
    const int index = m_baudIndex & 0xFF;
    return index >= 1 && index < static_cast<int>(BaudRateTable.size());
}

bool SerialPort::Fail(OpenError kind, int error, const std::string& path) {
    m_failure = OpenFailure{kind, error, path};
    return false;
}

}  // namespace vexlo
