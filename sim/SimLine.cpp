#include "SimLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "VexloMessage.h"

namespace vexlo {
namespace {

using Clock = std::chrono::steady_clock;

// While nobody has the slave open the master reports a hang-up at once. The line then waits
// for the slave to be opened (inotify), and looks again this often in case a notice is missed;
// without inotify it looks every kNoPeerRecheck.
constexpr std::chrono::milliseconds kNoPeerRecheck{10};
constexpr std::chrono::milliseconds kNoPeerSafetyRecheck{1000};
constexpr size_t kReadChunk = 256;

// Waits for events on fds until deadline (none: without end); retries on EINTR.
int PollUntil(pollfd* fds, nfds_t count, std::optional<Clock::time_point> deadline) {
    for (;;) {
        timespec wait{};
        timespec* timeout = nullptr;
        if (deadline) {
            const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            wait.tv_nsec = static_cast<long>(ns % 1000000000);
            timeout = &wait;
        }
        const int result = ppoll(fds, count, timeout, nullptr);
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

// How long the calling thread has been ready to run but kept waiting for a CPU since it began
// (the scheduler's own account); zero where the system does not keep one.
std::chrono::nanoseconds ThreadWaitedForCpu() {
    const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::chrono::nanoseconds(0);
    }
    char text[128] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    unsigned long long onCpu = 0;
    unsigned long long waited = 0;
    if (n <= 0 || std::sscanf(text, "%llu %llu", &onCpu, &waited) != 2) {
        return std::chrono::nanoseconds(0);
    }
    return std::chrono::nanoseconds(static_cast<long long>(waited));
}

std::optional<Clock::time_point> Earlier(std::optional<Clock::time_point> a, Clock::time_point b) {
    return a ? std::min(*a, b) : b;
}

}  // namespace

SimLine::SimLine() : SimLine(Options{}) {}

SimLine::SimLine(Options options) : m_options(std::move(options)) {}

SimLine::~SimLine() {
    Stop();
}

bool SimLine::Start() {
    std::lock_guard<std::mutex> life(m_lifecycle);
    if (m_running) {
        return true;
    }
    JoinAndClose();  // the thread of a line that hung up by itself has ended but is not joined
    std::string error;
    if (!m_pty.Open(m_options.linkPath, error)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastError = error;
        return false;
    }
    if (pipe2(m_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        m_pty.Close();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastError = "pipe2 failed";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ptyPath = m_pty.SlavePath();
        m_requests.clear();
        m_mostLate = std::chrono::microseconds(0);
        m_lastError.clear();
    }
    m_responder.RestartFaults();
    m_stopRequested = false;
    m_running = true;
    m_thread = std::thread(&SimLine::Serve, this);
    return true;
}

void SimLine::Stop() {
    std::lock_guard<std::mutex> life(m_lifecycle);
    m_stopRequested = true;
    Wake();
    JoinAndClose();
    m_running = false;
}

void SimLine::HangUp() {
    // Closing the master is what a pulled cable looks like from the slave side: the tester's
    // reads report a hang-up, and the device (and its link) are gone until Start.
    Stop();
}

bool SimLine::IsRunning() const {
    return m_running;
}

std::string SimLine::LastError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

std::string SimLine::DevicePath() const {
    if (!m_options.linkPath.empty()) {
        return m_options.linkPath;
    }
    return PtyPath();
}

std::string SimLine::PtyPath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ptyPath;
}

void SimLine::JoinAndClose() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_pty.Close();
    for (int& fd : m_wakePipe) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

void SimLine::Wake() {
    if (m_wakePipe[1] >= 0) {
        const uint8_t byte = 1;
        // A full pipe already holds a wake-up; nothing is lost when this write fails.
        (void)!write(m_wakePipe[1], &byte, 1);
    }
}

void SimLine::DrainWake() {
    uint8_t buffer[64];
    while (read(m_wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

// ---- Controller state and faults -----------------------------------------------------------

void SimLine::SetFaults(const SimFaults& faults) {
    m_responder.SetFaults(faults);
    m_chatter = faults.chatter;
    // The pipe is made and closed under this lock; the serving thread never takes it.
    std::lock_guard<std::mutex> life(m_lifecycle);
    Wake();
}

SimFaults SimLine::Faults() const {
    return m_responder.Faults();
}

void SimLine::SetIdentification(const std::string& text) {
    m_responder.WithController([&](SimController& c) { c.SetIdentification(text); });
}

std::string SimLine::Identification() const {
    return m_responder.WithController([](const SimController& c) { return c.Identification(); });
}

void SimLine::SetEeprom(int address, uint8_t value) {
    m_responder.WithController([&](SimController& c) { c.SetEeprom(address, value); });
}

uint8_t SimLine::Eeprom(int address) const {
    return m_responder.WithController([&](const SimController& c) { return c.Eeprom(address); });
}

void SimLine::SetIgnition(bool on) {
    m_responder.WithController([&](SimController& c) { c.SetIgnition(on); });
}

bool SimLine::Ignition() const {
    return m_responder.WithController([](const SimController& c) { return c.Ignition(); });
}

void SimLine::SetReadingsFrozen(bool frozen) {
    m_responder.WithController([&](SimController& c) { c.SetReadingsFrozen(frozen); });
}

void SimLine::SetRam(int address, uint8_t value) {
    m_responder.WithController([&](SimController& c) { c.SetRam(address, value); });
}

void SimLine::ReleaseRam(int address) {
    m_responder.WithController([&](SimController& c) { c.ReleaseRam(address); });
}

uint8_t SimLine::Ram(int address) const {
    return m_responder.WithController([&](const SimController& c) { return c.Ram(address); });
}

std::vector<SimRequest> SimLine::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t SimLine::RequestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

void SimLine::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
    m_mostLate = std::chrono::microseconds(0);
}

std::chrono::microseconds SimLine::MostLate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mostLate;
}

bool SimLine::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_requestArrived.wait_for(lock, timeout, [&] { return m_requests.size() >= n; });
}

// ---- The serving thread --------------------------------------------------------------------

void SimLine::Serve() {
    std::vector<uint8_t> pending;     // bytes of the request being received
    Clock::time_point lastArrival{};  // when the latest byte was through the wire
    bool lineEnded = false;
    m_waitedBefore = ThreadWaitedForCpu();
    // Tells when the tester opens the port again, so that a closed port costs no periodic
    // wake-ups. A watch that cannot be made falls back to the short re-check.
    int openWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (openWatch >= 0 && inotify_add_watch(openWatch, m_pty.SlavePath().c_str(), IN_OPEN) < 0) {
        close(openWatch);
        openWatch = -1;
    }

    while (!m_stopRequested && !lineEnded) {
        std::optional<Clock::time_point> deadline;
        if (!pending.empty()) {
            deadline = lastArrival + kPartialRequestSilence;
        }
        if (m_chatter) {
            deadline = Earlier(deadline, m_lastChatter + kChatterInterval);
        }
        pollfd fds[2] = {{m_pty.MasterFd(), POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (PollUntil(fds, 2, deadline) < 0) {
            lineEnded = true;  // only a broken descriptor gets here; the line is unusable
            break;
        }
        if (fds[1].revents != 0) {
            DrainWake();
        }
        if (m_stopRequested) {
            break;
        }

        bool noPeer = false;
        if (fds[0].revents & POLLIN) {
            uint8_t buffer[kReadChunk];
            const ssize_t n = read(m_pty.MasterFd(), buffer, sizeof buffer);
            if (n > 0) {
                const Clock::time_point readAt = Clock::now();
                const auto byteTime = SimByteTime(m_options.lineTiming);
                // Judged by the time of the read, not of this pass: a busy machine may have let
                // the silence pass unseen, and the new bytes must not complete the old request.
                if (!pending.empty() && readAt - lastArrival >= kPartialRequestSilence) {
                    pending.clear();
                }
                for (ssize_t i = 0; i < n && !lineEnded; ++i) {
                    // Bytes that came together arrive one after another on a real wire.
                    lastArrival = std::max(readAt, lastArrival) + byteTime;
                    pending.push_back(buffer[i]);
                    if (pending.size() == kFrameLength) {
                        std::array<uint8_t, 5> frame{};
                        std::copy(pending.begin(), pending.end(), frame.begin());
                        pending.clear();
                        lineEnded = !HandleFrame(frame, lastArrival);
                    }
                }
            } else if (n == 0 || errno == EIO) {
                noPeer = true;
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            noPeer = true;
        }

        if (noPeer) {
            // The tester has closed the port: what it had half sent is gone with it.
            pending.clear();
            WaitForPeer(openWatch);
            continue;
        }
        if (!pending.empty() && Clock::now() - lastArrival >= kPartialRequestSilence) {
            pending.clear();
        }
        if (m_chatter && Clock::now() >= m_lastChatter + kChatterInterval) {
            Chatter();
        }
    }
    if (openWatch >= 0) {
        close(openWatch);
    }

    if (lineEnded) {
        // Hung up by a fault: the same as HangUp, except that the thread ends itself.
        m_pty.Close();
        m_running = false;
    }
}

bool SimLine::HandleFrame(const std::array<uint8_t, 5>& frame, Clock::time_point arrivedAt) {
    if (!WaitUntil(arrivedAt)) {
        return true;  // stopping; the loop ends on its own
    }
    const Clock::time_point receivedAt = Clock::now();
    // Handled before it is logged, so that whoever waits for the request finds its effect on
    // the controller, and faults set after that judge only the requests that follow.
    const SimHandled handled = m_responder.Handle(frame);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(
            SimRequest{std::vector<uint8_t>(frame.begin(), frame.end()), receivedAt});
    }
    m_requestArrived.notify_all();

    switch (handled.action) {
    case SimAction::HangUp:
        return false;
    case SimAction::Ignore:
        EndExchange(receivedAt, Clock::duration::zero());
        return true;
    case SimAction::Answer:
        break;
    }
    EndExchange(receivedAt, SendReply(handled.reply, handled.faults));
    return true;
}

void SimLine::EndExchange(Clock::time_point receivedAt, Clock::duration intended) {
    const auto overrun = Clock::now() - receivedAt - intended;
    const std::chrono::nanoseconds waited = ThreadWaitedForCpu();
    const auto late = std::chrono::duration_cast<std::chrono::microseconds>(
        std::max<Clock::duration>(overrun, waited - m_waitedBefore));
    m_waitedBefore = waited;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mostLate = std::max(m_mostLate, late);
}

Clock::duration SimLine::SendReply(const std::vector<uint8_t>& reply, const SimFaults& faults) {
    const auto byteTime = SimByteTime(m_options.lineTiming);
    Clock::duration intended =
        byteTime * static_cast<long>(faults.noiseBefore.size() + reply.size());
    if (faults.replyDelayMs > 0) {
        intended += std::chrono::milliseconds(faults.replyDelayMs);
        if (!WaitUntil(Clock::now() + std::chrono::milliseconds(faults.replyDelayMs))) {
            return intended;
        }
    }
    // A line that chatters carries no reply clean: its noise runs right up to the reply's first
    // byte, however soon after a request the reply comes.
    if (faults.chatter) {
        Chatter();
    }
    SendBytes(faults.noiseBefore.data(), faults.noiseBefore.size());
    const size_t split = faults.splitAfterByte > 0 ? static_cast<size_t>(faults.splitAfterByte) : 0;
    if (split > 0 && split < reply.size()) {
        SendBytes(reply.data(), split);
        intended += std::chrono::milliseconds(faults.splitGapMs);
        if (!WaitUntil(Clock::now() + std::chrono::milliseconds(faults.splitGapMs))) {
            return intended;
        }
        SendBytes(reply.data() + split, reply.size() - split);
    } else {
        SendBytes(reply.data(), reply.size());
    }
    return intended;
}

void SimLine::SendBytes(const uint8_t* bytes, size_t count) {
    if (!m_options.lineTiming) {
        WriteToLine(bytes, count);
        return;
    }
    // Each byte leaves once it would have crossed the wire; the schedule is absolute so that
    // the pace does not slip by the wake-up latency of each wait.
    Clock::time_point due = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        due += kByteTime;
        if (!WaitUntil(due)) {
            return;
        }
        WriteToLine(bytes + i, 1);
    }
}

void SimLine::WaitForPeer(int openWatch) {
    if (openWatch < 0) {
        WaitUntil(Clock::now() + kNoPeerRecheck);
        return;
    }
    uint8_t events[4096];
    while (read(openWatch, events, sizeof events) > 0) {
    }
    // Looked at again after the notices are drained, so that an open in between is not missed.
    pollfd master{m_pty.MasterFd(), POLLIN, 0};
    if (poll(&master, 1, 0) < 0 || !(master.revents & (POLLHUP | POLLERR)) ||
        (master.revents & POLLIN)) {
        return;
    }
    Clock::time_point until = Clock::now() + kNoPeerSafetyRecheck;
    if (m_chatter) {
        until = std::min(until, m_lastChatter + kChatterInterval);
    }
    pollfd waits[2] = {{openWatch, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
    if (PollUntil(waits, 2, until) > 0 && waits[1].revents != 0) {
        DrainWake();
    }
    if (m_chatter && Clock::now() >= m_lastChatter + kChatterInterval) {
        Chatter();
    }
}

bool SimLine::WaitUntil(Clock::time_point deadline) {
    for (;;) {
        if (m_stopRequested) {
            return false;
        }
        Clock::time_point now = Clock::now();
        if (m_chatter && now >= m_lastChatter + kChatterInterval) {
            Chatter();
        }
        if (now >= deadline) {
            return true;
        }
        Clock::time_point until = deadline;
        if (m_chatter) {
            until = std::min(until, m_lastChatter + kChatterInterval);
        }
        pollfd wake{m_wakePipe[0], POLLIN, 0};
        if (PollUntil(&wake, 1, until) > 0) {
            DrainWake();
        }
    }
}

void SimLine::Chatter() {
    m_lastChatter = Clock::now();
    WriteToLine(&kChatterByte, 1);
}

void SimLine::WriteToLine(const uint8_t* bytes, size_t count) {
    // With nobody on the other end a real line carries the bytes off to nowhere; a pty would
    // keep them for whoever opens it next.
    if (!SlaveIsOpen()) {
        return;
    }
    while (count > 0) {
        const ssize_t n = write(m_pty.MasterFd(), bytes, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the tester reads nothing and the pty is full: the bytes are lost, as on a
                     // wire
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

bool SimLine::SlaveIsOpen() const {
    pollfd master{m_pty.MasterFd(), 0, 0};
    return poll(&master, 1, 0) >= 0 && (master.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

}  // namespace vexlo
