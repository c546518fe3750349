#include "HandlePortIo.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "SerialPort.h"

namespace vexlo::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// Errors with which a port whose device is gone (unplugged adapter, far end closed) answers.
bool IsHangUpError(DWORD error) {
    switch (error) {
    case ERROR_NOT_READY:             // 21, what a hung-up line gives under Wine
    case ERROR_BAD_COMMAND:           // 22, an unplugged USB adapter
    case ERROR_DEVICE_NOT_CONNECTED:  // 1167
    case ERROR_DEVICE_REMOVED:        // 1617
    case ERROR_ACCESS_DENIED:         // 5, some USB drivers after removal
    case ERROR_GEN_FAILURE:           // 31
    case ERROR_INVALID_HANDLE:
        return true;
    default:
        return false;
    }
}

// A failed or cut-short read still takes the whole read time-out, so that a dead device keeps
// the worker's cadence of a silent line and never makes it spin.
ReadResult AfterTimeout(ReadResult result, Clock::time_point deadline) {
    std::this_thread::sleep_until(deadline);
    return result;
}

}  // namespace

HandlePortIo::HandlePortIo(HANDLE handle, const DCB& previous, const COMMTIMEOUTS& previousTimeouts)
    : m_handle(handle), m_previous(previous), m_previousTimeouts(previousTimeouts) {}

HandlePortIo::~HandlePortIo() {
    // The port goes back to how the last program left it; a device that is gone refuses, and
    // that changes nothing.
    (void)SetCommTimeouts(m_handle, &m_previousTimeouts);
    (void)SetCommState(m_handle, &m_previous);
    (void)CloseHandle(m_handle);
}

ReadResult HandlePortIo::ReadByte(uint8_t& byte) {
    if (m_receivedNext < m_receivedCount) {
        byte = m_received[m_receivedNext++];
        return ReadResult::Byte;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReadSilenceMs);
    // Bytes that have arrived already are taken in one call: a call to the driver costs far
    // more than a byte's time under some drivers (and under Wine).
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(m_handle, &errors, &status) && status.cbInQue > 1) {
        DWORD got = 0;
        const DWORD want = std::min<DWORD>(status.cbInQue, sizeof m_received);
        if (ReadFile(m_handle, m_received, want, &got, nullptr) && got > 0) {
            m_receivedCount = got;
            m_receivedNext = 1;
            byte = m_received[0];
            return ReadResult::Byte;
        }
    }
    DWORD got = 0;
    if (!ReadFile(m_handle, &byte, 1, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_OPERATION_ABORTED) {
            // A line error with fAbortOnError set stops every read until it is cleared.
            DWORD errors = 0;
            (void)ClearCommError(m_handle, &errors, nullptr);
            return AfterTimeout(ReadResult::Error, deadline);
        }
        return AfterTimeout(IsHangUpError(error) ? ReadResult::HangUp : ReadResult::Error,
                            deadline);
    }
    if (got == 1) {
        return ReadResult::Byte;
    }
    // Nothing within the time-out. A line whose device is gone reads the same (Wine), or
    // comes back at once: only a failed write tells them apart.
    return AfterTimeout(m_hungUp ? ReadResult::HangUp : ReadResult::Silence, deadline);
}

WriteResult HandlePortIo::Write(const uint8_t* bytes, size_t count) {
    DWORD put = 0;
    if (!WriteFile(m_handle, bytes, static_cast<DWORD>(count), &put, nullptr)) {
        const DWORD error = GetLastError();
        if (IsHangUpError(error)) {
            m_hungUp = true;
            return WriteResult::HangUp;
        }
        return WriteResult::Error;
    }
    m_hungUp = false;
    // The driver stops a write at its time-out (100 ms a byte and 100 ms more) with fewer
    // bytes put.
    return put == count ? WriteResult::Done : WriteResult::TimedOut;
}

}  // namespace vexlo::win32
