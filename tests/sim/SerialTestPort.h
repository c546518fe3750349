// SerialTestPort: the tester's end of the simulated line in tests, opened and set up the way the
// serial code opens a port, with reads bounded by deadlines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "SimController.h"

namespace vexlo::test {

class SerialTestPort {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<uint8_t>;

    SerialTestPort() = default;
    ~SerialTestPort() { Close(); }
    SerialTestPort(const SerialTestPort&) = delete;
    SerialTestPort& operator=(const SerialTestPort&) = delete;

    bool Open(const std::string& path) {
        Close();
        m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            return false;
        }
        termios tio{};
        tcgetattr(m_fd, &tio);
        cfmakeraw(&tio);
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        cfsetispeed(&tio, B2400);
        cfsetospeed(&tio, B2400);
        tcsetattr(m_fd, TCSANOW, &tio);
        m_hungUp = false;
        return true;
    }

    void Close() {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }

    bool Write(const Bytes& bytes) {
        return write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Reads until `silence` passes without a byte (after the first byte, or from the start when
    // nothing comes), until `limit` bytes have come, or until `deadline` passes.
    Bytes ReadUntilSilence(std::chrono::milliseconds silence,
                           std::chrono::milliseconds deadline = std::chrono::seconds(5),
                           size_t limit = SIZE_MAX) {
        Bytes bytes;
        const Clock::time_point end = Clock::now() + deadline;
        Clock::time_point quietSince = Clock::now();
        while (bytes.size() < limit && Clock::now() < end && Clock::now() - quietSince < silence) {
            if (!ReadSome(bytes, 5, limit)) {
                break;
            }
            if (m_lastReadGotBytes) {
                quietSince = Clock::now();
            }
        }
        return bytes;
    }

    // Reads until n bytes have come or the deadline passes.
    Bytes ReadExactly(size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        Bytes bytes;
        const Clock::time_point end = Clock::now() + deadline;
        while (bytes.size() < n && Clock::now() < end && ReadSome(bytes, 10, n)) {
        }
        return bytes;
    }

    // True once the other end has gone (a hang-up or EIO), waiting up to the deadline.
    bool WaitForHangUp(std::chrono::milliseconds deadline) {
        const Clock::time_point end = Clock::now() + deadline;
        Bytes ignored;
        while (!m_hungUp && Clock::now() < end && ReadSome(ignored, 10, SIZE_MAX)) {
        }
        return m_hungUp;
    }

    bool HungUp() const { return m_hungUp; }

private:
    // One poll of up to waitMs and one read; false when the line has hung up.
    bool ReadSome(Bytes& bytes, int waitMs, size_t limit) {
        m_lastReadGotBytes = false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) {
            return true;
        }
        uint8_t buffer[256];
        const size_t room = std::min(sizeof buffer, limit - bytes.size());
        const ssize_t n = read(m_fd, buffer, room);
        if (n > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
            m_lastReadGotBytes = true;
            return true;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR) || (p.revents & POLLHUP)) {
            m_hungUp = true;
            return false;
        }
        return true;
    }

    int m_fd = -1;
    bool m_hungUp = false;
    bool m_lastReadGotBytes = false;
};

// The frame with its checksum appended: the complement of the 8-bit sum of its bytes.
inline std::vector<uint8_t> WithChecksum(std::vector<uint8_t> frame) {
    SimController::AppendChecksum(frame);
    return frame;
}

}  // namespace vexlo::test
