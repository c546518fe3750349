#include "PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexlo {
namespace {

std::string Describe(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// The settings a serial port of the controller's line would have, so that a program that reads
// them back before setting its own finds a sensible line.
bool MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B2400);
    cfsetospeed(&tio, B2400);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

std::string ReadLink(const std::string& path) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

PseudoTerminal::~PseudoTerminal() {
    Close();
}

bool PseudoTerminal::Open(const std::string& linkPath, std::string& error) {
    Close();
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = Describe("posix_openpt", errno);
        return false;
    }
    char name[128];
    // The slave stays locked until unlockpt, so nobody can open it before it is raw.
    if (grantpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0 || !MakeRaw(master) ||
        unlockpt(master) != 0) {
        error = Describe("pseudo-terminal set-up", errno);
        close(master);
        return false;
    }
    const int flags = fcntl(master, F_GETFL);
    if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = Describe("fcntl", errno);
        close(master);
        return false;
    }
    m_master = master;
    m_slavePath = name;
    if (linkPath.empty()) {
        return true;
    }

    struct stat st {};
    if (lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = linkPath + " exists and is not a symbolic link";
        Close();
        return false;
    }
    // Made beside the link and renamed over it, so the link never names nothing or a stale pty.
    const std::string temporary = linkPath + ".tmp" + std::to_string(getpid());
    unlink(temporary.c_str());  // a leftover of a killed run; its absence is the usual case
    if (symlink(m_slavePath.c_str(), temporary.c_str()) != 0) {
        error = Describe(("symlink " + linkPath).c_str(), errno);
        Close();
        return false;
    }
    if (rename(temporary.c_str(), linkPath.c_str()) != 0) {
        error = Describe(("rename to " + linkPath).c_str(), errno);
        unlink(temporary.c_str());
        Close();
        return false;
    }
    m_linkPath = linkPath;
    return true;
}

void PseudoTerminal::Close() {
    if (!m_linkPath.empty()) {
        // Another program may have taken the link over since; leave it to that program then.
        if (ReadLink(m_linkPath) == m_slavePath) {
            unlink(m_linkPath.c_str());
        }
        m_linkPath.clear();
    }
    if (m_master >= 0) {
        close(m_master);
        m_master = -1;
    }
}

}  // namespace vexlo
