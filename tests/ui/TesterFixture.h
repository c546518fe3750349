// The main window in memory against simulated controllers on pseudo-terminals: a COM
// numbering that holds only the controllers a test maps, the in-memory window system, and
// helpers to build frames and read the window back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CVexloTesterDlg.h"
#include "MemWindowSystem.h"
#include "Resource.h"
#include "SimLine.h"

namespace vexlo::test {

using Bytes = std::vector<uint8_t>;

constexpr const char* kSimIdentification = "VEXLO-SIM v1.0.7";
constexpr auto kWaitBound = std::chrono::seconds(10);

// The bytes with their checksum appended (complement of the 8-bit sum).
Bytes WithChecksum(Bytes bytes);
// A received frame or a status report, as the connection hands them to the window.
std::unique_ptr<VexloMessage> Frame(const Bytes& bytes);
std::unique_ptr<VexloMessage> Status(uint8_t linkStatus);
// "28 02 00 00 D5".
std::string Hex(const Bytes& bytes);

class TesterFixture : public ::testing::Test {
protected:
    TesterFixture();
    ~TesterFixture() override;

    // A simulated controller (without line timing unless asked) mapped to COM `number`.
    SimLine& AddController(int number, bool lineTiming = false);
    // Makes the main window with the command line applied and runs OnInitDialog, which opens
    // the port or scans, as at program start.
    CVexloTesterDlg& CreateDialog(const std::string& commandLine);
    // CreateDialog, then waits until the controller's identification is the caption.
    CVexloTesterDlg& CreateIdentified(const std::string& commandLine);
    void DestroyDialog();

    wnd::MemWindow& Window() const;
    const wnd::MemControl& Control(int id) const;
    // Advances the window's clock in step with real time until `done`, up to kWaitBound.
    bool WaitFor(const std::function<bool()>& done);
    bool WaitForCaption(const std::string& caption);
    // The requests a controller received since the last ClearRequests, as hex texts.
    static std::vector<std::string> RequestTexts(const SimLine& line);
    // Clears the controller's record of requests, and notes the link's failed attempts so far
    // for SentTexts.
    void ClearRequests(SimLine& line);
    // RequestTexts since ClearRequests(line), without the link's own retries: a controller held
    // up by a busy machine may answer after the link's silence limit, and the link then writes
    // the same request again, once for each failed attempt. A request that the window sent
    // twice is still there twice.
    std::vector<std::string> SentTexts(const SimLine& line) const;
    // Waits, with the window's clock standing still, until SentTexts holds `count` requests; up
    // to kWaitBound.
    bool WaitForSent(const SimLine& line, size_t count) const;
    // The selector item with this text, or -1.
    int MessageItem(const std::string& name) const;

    wnd::MemWindowSystem m_system;
    std::string m_sysfsRoot;
    std::vector<int> m_mappedPorts;
    std::vector<std::unique_ptr<SimLine>> m_lines;
    std::unique_ptr<CVexloTesterDlg> m_dialog;  // destroyed before the lines it talks to
    uint64_t m_failedAttemptsAtClear = 0;
};

}  // namespace vexlo::test
