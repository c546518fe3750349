#include "InterruptGuard.h"

#include <csignal>

namespace vexlo {
namespace {

// Written by the signal handler, read by the waits of the command that installed it.
std::atomic<bool> g_interrupted{false};
struct sigaction g_oldInt {};
struct sigaction g_oldTerm {};

extern "C" void OnInterrupt(int) {
    g_interrupted.store(true);
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_interrupted.store(false);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
}

InterruptGuard::~InterruptGuard() {
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
}

const std::atomic<bool>& InterruptGuard::Flag() const {
    return g_interrupted;
}

}  // namespace vexlo
