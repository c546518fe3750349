#include "InterruptGuard.h"

#include <windows.h>

namespace vexlo {
namespace {

// Written by the console's handler thread, read by the waits of the command that installed it.
std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // As SIGINT on Linux: the command ends on its own.
        g_interrupted.store(true);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // As SIGTERM on Linux. The system ends the process as soon as this handler returns, so
        // it never does: the command ends itself and the process with its own status, or the
        // system ends it after its grace (5 s for a closed console).
        g_interrupted.store(true);
        Sleep(INFINITE);
        return TRUE;
    default:
        // A user logging off: a program started as a service sees every user's, so it is not
        // taken as the end.
        return FALSE;
    }
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_interrupted.store(false);
    (void)SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptGuard::~InterruptGuard() {
    (void)SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

const std::atomic<bool>& InterruptGuard::Flag() const {
    return g_interrupted;
}

}  // namespace vexlo
