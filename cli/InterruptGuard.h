// InterruptGuard: lets Ctrl-C and SIGTERM (on Windows Ctrl-Break and closing the console) end a
// command cleanly: the command sees the flag, closes the port and returns, instead of the
// process dying with the line half-used.
#pragma once

#include <atomic>

namespace vexlo {

class InterruptGuard {
public:
    // Clears the flag and catches the interrupt until the guard goes.
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // Set once the user has interrupted.
    const std::atomic<bool>& Flag() const;
};

}  // namespace vexlo
