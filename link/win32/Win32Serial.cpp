// The Win32 side of SystemSerial.h: a COM port opened with CreateFileW on its \\.\COMn name,
// its line settings in steps (each reads the DCB afresh and writes it back), and its failures
// in the system's words.
#include <windows.h>

#include "HandlePortIo.h"
#include "SystemSerial.h"
#include "WideText.h"

namespace vexlo {
namespace {

constexpr char kXonChar = 0x11;
constexpr char kXoffChar = 0x13;

// Each step reads the settings afresh and writes them back; a step the driver refuses does not
// stop the next one, as on a port whose driver knows only some of the settings.
template <class Change>
void ChangeState(HANDLE handle, Change change) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        return;
    }
    change(dcb);
    (void)SetCommState(handle, &dcb);
}

void SetRawByteStream(HANDLE handle) {
    ChangeState(handle, [](DCB& d) {
        d.fBinary = TRUE;
        d.fErrorChar = FALSE;
    });
}

void SetCharacterFormat(HANDLE handle) {
    ChangeState(handle, [](DCB& d) {
        d.fParity = FALSE;
        d.ByteSize = 8;
        d.Parity = NOPARITY;
        d.StopBits = ONESTOPBIT;
    });
}

void SetFlowControl(HANDLE handle, FlowControl kind) {
    ChangeState(handle, [kind](DCB& d) {
        d.fOutxCtsFlow = FALSE;
        d.fOutxDsrFlow = FALSE;
        d.fDsrSensitivity = FALSE;
        d.fOutX = FALSE;
        d.fInX = FALSE;
        d.fDtrControl = DTR_CONTROL_DISABLE;
        d.fRtsControl = RTS_CONTROL_DISABLE;
        switch (kind) {
        case FlowControl::XonXoff:
            d.fOutX = TRUE;
            d.fInX = TRUE;
            d.XonChar = kXonChar;
            d.XoffChar = kXoffChar;
            break;
        case FlowControl::RtsCts:
            d.fOutxCtsFlow = TRUE;
            d.fRtsControl = RTS_CONTROL_HANDSHAKE;
            d.XonChar = 0;
            d.XoffChar = 0;
            break;
        default:
            break;
        }
    });
}

void DropModemLines(HANDLE handle, FlowControl kind) {
    if (kind == FlowControl::None) {
        ChangeState(handle, [](DCB& d) {
            d.fDtrControl = DTR_CONTROL_DISABLE;
            d.fRtsControl = RTS_CONTROL_DISABLE;
        });
    }
    // The DCB holds the lines off from now on; these drop them at once. A virtual port
    // (Wine's, a USB bridge without modem lines) may refuse: nothing depends on it.
    (void)EscapeCommFunction(handle, CLRDTR);
    if (kind != FlowControl::RtsCts) {
        (void)EscapeCommFunction(handle, CLRRTS);
    }
}

void SetTimeouts(HANDLE handle) {
    COMMTIMEOUTS timeouts{};
    (void)GetCommTimeouts(handle, &timeouts);
    // A one-byte read returns on the byte or after kReadSilenceMs; a write of n bytes gives
    // up after kWriteMsPerByte * n + kWriteExtraMs.
    timeouts.ReadIntervalTimeout = kReadSilenceMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = kReadSilenceMs;
    timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    timeouts.WriteTotalTimeoutConstant = kWriteExtraMs;
    (void)SetCommTimeouts(handle, &timeouts);
}

void SetSpeed(HANDLE handle, uint32_t baudRate) {
    ChangeState(handle, [baudRate](DCB& d) { d.BaudRate = baudRate; });
}

OpenFailure CreateFailure(DWORD error, const std::string& path) {
    // A port that another program holds answers with a sharing violation or, for most serial
    // drivers, with access denied; the latter keeps the system's words and a remedy.
    const bool inUse = error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY;
    return OpenFailure{inUse ? OpenError::InUse : OpenError::System, static_cast<int>(error), path};
}

}  // namespace

SystemDeviceOpen OpenSystemDevice(const std::string& path, uint32_t baudRate, FlowControl kind) {
    SystemDeviceOpen result;
    // A COM port is one program's at a time whatever the share mode asks: Windows refuses a
    // second open. No overlapped flag: reads and writes block until done or timed out.
    const HANDLE handle = CreateFileW(win32::Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        result.failure = CreateFailure(GetLastError(), path);
        return result;
    }
    DCB previous{};
    previous.DCBlength = sizeof previous;
    COMMTIMEOUTS previousTimeouts{};
    // A device that has no line settings is no serial port (a file, or under Wine a port
    // whose target is missing): refused here rather than written to.
    if (!GetCommState(handle, &previous) || !GetCommTimeouts(handle, &previousTimeouts)) {
        result.failure = OpenFailure{OpenError::NotSerial, static_cast<int>(GetLastError()), path};
        CloseHandle(handle);
        return result;
    }
    // Bytes from before this open (another program's, or line noise) are not the controller's
    // answer.
    (void)PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    SetRawByteStream(handle);
    SetCharacterFormat(handle);
    SetFlowControl(handle, kind);
    DropModemLines(handle, kind);
    SetTimeouts(handle);
    SetSpeed(handle, baudRate);
    result.io = std::make_unique<win32::HandlePortIo>(handle, previous, previousTimeouts);
    result.handle = reinterpret_cast<intptr_t>(handle);
    return result;
}

std::string DescribeSystemFailure(const OpenFailure& failure) {
    std::string text = win32::SystemErrorText(static_cast<DWORD>(failure.error)) + ".";
    switch (failure.error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        text +=
            "\nThere is no such port. Device Manager shows the COM numbers of the serial ports,\n"
            "under \"Ports (COM & LPT)\"; a USB adapter gets its number when it is plugged in.";
        break;
    case ERROR_ACCESS_DENIED:
        text +=
            "\nWindows refuses a port that another program has open: close the other program\n"
            "(a terminal, another tester) and try again.";
        break;
    default:
        break;
    }
    return text;
}

}  // namespace vexlo
