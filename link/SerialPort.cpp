#include "SerialPort.h"

#include "ComPorts.h"
#include "posix/FdPortIo.h"
#include "posix/PosixSerial.h"

namespace vexlo {

SerialPort::~SerialPort() {
    // Not through the virtual Close: a derived part is already gone here.
    SerialPort::Close();
}

void SerialPort::Close() {
    m_io.reset();
    if (m_handle != -1) {
        // Left as it was found: another program, or the console on the port, expects its own.
        posix::RestoreLineSettings(m_handle, m_savedLine);
        m_savedLine = {};
        posix::CloseSerialDevice(m_handle);
        m_handle = -1;
    }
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
    const posix::DeviceOpen opened = posix::OpenSerialDevice(devicePath);
    if (opened.fd < 0) {
        return Fail(opened.kind, opened.error, devicePath);
    }
    m_handle = opened.fd;
    m_savedLine = posix::SaveLineSettings(m_handle);
    posix::ApplyLineSettings(m_handle, BaudRateTable[m_baudIndex & 0xFF], m_flowControl);
    // Bytes that waited before the port opened (a late reply to an earlier program) answer no
    // request of this one.
    posix::DiscardInput(m_handle);
    m_io = std::make_unique<posix::FdPortIo>(m_handle);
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
