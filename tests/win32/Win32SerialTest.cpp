// The Win32 serial port, the COM listing and the connection on Wine COM ports: COM12 and COM13
// point at simulated controllers (the Linux vexlo-sim on a pseudo-terminal; COM13's hangs up
// at its second request), COM20 at a path that does not exist. See scripts/wine-env.sh.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "ComPorts.h"
#include "OpenFailureText.h"
#include "ScriptedPort.h"
#include "SerialPort.h"
#include "VexloComm.h"

namespace vexlo {
namespace {

constexpr int kSimulatorPort = 12;
constexpr int kHangUpPort = 13;
constexpr int kMissingTargetPort = 20;
constexpr std::chrono::milliseconds kEventBound{15000};

std::unique_ptr<VexloMessage> WaitForReply(VexloComm& comm) {
    return test::WaitForReply(comm, kEventBound);
}

// Wine keeps no DTR and RTS control of its own for a port on a pseudo-terminal (which has no
// modem lines): it reports them from the line, so those two fields cannot be read back there.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

DCB StateOf(const SerialPort& port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(reinterpret_cast<HANDLE>(port.Handle()), &dcb));
    return dcb;
}

TEST(Win32SerialPortTest, LineSettingsByFlowControlKind) {
    struct Case {
        const char* name;
        FlowControl kind;
        bool outX, inX, ctsFlow;
        DWORD rtsControl;
        char xon, xoff;
    };
    const Case cases[] = {
        {"none", FlowControl::None, false, false, false, RTS_CONTROL_DISABLE, -1, -1},
        {"XON/XOFF", FlowControl::XonXoff, true, true, false, RTS_CONTROL_DISABLE, 0x11, 0x13},
        {"RTS/CTS", FlowControl::RtsCts, false, false, true, RTS_CONTROL_HANDSHAKE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialPort port;
        port.SetPortNumber(kSimulatorPort);
        port.SetBaudIndex(kBaudIndex2400);
        port.SetFlowControl(c.kind);
        ASSERT_TRUE(port.Open()) << DescribeOpenFailure(port.LastFailure(), kSimulatorPort);
        const DCB dcb = StateOf(port);
        EXPECT_EQ(dcb.BaudRate, 2400u);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        EXPECT_TRUE(dcb.fBinary);
        EXPECT_FALSE(dcb.fParity);
        EXPECT_EQ(bool(dcb.fOutX), c.outX);
        EXPECT_EQ(bool(dcb.fInX), c.inX);
        EXPECT_EQ(bool(dcb.fOutxCtsFlow), c.ctsFlow);
        EXPECT_FALSE(dcb.fOutxDsrFlow);
        if (!UnderWine()) {
            EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_DISABLE);
            EXPECT_EQ(dcb.fRtsControl, c.rtsControl);
        }
        if (c.xon >= 0) {
            EXPECT_EQ(dcb.XonChar, c.xon);
            EXPECT_EQ(dcb.XoffChar, c.xoff);
        }
        COMMTIMEOUTS timeouts{};
        ASSERT_TRUE(GetCommTimeouts(reinterpret_cast<HANDLE>(port.Handle()), &timeouts));
        EXPECT_EQ(timeouts.ReadIntervalTimeout, 100u);
        EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 100u);
        EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 100u);
        EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 100u);
    }
}

TEST(Win32SerialPortTest, ClosePutsBackThePreviousSpeed) {
    const HANDLE other = CreateFileW(L"\\\\.\\COM12", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(other, &dcb));
    dcb.BaudRate = 9600;
    ASSERT_TRUE(SetCommState(other, &dcb));
    CloseHandle(other);

    SerialPort port;
    port.SetPortNumber(kSimulatorPort);
    port.SetBaudIndex(kBaudIndex2400);
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(StateOf(port).BaudRate, 2400u);
    port.Close();
    port.Close();  // harmless
    EXPECT_EQ(port.Handle(), -1);

    const HANDLE after = CreateFileW(L"\\\\.\\COM12", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(after, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetCommState(after, &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    dcb.BaudRate = 2400;
    SetCommState(after, &dcb);
    CloseHandle(after);
}

TEST(Win32SerialPortTest, AReadOnASilentLineComesBackEmpty) {
    SerialPort port;
    port.SetPortNumber(kSimulatorPort);
    port.SetBaudIndex(kBaudIndex2400);
    ASSERT_TRUE(port.Open());
    uint8_t byte = 0;
    EXPECT_EQ(port.Io()->ReadByte(byte), ReadResult::Silence);
}

TEST(Win32SerialPortTest, OpenFailures) {
    // A number above every listed port has no device (the machine's own ports are listed too).
    int unlisted = 33;
    for (const ComPortInfo& info : ListComPorts()) {
        unlisted = std::max(unlisted, info.number + 1);
    }
    struct Case {
        const char* name;
        int number;
        OpenError kind;
        const char* detail;  // a part of the explanation
    };
    const Case cases[] = {
        {"a port whose device is missing", kMissingTargetPort, OpenError::NotSerial,
         "This is not a serial port."},
        {"a number Windows does not know", unlisted, OpenError::System,
         "Device Manager shows the COM numbers"},
        {"port 0", 0, OpenError::NotSet, "No device is numbered COM0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialPort port;
        port.SetPortNumber(c.number);
        port.SetBaudIndex(kBaudIndex2400);
        EXPECT_FALSE(port.Open());
        EXPECT_EQ(port.Handle(), -1);
        EXPECT_EQ(port.LastFailure().kind, c.kind);
        const std::string text = DescribeOpenFailure(port.LastFailure(), c.number);
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
    }
}

TEST(Win32ComPortsTest, ListsWindowsOwnNumbersInOrder) {
    const std::vector<ComPortInfo> ports = ListComPorts();
    ASSERT_GE(ports.size(), 32u);
    for (int n = 1; n <= 32; ++n) {
        SCOPED_TRACE(n);
        const ComPortInfo& info = ports[static_cast<size_t>(n - 1)];
        EXPECT_EQ(info.number, n);
        EXPECT_EQ(info.devicePath, "\\\\.\\COM" + std::to_string(n));
        EXPECT_EQ(info.description.rfind("\\Device\\", 0), 0u) << info.description;
    }
    EXPECT_EQ(ComPortDevice(40000), "\\\\.\\COM40000");
}

TEST(Win32ConnectionTest, IdentifiesAndScans) {
    VexloComm comm;
    ASSERT_TRUE(comm.OpenPort(kSimulatorPort)) << comm.OpenFailureDetail();
    std::unique_ptr<VexloMessage> reply = WaitForReply(comm);
    ASSERT_NE(reply, nullptr);
    ASSERT_FALSE(reply->IsStatus());
    EXPECT_EQ(reply->GetLength(), kIdentifyReplyLength);
    comm.ClosePort();

    // COM1 to COM11 have no device behind them and are passed over; COM12 answers.
    EXPECT_EQ(comm.FindDevice(kSimulatorPort), kSimulatorPort);
    EXPECT_EQ(comm.FindDevice(kSimulatorPort - 1), -1);
    EXPECT_FALSE(comm.IsOpen());
}

TEST(Win32ConnectionTest, AControllerThatHangsUpEndsInAMessage) {
    VexloComm comm;
    ASSERT_TRUE(comm.OpenPort(kHangUpPort)) << comm.OpenFailureDetail();
    std::unique_ptr<VexloMessage> reply = WaitForReply(comm);
    ASSERT_NE(reply, nullptr);
    ASSERT_FALSE(reply->IsStatus());
    // The second request makes the controller hang up: every later write fails and every read
    // is empty, and the worker gives up as on a silent line.
    comm.QueueRequest(0x41, false, true, 1, 0, 0);
    reply = WaitForReply(comm);
    ASSERT_NE(reply, nullptr);
    ASSERT_TRUE(reply->IsStatus());
    EXPECT_EQ(reply->GetAt(0), NotResponding);
    EXPECT_TRUE(test::WaitFor([&] { return !comm.IsRunning(); }, kEventBound));
}

}  // namespace
}  // namespace vexlo
