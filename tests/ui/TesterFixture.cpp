/*
 * Gives the tester's window a world without hardware: an empty temporary directory as the tty
 * class, simulated lines mapped to COM numbers, and a dialog in the in-memory window system.
 * Controllers have to be added before the dialog is created, because creation already opens the
 * port or scans. From then on a test drives the window and compares what the line recorded with
 * what the window shows. Clearing the record and reading the sent requests belong together, as
 * they share a baseline of failed attempts. Teardown runs from the dialog to the mappings to the
 * lines.
 */
#include "TesterFixture.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ComPorts.h"
#include "CommandLine.h"

namespace vexlo::test {

// The sum wraps at 8 bits. For 28 02 00 00 it is 2A, whose complement D5 is appended. The caller's
// bytes stay unchanged, and empty input gives the single byte FF.
Bytes WithChecksum(Bytes bytes) {
    uint8_t sum = 0;
    for (uint8_t b : bytes) {
        sum = static_cast<uint8_t>(sum + b);
    }
    bytes.push_back(static_cast<uint8_t>(~sum));
    return bytes;
}

std::unique_ptr<VexloMessage> Frame(const Bytes& bytes) {
    return std::make_unique<VexloMessage>(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::unique_ptr<VexloMessage> Status(uint8_t linkStatus) {
    return std::make_unique<VexloMessage>(linkStatus);
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[4];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        // The blank goes before each byte but the first, so the text has no trailing blank and can
        // be compared as it is.
        if (!text.empty()) {
            text += ' ';
        }
        text += digits;
    }
    return text;
}

TesterFixture::TesterFixture() {
    // An empty tty class: only the controllers a test maps have COM numbers.
    char pattern[] = "/tmp/vexlo-ui-sysfs-XXXXXX";
    // `mkdtemp` writes the final name into the array, which is why the pattern is not a constant.
    // If it fails, the root stays empty and the destructor removes nothing.
    const char* dir = mkdtemp(pattern);
    if (dir != nullptr) {
        m_sysfsRoot = dir;
        SetComPortSysfsRoot(m_sysfsRoot);
    }
}

TesterFixture::~TesterFixture() {
    m_dialog.reset();
    for (int number : m_mappedPorts) {
        MapComPort(number, std::string());
    }
    m_lines.clear();
    SetComPortSysfsRoot(std::string());
    if (!m_sysfsRoot.empty()) {
        // `rmdir` only removes an empty directory, which holds here because nothing is written
        // into it.
        rmdir(m_sysfsRoot.c_str());
    }
}

SimLine& TesterFixture::AddController(int number, bool lineTiming) {
    SimLine::Options options;
    options.lineTiming = lineTiming;
    auto line = std::make_unique<SimLine>(options);
    EXPECT_TRUE(line->Start());
    line->SetIdentification(kSimIdentification);
    line->SetReadingsFrozen(true);
    MapComPort(number, line->DevicePath());
    m_mappedPorts.push_back(number);
    m_lines.push_back(std::move(line));
    // The vector holds pointers, so this reference stays valid when more controllers are added,
    // until `m_lines` is cleared.
    return *m_lines.back();
}

CVexloTesterDlg& TesterFixture::CreateDialog(const std::string& commandLine) {
    m_dialog = std::make_unique<CVexloTesterDlg>();
    // The port and the limit must be set before `Create`, which runs the start-up open or scan
    // with them.
    ApplyCommandLine(commandLine, m_dialog->m_strPort, m_dialog->m_highestPort);
    EXPECT_TRUE(m_dialog->Create());
    return *m_dialog;
}

CVexloTesterDlg& TesterFixture::CreateIdentified(const std::string& commandLine) {
    CVexloTesterDlg& dialog = CreateDialog(commandLine);
    EXPECT_TRUE(WaitForCaption(kSimIdentification)) << "caption: " << dialog.GetWindowText();
    return dialog;
}

void TesterFixture::DestroyDialog() {
    if (m_dialog) {
        m_dialog->DestroyWindow();
        m_dialog.reset();
    }
}

wnd::MemWindow& TesterFixture::Window() const {
    // The cast relies on the dialog living in the in-memory window system. A dialog must exist
    // when this is called.
    return *static_cast<wnd::MemWindow*>(m_dialog->GetWindow());
}

const wnd::MemControl& TesterFixture::Control(int id) const {
    const wnd::MemControl* control = Window().Control(id);
    if (control == nullptr) {
        ADD_FAILURE() << "no control " << id;
        // A missing control is recorded as a failure, and the static empty one keeps the returned
        // reference valid so that the test can go on.
        static const wnd::MemControl none;
        return none;
    }
    return *control;
}

bool TesterFixture::WaitFor(const std::function<bool()>& done) {
    return m_system.RunUntil(done, kWaitBound);
}

bool TesterFixture::WaitForCaption(const std::string& caption) {
    return WaitFor([&] { return m_dialog->GetWindowText() == caption; });
}

std::vector<std::string> TesterFixture::RequestTexts(const SimLine& line) {
    std::vector<std::string> texts;
    for (const SimRequest& request : line.Requests()) {
        texts.push_back(Hex(request.bytes));
    }
    return texts;
}

void TesterFixture::ClearRequests(SimLine& line) {
    // The baseline is taken together with the clearing. Clearing the line directly would leave
    // older failed attempts in the count, and `SentTexts` could then drop real repeats.
    m_failedAttemptsAtClear = m_dialog ? m_dialog->m_comm.FailedAttempts() : 0;
    line.ClearRequests();
}

std::vector<std::string> TesterFixture::SentTexts(const SimLine& line) const {
    uint64_t retries = m_dialog ? m_dialog->m_comm.FailedAttempts() - m_failedAttemptsAtClear : 0;
    std::vector<std::string> sent;
    for (std::string& text : RequestTexts(line)) {
        // The worker writes a failed request again before it takes the next one.
        if (retries > 0 && !sent.empty() && sent.back() == text) {
            --retries;
            continue;
        }
        sent.push_back(std::move(text));
    }
    return sent;
}

bool TesterFixture::WaitForSent(const SimLine& line, size_t count) const {
    const auto giveUpAt = std::chrono::steady_clock::now() + kWaitBound;
    while (SentTexts(line).size() < count) {
        if (std::chrono::steady_clock::now() > giveUpAt) {
            return false;
        }
        // Sleeping instead of calling `RunUntil` keeps the window's timers from firing, so the
        // wait itself causes no further polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int TesterFixture::MessageItem(const std::string& name) const {
    const auto items = Window().ComboItems(IDC_MESSAGE);
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace vexlo::test
