// The console of fleet --watch on Windows: virtual-terminal sequences switched on for the
// output (Windows 10 and later), keys read without echo or line editing, and both modes given
// back at the end. Ctrl-C stays the console's interrupt, which the command's guard sees.
#include "FleetTerminal.h"

#include <windows.h>

namespace vexlo {

namespace {

constexpr const char* kEnter = "\x1b[?1049h\x1b[?25l";
constexpr const char* kLeave = "\x1b[?25h\x1b[?1049l";

struct SavedModes {
    DWORD input = 0;
    DWORD output = 0;
};

void WriteAll(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const char* data = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(out, data, left, &written, nullptr) || written == 0) {
            return;  // a console that went away: nothing more to show
        }
        data += written;
        left -= written;
    }
}

}  // namespace

FleetTerminal::~FleetTerminal() {
    Restore();
}

bool FleetTerminal::Open(std::string* error) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    auto* saved = new SavedModes;
    if (!GetConsoleMode(in, &saved->input) || !GetConsoleMode(out, &saved->output)) {
        *error = "--watch needs a console on standard input and output";
        delete saved;
        return false;
    }
    const DWORD output =
        saved->output | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    if (!SetConsoleMode(out, output)) {
        *error =
            "--watch needs a console that understands terminal sequences (Windows 10 or "
            "later)";
        delete saved;
        return false;
    }
    // ENABLE_PROCESSED_INPUT kept: Ctrl-C is still the console's interrupt.
    SetConsoleMode(
        in, (saved->input & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT);
    m_saved = saved;
    m_open = true;
    WriteAll(kEnter);
    return true;
}

void FleetTerminal::Restore() {
    if (!m_open) {
        return;
    }
    WriteAll(kLeave);
    auto* saved = static_cast<SavedModes*>(m_saved);
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved->input);
    SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), saved->output);
    delete saved;
    m_saved = nullptr;
    m_open = false;
}

FleetTerminal::Size FleetTerminal::CurrentSize() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        return {};
    }
    return {info.srWindow.Right - info.srWindow.Left + 1,
            info.srWindow.Bottom - info.srWindow.Top + 1};
}

char FleetTerminal::ReadKey(std::chrono::milliseconds wait) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (WaitForSingleObject(in, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) {
        return 0;
    }
    INPUT_RECORD record{};
    DWORD count = 0;
    // Mouse, focus and size events wake the wait too; only a key pressed down is a key.
    if (!ReadConsoleInputA(in, &record, 1, &count) || count == 0 || record.EventType != KEY_EVENT ||
        !record.Event.KeyEvent.bKeyDown) {
        return 0;
    }
    return record.Event.KeyEvent.uChar.AsciiChar;
}

// Windows has no hang-up signal: closing the console window reaches the command's interrupt
// guard (as Ctrl-C does), which ends the watch and gives the console back.
bool FleetTerminal::HungUp() const {
    return false;
}

void FleetTerminal::Draw(const std::string& screen) {
    std::string out = "\x1b[H";
    std::size_t start = 0;
    while (start < screen.size()) {
        const std::size_t end = screen.find('\n', start) == std::string::npos
                                    ? screen.size()
                                    : screen.find('\n', start);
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
