#include "FdPortIo.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <thread>

#include "SerialPort.h"

namespace vexlo::posix {
namespace {

using Clock = std::chrono::steady_clock;

// How often a write looks whether its bytes have left the output queue; a byte takes about
// 4 ms at 2400 baud.
constexpr auto kDrainPoll = std::chrono::milliseconds(2);

// Milliseconds left until the deadline, rounded up so that poll never returns early; 0 once
// it has passed.
int RemainingMs(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// A dead device answers every read at once. Taking the rest of the read time-out keeps the
// worker's cadence the same as on a silent line, so it never spins.
ReadResult AfterTimeout(ReadResult result, Clock::time_point deadline) {
    std::this_thread::sleep_until(deadline);
    return result;
}

bool IsHangUpError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

}  // namespace

ReadResult FdPortIo::ReadByte(uint8_t& byte) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReadSilenceMs);
    for (;;) {
        pollfd entry{m_fd, POLLIN, 0};
        const int ready = poll(&entry, 1, RemainingMs(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return AfterTimeout(ReadResult::Error, deadline);
        }
        if (ready == 0) {
            if (RemainingMs(deadline) > 0) {
                continue;
            }
            return ReadResult::Silence;
        }
        if ((entry.revents & POLLIN) != 0) {
            const ssize_t got = read(m_fd, &byte, 1);
            if (got == 1) {
                return ReadResult::Byte;
            }
            if (got == 0) {
                // End of file on a tty: the far end is gone.
                return AfterTimeout(ReadResult::HangUp, deadline);
            }
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return AfterTimeout(IsHangUpError(errno) ? ReadResult::HangUp : ReadResult::Error,
                                deadline);
        }
        if ((entry.revents & POLLHUP) != 0) {
            return AfterTimeout(ReadResult::HangUp, deadline);
        }
        return AfterTimeout(ReadResult::Error, deadline);
    }
}

WriteResult FdPortIo::Write(const uint8_t* bytes, size_t count) {
    const auto deadline =
        Clock::now() +
        std::chrono::milliseconds(kWriteMsPerByte * static_cast<int>(count) + kWriteExtraMs);
    size_t done = 0;
    while (done < count) {
        const ssize_t put = write(m_fd, bytes + done, count - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && errno != EAGAIN) {
            return IsHangUpError(errno) ? WriteResult::HangUp : WriteResult::Error;
        }
        // The output buffer is full (flow control held, or a slow line): wait for room.
        const int waitMs = RemainingMs(deadline);
        if (waitMs == 0) {
            return WriteResult::TimedOut;
        }
        pollfd entry{m_fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            return WriteResult::Error;
        }
        if (ready > 0 && (entry.revents & POLLOUT) == 0) {
            return (entry.revents & POLLHUP) != 0 ? WriteResult::HangUp : WriteResult::Error;
        }
    }
    // The write is over when the bytes are on the line, not when the driver has them.
    for (;;) {
        int queued = 0;
        if (ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            return WriteResult::Done;
        }
        if (RemainingMs(deadline) == 0) {
            return WriteResult::TimedOut;
        }
        std::this_thread::sleep_for(kDrainPoll);
    }
}

}  // namespace vexlo::posix
