// HandlePortIo: reads and writes an open COM port handle, whose time-outs the driver keeps
// (SetCommTimeouts), and tells a device that is gone from a silent one. It owns the handle:
// when it goes, the port's previous settings are put back and the handle is closed.
#pragma once

#include <windows.h>

#include <cstddef>

#include "PortIo.h"

namespace vexlo::win32 {

class HandlePortIo : public PortIo {
public:
    // Takes the handle; previous are the settings and time-outs to put back at close.
    HandlePortIo(HANDLE handle, const DCB& previous, const COMMTIMEOUTS& previousTimeouts);
    ~HandlePortIo() override;

    HandlePortIo(const HandlePortIo&) = delete;
    HandlePortIo& operator=(const HandlePortIo&) = delete;

    ReadResult ReadByte(uint8_t& byte) override;
    WriteResult Write(const uint8_t* bytes, size_t count) override;

private:
    HANDLE m_handle;
    DCB m_previous;
    COMMTIMEOUTS m_previousTimeouts;
    // A write found the device gone (the worker thread's own; reads and writes come from it alone).
    bool m_hungUp = false;
    // Bytes that had arrived and were taken in one call, handed out one by one (worker only).
    uint8_t m_received[64] = {};
    size_t m_receivedCount = 0;
    size_t m_receivedNext = 0;
};

}  // namespace vexlo::win32
