// FdPortIo: reads and writes an open tty descriptor with the serial port's time-outs, timed
// with poll, and tells a hang-up from silence.
#pragma once

#include "PortIo.h"

namespace vexlo::posix {

class FdPortIo : public PortIo {
public:
    // Does not take the descriptor; SerialPort closes it.
    explicit FdPortIo(int fd) : m_fd(fd) {}

    ReadResult ReadByte(uint8_t& byte) override;
    // Returns once the bytes have left the driver's output queue, as a blocking serial write
    // does, or at the write time-out.
    WriteResult Write(const uint8_t* bytes, size_t count) override;

private:
    int m_fd;
};

}  // namespace vexlo::posix
