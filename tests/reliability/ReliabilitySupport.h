// Shared pieces of the reliability suites: the faults of the line by name, the requests the
// window sends, the ledger that checks what a connection delivered, CPU time for spin checks,
// and the main window in memory on a simulated controller.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sim/JudgedTries.h"
#include "CVexloTesterDlg.h"
#include "CommandLine.h"
#include "LinkTestSupport.h"
#include "MemWindowSystem.h"
#include "Resource.h"
#include "SimLine.h"
#include "SimPort.h"

namespace vexlo::test {

// ---- Faults ------------------------------------------------------------------------------

inline SimFaults NoFault() {
    return {};
}
inline SimFaults Silent() {
    SimFaults f;
    f.silent = true;
    return f;
}
inline SimFaults AnswerEvery(int n) {
    SimFaults f;
    f.answerEveryNth = n;
    return f;
}
inline SimFaults LateBy(int ms) {
    SimFaults f;
    f.replyDelayMs = ms;
    return f;
}
inline SimFaults SplitAfter(int byte, int gapMs) {
    SimFaults f;
    f.splitAfterByte = byte;
    f.splitGapMs = gapMs;
    return f;
}
inline SimFaults WrongChecksum() {
    SimFaults f;
    f.wrongChecksum = true;
    return f;
}
inline SimFaults ErrorCode(int code) {
    SimFaults f;
    f.errorCode = code;
    return f;
}
inline SimFaults Noise(std::vector<uint8_t> bytes) {
    SimFaults f;
    f.noiseBefore = std::move(bytes);
    return f;
}
inline SimFaults Chatter() {
    SimFaults f;
    f.chatter = true;
    return f;
}
inline SimFaults HangUpAfter(int n) {
    SimFaults f;
    f.hangUpAfter = n;
    return f;
}
inline SimFaults IdentifyAsFrame() {
    SimFaults f;
    f.identifyAsFrame = true;
    return f;
}

// ---- Requests ----------------------------------------------------------------------------

inline const Request kIdentify = IdentifyRequest();
// VIN, as the poll asks for it.
inline const Request kRamRead = RamReadRequest(0);
// "Max. allowed VIN voltage": address 7, one byte; the simulator starts it at FF.
inline const ParamDef& kWrittenRow = EepromParamTable[7];
inline constexpr int kWrittenAddress = 7;
inline constexpr uint8_t kWrittenValue = 0x78;
inline const Request kEepromRead = ParamReadRequest(kWrittenRow);
inline const Request kEepromWrite = ParamWriteRequest(kWrittenRow, RawValue{0x00, kWrittenValue});

// The frame that goes out for the request.
inline std::vector<uint8_t> RequestFrame(const Request& r) {
    return Bytes(RequestMessage(r));
}

inline std::string HexText(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

// ---- What a connection delivered ---------------------------------------------------------

// Every message a connection handed out, in order, as bytes and status flag.
struct Delivered {
    std::vector<uint8_t> bytes;
    bool status;
};

// Takes whatever the connection delivers until `enough` holds for the messages so far or the
// bound passes, then keeps taking for `settle` so that a message delivered twice, or one too
// many, shows up.
template <class Enough>
std::vector<Delivered> Collect(VexloComm& comm, Enough enough, std::chrono::milliseconds bound,
                               std::chrono::milliseconds settle) {
    std::vector<Delivered> got;
    auto drain = [&] {
        while (auto m = comm.NextReply()) {
            got.push_back({Bytes(*m), m->IsStatus()});
        }
    };
    WaitFor(
        [&] {
            drain();
            return enough(got);
        },
        bound);
    const auto end = std::chrono::steady_clock::now() + settle;
    while (std::chrono::steady_clock::now() < end) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    drain();
    return got;
}

// The rule every connection keeps, whatever the line does: of the `queued` requests, each ends
// in exactly one reply, or the worker gives up with one status report, its last message, and
// ends; the requests behind the one it gave up on are covered by that report.
inline void ExpectLedgerKept(const std::vector<Delivered>& got, size_t queued, bool workerRunning) {
    size_t replies = 0;
    size_t reports = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].status) {
            ++reports;
            EXPECT_EQ(i + 1, got.size()) << "a message after the status report";
            EXPECT_EQ(got[i].bytes.size(), 1u);
        } else {
            ++replies;
        }
    }
    EXPECT_LE(reports, 1u);
    if (reports == 1) {
        EXPECT_LT(replies, queued) << "a request answered and then given up";
        EXPECT_FALSE(workerRunning) << "the worker goes on after its status report";
    } else if (workerRunning) {
        EXPECT_LE(replies, queued) << "more replies than requests";
    } else {
        EXPECT_EQ(replies, queued) << "the worker ended without a word";
    }
}

// The other rule: no request is ever handed the reply to another. requests[i] is the i-th request
// the connection was given; the i-th reply ends it. A reply names its request's command byte, or
// is the controller's error reply. Identification takes any correct frame, as the scan expects.
inline void ExpectEachAnswersItsRequest(const std::vector<Delivered>& got,
                                        const std::vector<Request>& requests) {
    for (size_t i = 0; i < got.size() && i < requests.size(); ++i) {
        if (got[i].status || requests[i].command == kIdentifyCommand) {
            continue;
        }
        const uint8_t command = RequestFrame(requests[i])[0];
        ASSERT_FALSE(got[i].bytes.empty());
        EXPECT_TRUE(got[i].bytes[0] == command || got[i].bytes[0] == kErrorReplyByte)
            << "request " << i << " (command " << HexText({command}) << ") was handed "
            << HexText(got[i].bytes);
    }
}

// ---- Spin checks ---------------------------------------------------------------------------

// CPU time of the whole process (every thread), in seconds.
inline double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A process whose threads only wait uses about 1 % of a core here; a thread that spins uses
// all of one, or what a loaded machine leaves it. Far from both.
inline constexpr double kSpinCpuShare = 0.25;

// ---- The main window in memory -----------------------------------------------------------

// The window's controls as the user sees them, for comparison in one piece.
struct WindowState {
    std::string caption;
    std::string openButton;
    bool portBoxEnabled;
    bool connected;
};

inline std::ostream& operator<<(std::ostream& os, const WindowState& s) {
    return os << "{caption \"" << s.caption << "\", button \"" << s.openButton << "\", port box "
              << (s.portBoxEnabled ? "enabled" : "disabled") << ", "
              << (s.connected ? "open" : "closed") << "}";
}
inline bool operator==(const WindowState& a, const WindowState& b) {
    return a.caption == b.caption && a.openButton == b.openButton &&
           a.portBoxEnabled == b.portBoxEnabled && a.connected == b.connected;
}

constexpr const char* kControllerId = "RELIABILITY 1.00";
inline constexpr auto kWindowBound = std::chrono::seconds(10);

// The states of the window that the faults lead to.
inline WindowState Identified() {
    return {kControllerId, "Close", false, true};
}
inline WindowState Waiting() {
    return {kCaptionOpened, "Close", false, true};
}
inline WindowState Closed() {
    return {kCaptionClosed, "Open", true, false};
}
inline WindowState OpenFailed() {
    return {kCaptionOpenFailed, "Open", true, false};
}

// The main window of the program, in memory, with a numbering that holds only the ports a
// test maps.
class WindowRig {
public:
    WindowRig() = default;
    ~WindowRig() { Destroy(); }

    // Makes the window with the command line and runs OnInitDialog, which opens or scans.
    CVexloTesterDlg& Create(const std::string& commandLine) {
        m_dialog = std::make_unique<CVexloTesterDlg>();
        ApplyCommandLine(commandLine, m_dialog->m_strPort, m_dialog->m_highestPort);
        EXPECT_TRUE(m_dialog->Create());
        return *m_dialog;
    }
    void Destroy() {
        if (m_dialog) {
            m_dialog->DestroyWindow();
            m_dialog.reset();
        }
    }
    CVexloTesterDlg& Dialog() { return *m_dialog; }
    wnd::MemWindow& Window() { return *static_cast<wnd::MemWindow*>(m_dialog->GetWindow()); }
    wnd::MemWindowSystem& System() { return m_system; }

    WindowState State() {
        const wnd::MemControl* open = Window().Control(IDC_OPEN);
        const wnd::MemControl* port = Window().Control(IDC_COM_PORT);
        return {m_dialog->GetWindowText(), open ? open->text : "?",
                port != nullptr && port->enabled, m_dialog->m_comm.IsOpen()};
    }
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds bound = kWindowBound) {
        return m_system.RunUntil(done, bound);
    }
    bool WaitForBoxes(size_t count) {
        return RunUntil([&] { return m_system.MessageBoxes().size() >= count; });
    }
    bool WaitForCaption(const std::string& caption) {
        return RunUntil([&] { return m_dialog->GetWindowText() == caption; });
    }
    // The selector item with this text, or -1.
    int MessageItem(const std::string& name) {
        const auto items = Window().ComboItems(IDC_MESSAGE);
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i] == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

private:
    wnd::MemWindowSystem m_system;
    std::unique_ptr<CVexloTesterDlg> m_dialog;  // destroyed before the system
};

// A simulated controller without line timing, with frozen readings and a known identification.
inline std::unique_ptr<SimLine> StartController(const std::string& linkPath = {}) {
    SimLine::Options options;
    options.lineTiming = false;
    options.linkPath = linkPath;
    auto line = std::make_unique<SimLine>(options);
    EXPECT_TRUE(line->Start()) << line->LastError();
    line->SetIdentification(kControllerId);
    line->SetReadingsFrozen(true);
    return line;
}

// The same controller inside the process, behind the worker's port seam (SimPort.h), for the
// rows whose verdict rests on the line's timing: each byte of a reply is due at a time on the
// wire, and a read takes it when it is due within the read's own silence, so a busy machine
// delays the worker but never shows it a silence that the line did not have. On a
// pseudo-terminal every byte also waits for the kernel to pass it on, which a loaded machine
// delays by more than the 100 ms that end an attempt.
inline std::shared_ptr<SimDevice> StartDevice() {
    auto device = SimDevice::Create(SimDevice::Options{false});
    device->SetIdentification(kControllerId);
    device->SetReadingsFrozen(true);
    return device;
}

}  // namespace vexlo::test
