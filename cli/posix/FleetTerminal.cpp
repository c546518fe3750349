#include "FleetTerminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace vexlo {

namespace {

// The alternate screen keeps the user's scrollback as it was; the cursor is hidden so that it
// does not flicker across the table.
constexpr const char* kEnter = "\x1b[?1049h\x1b[?25l";
constexpr const char* kLeave = "\x1b[?25h\x1b[?1049l";

// Written by the SIGHUP handler, read by the watch's loop.
std::atomic<bool> g_hungUp{false};

void OnHangUp(int) {
    g_hungUp.store(true);
}

void WriteAll(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // a terminal that went away: nothing more to show
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

FleetTerminal::~FleetTerminal() {
    Restore();
}

bool FleetTerminal::Open(std::string* error) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        *error = "--watch needs a terminal on standard input and output";
        return false;
    }
    auto* saved = new termios{};
    if (tcgetattr(STDIN_FILENO, saved) != 0) {
        *error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
        delete saved;
        return false;
    }
    termios raw = *saved;
    // Keys come one at a time and are not echoed; ISIG stays, so Ctrl-C is still the signal
    // that the command's guard turns into a clean end.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        *error = std::string("cannot set the terminal: ") + std::strerror(errno);
        delete saved;
        return false;
    }
    m_saved = saved;
    m_open = true;
    // A hang-up (the window closed, or kill -HUP) would end the process with the terminal
    // still on the alternate screen and its cursor hidden: caught, it ends the watch as q does.
    g_hungUp.store(false);
    struct sigaction action {};
    action.sa_handler = &OnHangUp;
    sigemptyset(&action.sa_mask);
    using SignalAction = struct sigaction;
    auto* savedHup = new SignalAction{};
    sigaction(SIGHUP, &action, savedHup);
    m_savedHup = savedHup;
    WriteAll(kEnter);
    return true;
}

bool FleetTerminal::HungUp() const {
    return g_hungUp.load();
}

void FleetTerminal::Restore() {
    if (!m_open) {
        return;
    }
    WriteAll(kLeave);
    auto* saved = static_cast<termios*>(m_saved);
    tcsetattr(STDIN_FILENO, TCSANOW, saved);
    delete saved;
    m_saved = nullptr;
    auto* savedHup = static_cast<struct sigaction*>(m_savedHup);
    sigaction(SIGHUP, savedHup, nullptr);
    delete savedHup;
    m_savedHup = nullptr;
    m_open = false;
}

FleetTerminal::Size FleetTerminal::CurrentSize() const {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return {};  // 80 x 24, the size a terminal that does not say is assumed to have
    }
    return {size.ws_col, size.ws_row};
}

char FleetTerminal::ReadKey(std::chrono::milliseconds wait) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // EINTR (a signal, Ctrl-C among them) ends the wait early; the caller looks at its flag.
    if (poll(&input, 1, static_cast<int>(wait.count())) <= 0) {
        return 0;
    }
    char key = 0;
    return read(STDIN_FILENO, &key, 1) == 1 ? key : 0;
}

void FleetTerminal::Draw(const std::string& screen) {
    std::string out = "\x1b[H";
    std::size_t start = 0;
    while (start < screen.size()) {
        const std::size_t end = std::min(screen.find('\n', start), screen.size());
        out.append(screen, start, end - start);
        out += "\x1b[K";
        start = end + 1;
        if (start < screen.size()) {
            out += "\r\n";
        }
    }
    out += "\x1b[J";
    WriteAll(out);
}

}  // namespace vexlo
