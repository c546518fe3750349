#include "STThread.h"

#include <chrono>
#include <system_error>

namespace vexlo {

STThread::~STThread() {
    m_run = false;
    if (!m_stopped && !WaitStopped(kDestructorWaitMs)) {
        // Destroying a running std::thread would end the program, and leaving it behind
        // detached would let it outlive this object: wait for it.
        WaitStopped(kWaitForever);
    }
    JoinIfEnded();
}

bool STThread::Start() {
    if (!m_stopped) {
        return true;
    }
    // A thread that ended on its own (or outlived a Stop) is joined before a new one is made.
    JoinIfEnded();
    // Set before the thread exists, so that a Stop coming before the thread has begun waits
    // for it, and a Run that tests m_run first returns at once.
    m_run = true;
    m_stopped = false;
    try {
        m_thread = std::thread(&STThread::ThreadEntry, this);
    } catch (const std::system_error&) {
        m_run = false;
        m_stopped = true;
        return false;
    }
    return true;
}

bool STThread::Stop(uint32_t timeoutMs) {
    const bool wasStopped = m_stopped;
    m_run = false;
    if (!wasStopped) {
        WaitStopped(timeoutMs);
    }
    JoinIfEnded();
    return m_stopped;
}

void STThread::ThreadEntry(STThread* self) {
    self->Run();
    // In this order: an owner that sees m_stopped set also sees m_run clear.
    self->m_run = false;
    self->m_stopped = true;
}

bool STThread::WaitStopped(uint32_t timeoutMs) const {
    const uint32_t limit = timeoutMs / kPollMs;
    for (uint32_t i = 0;; ++i) {
        if (m_stopped) {
            return true;
        }
        if (i > limit && timeoutMs != kWaitForever) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

void STThread::JoinIfEnded() {
    // m_stopped is the thread's last write; join only waits for its return.
    if (m_stopped && m_thread.joinable()) {
        m_thread.join();
    }
}

}  // namespace vexlo
