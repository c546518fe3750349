// PortIo: the byte-level seam between the connection worker and a serial device, so that the
// worker's receive path can run against a device of a test's or a fuzzer's own making.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexlo {

enum class ReadResult {
    Byte,     // one byte was read
    Silence,  // nothing came within the read time-out
    HangUp,   // the device is gone (unplugged, far end closed); the read still took its time-out
    Error,    // any other failure; the read still took its time-out
};

enum class WriteResult {
    Done,      // every byte was handed to the driver
    TimedOut,  // the write time-out passed first
    HangUp,    // the device is gone
    Error,     // any other failure
};

class PortIo {
public:
    virtual ~PortIo() = default;
    // Returns on the first byte or after the read time-out. Anything but Byte counts as an
    // empty read for the worker, and must not come back sooner than a Silence would, so that a
    // dead device cannot make the worker spin.
    virtual ReadResult ReadByte(uint8_t& byte) = 0;
    // Writes all bytes or gives up at the write time-out for that many bytes.
    virtual WriteResult Write(const uint8_t* bytes, size_t count) = 0;
};

}  // namespace vexlo
