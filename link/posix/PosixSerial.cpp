#include "PosixSerial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>

namespace vexlo::posix {
namespace {

constexpr cc_t kXonChar = 0x11;
constexpr cc_t kXoffChar = 0x13;

// Each step reads the settings afresh and writes them back; a step the driver refuses does not
// stop the next one.
template <class Change>
void ChangeSettings(int fd, Change change) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        return;
    }
    change(settings);
    (void)tcsetattr(fd, TCSANOW, &settings);
}

void SetRawByteStream(int fd) {
    ChangeSettings(fd, [](termios& t) {
        t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK);
        t.c_oflag &= ~OPOST;
        t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        // Modem status lines must not hang the port up; the receiver must be on.
        t.c_cflag |= CLOCAL | CREAD;
    });
}

void SetCharacterFormat(int fd) {
    ChangeSettings(fd, [](termios& t) {
        t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
        t.c_cflag |= CS8;
    });
}

void SetFlowControl(int fd, FlowControl kind) {
    ChangeSettings(fd, [kind](termios& t) {
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        t.c_cflag &= ~CRTSCTS;
        switch (kind) {
        case FlowControl::XonXoff:
            t.c_iflag |= IXON | IXOFF;
            t.c_cc[VSTART] = kXonChar;
            t.c_cc[VSTOP] = kXoffChar;
            break;
        case FlowControl::RtsCts:
            t.c_cflag |= CRTSCTS;
            t.c_cc[VSTART] = 0;
            t.c_cc[VSTOP] = 0;
            break;
        default:
            break;
        }
    });
}

void DropModemLines(int fd, FlowControl kind) {
    // With RTS/CTS the driver drives RTS itself; otherwise both lines are held off.
    int lines = TIOCM_DTR;
    if (kind != FlowControl::RtsCts) {
        lines |= TIOCM_RTS;
    }
    // A pseudo-terminal has no modem lines and answers ENOTTY; that is not a reason to refuse
    // the port.
    (void)ioctl(fd, TIOCMBIC, &lines);
}

void SetNoDriverTimeouts(int fd) {
    // Every read and write is timed with poll on the non-blocking descriptor, so the driver
    // keeps no timer of its own. VMIN 1 (not 0) makes an empty read say EAGAIN, so that a read
    // of 0 bytes only ever means the device is gone.
    ChangeSettings(fd, [](termios& t) {
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    });
}

bool SpeedConstant(uint32_t rate, speed_t& speed) {
    switch (rate) {
    case 110:
        speed = B110;
        return true;
    case 300:
        speed = B300;
        return true;
    case 600:
        speed = B600;
        return true;
    case 1200:
        speed = B1200;
        return true;
    case 2400:
        speed = B2400;
        return true;
    case 4800:
        speed = B4800;
        return true;
    case 9600:
        speed = B9600;
        return true;
    case 19200:
        speed = B19200;
        return true;
    case 38400:
        speed = B38400;
        return true;
    case 57600:
        speed = B57600;
        return true;
    case 115200:
        speed = B115200;
        return true;
    default:
        return false;
    }
}

void SetSpeed(int fd, uint32_t rate) {
    speed_t speed{};
    if (SpeedConstant(rate, speed)) {
        ChangeSettings(fd, [speed](termios& t) {
            (void)cfsetispeed(&t, speed);
            (void)cfsetospeed(&t, speed);
        });
        return;
    }
    // Rates such as 14400 or 256000 have no constant; many USB adapters take them anyway.
    (void)SetCustomBaudRate(fd, rate);
}

}  // namespace

DeviceOpen OpenSerialDevice(const std::string& path) {
    DeviceOpen result;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        // A tty that another program opened with TIOCEXCL refuses everyone but root with EBUSY.
        result.kind = result.error == EBUSY ? OpenError::InUse : OpenError::System;
        return result;
    }
    if (!isatty(fd)) {
        ::close(fd);
        result.error = ENOTTY;
        result.kind = OpenError::System;
        return result;
    }
    // The lock that other serial programs take too; it also stops root, which TIOCEXCL does not.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result.error = errno;
        result.kind = result.error == EWOULDBLOCK ? OpenError::InUse : OpenError::System;
        ::close(fd);
        return result;
    }
    // Keeps later openers out even when they do not use flock. Not fatal if refused.
    (void)ioctl(fd, TIOCEXCL);
    result.fd = fd;
    return result;
}

void ApplyLineSettings(int fd, uint32_t baudRate, FlowControl kind) {
    SetRawByteStream(fd);
    SetCharacterFormat(fd);
    SetFlowControl(fd, kind);
    DropModemLines(fd, kind);
    SetNoDriverTimeouts(fd);
    SetSpeed(fd, baudRate);
}

void DiscardInput(int fd) {
    // Not fatal if refused: a driver that cannot flush still leaves a usable port.
    (void)tcflush(fd, TCIFLUSH);
}

void CloseSerialDevice(int fd) {
    if (fd < 0) {
        return;
    }
    // The exclusive flag outlives this descriptor while anyone else keeps the tty open (the
    // simulator keeps its side open), so it is given back; failure changes nothing for us.
    (void)ioctl(fd, TIOCNXCL);
    // The flock goes with the descriptor. close is not retried on EINTR: Linux has released
    // the descriptor already.
    (void)::close(fd);
}

}  // namespace vexlo::posix
