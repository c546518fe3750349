// STThread: a base class for an object that owns one worker thread, asks it to stop through
// a flag and learns that it has ended by polling another flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vexlo {

class STThread {
public:
    // A Stop time-out that waits for the thread however long it takes.
    static constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
    // How long the destructor waits before it falls back to waiting without limit.
    static constexpr uint32_t kDestructorWaitMs = 10000;
    // The polling step of every wait.
    static constexpr int kPollMs = 10;

    STThread() = default;
    // Asks the thread to stop and waits for it; a thread still running after
    // kDestructorWaitMs is waited for to the end (a derived class should have stopped it in
    // its own destructor, since Run uses the derived object).
    virtual ~STThread();

    STThread(const STThread&) = delete;
    STThread& operator=(const STThread&) = delete;

    // Starts Run on a new thread. True when a thread of this object is running, including one
    // that was already running; false when no thread could be made.
    virtual bool Start();
    // Asks the thread to end and polls every kPollMs for up to timeoutMs (at most
    // timeoutMs / 10 + 1 sleeps; kWaitForever: no limit). True when no thread of this object
    // runs any more. A thread that outlives the time-out is not killed; it is joined by a later
    // Start, Stop or the destructor once it has ended.
    virtual bool Stop(uint32_t timeoutMs);
    // The thread body; loops while m_run is set. Empty here.
    virtual void Run() {}

    bool IsRunning() const { return !m_stopped.load(); }

protected:
    // The thread is to keep running. Written by the owner (Start, Stop, destructor) and by the
    // worker (at its end, or a Run that decides to end).
    std::atomic<bool> m_run{false};
    // No thread of this object runs. Cleared by the owner in Start, set by the worker as the
    // very last thing it does.
    std::atomic<bool> m_stopped{true};

private:
    static void ThreadEntry(STThread* self);
    // Polls m_stopped by the sleep-count rule; returns m_stopped at the end.
    bool WaitStopped(uint32_t timeoutMs) const;
    // Joins the thread object when its thread has ended; owner thread only.
    void JoinIfEnded();

    // Not joinable means none. Kept after a timed-out Stop so that the thread can be joined
    // once it has ended; touched only by the owning thread.
    std::thread m_thread;
};

}  // namespace vexlo
