#include "InterruptGuard.h"

#include <windows.h>

namespace vexlo {
namespace {

// Written by the console's handler thread, read by the waits of the command that installed it.
std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        g_interrupted.store(true);
        return TRUE;  // handled: the command ends on its own
    }
    return FALSE;  // closing the console or logging off ends the process as usual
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
