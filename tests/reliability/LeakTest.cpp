// Connect, poll, read, write, fail and disconnect through the main window in memory, a few
// times over, and leave nothing allocated behind. Built with AddressSanitizer the test asks
// LeakSanitizer itself once everything is gone; the sanitizer's check at exit follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ComPorts.h"
#include "ReliabilitySupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define VEXLO_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXLO_LEAK_CHECK 1
#endif
#endif
#ifdef VEXLO_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace vexlo {
namespace {

using namespace test;

// How the session ends.
enum class Ending {
    Close,         // the user presses Close with requests still waiting
    Stalled,       // the controller falls silent after answering: its report closes the window
    NotConnected,  // silent from the start: the window closes by itself
};

// One session: a scan or an open, the readings, a parameter read and write, and an ending
// that leaves messages in both queues or in the display's hands.
void Session(WindowRig& rig, SimLine& line, const std::string& portText, Ending ending) {
    if (ending == Ending::NotConnected) {
        line.SetFaults(Silent());
    }
    rig.Create(portText);
    wnd::MemWindow& window = rig.Window();
    if (ending == Ending::NotConnected) {
        ASSERT_TRUE(rig.WaitForBoxes(1));
        EXPECT_EQ(rig.State(), Closed());
        line.SetFaults(NoFault());
        return;
    }
    ASSERT_TRUE(rig.WaitForCaption(kControllerId));
    ASSERT_TRUE(window.UserPick(IDC_REFRESH_RATE, 0));
    ASSERT_TRUE(rig.RunUntil([&] { return !window.Control(IDC_3V3)->text.empty(); }));
    ASSERT_TRUE(window.UserPick(IDC_MESSAGE, rig.MessageItem("Off-delay MODE 3")));
    ASSERT_TRUE(rig.RunUntil([&] { return window.Control(IDC_VALUE)->enabled; }));
    ASSERT_TRUE(window.UserType(IDC_VALUE, "00:30:00"));
    ASSERT_TRUE(window.UserClick(IDC_SEND));
    ASSERT_TRUE(rig.RunUntil([&] { return line.Eeprom(28) == 0x07 && line.Eeprom(29) == 0x08; }));
    // An error reply for the display to word.
    line.SetFaults(ErrorCode(4));
    ASSERT_TRUE(window.UserPick(IDC_MESSAGE, rig.MessageItem("THUMP Timeout")));
    ASSERT_TRUE(rig.WaitForBoxes(1));
    line.SetFaults(NoFault());
    if (ending == Ending::Stalled) {
        line.SetFaults(Silent());
        ASSERT_TRUE(rig.RunUntil([&] {
            const auto texts = rig.System().MessageTexts();
            return std::find(texts.begin(), texts.end(), "Device not responding (timeout)!") !=
                   texts.end();
        }));
        EXPECT_EQ(rig.State(), Closed());
        line.SetFaults(NoFault());
        return;
    }
    for (int i = 0; i < 3; ++i) {
        rig.Dialog().m_comm.QueueRequest(kEepromRead);
    }
    ASSERT_TRUE(window.UserClick(IDC_OPEN));
    EXPECT_EQ(rig.State(), Closed());
}

TEST(LeakTest, SessionsLeaveNothingAllocated) {
    struct Case {
        const char* name;
        const char* portText;
        Ending ending;
    };
    const Case cases[] = {
        {"scan, then Close with requests waiting", "", Ending::Close},
        {"named port, stalled, then Close", "1", Ending::Stalled},
        {"silent controller: the window closes itself", "1", Ending::NotConnected},
    };
    {
        IsolatedNumbering numbering;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A session waits for the identification within six attempts, which a busy machine
            // that holds up the pty can make miss; such a try runs again (JudgedTries.h).
            RunJudged([&](TryLateness& lateness) {
                auto line = StartController();
                MapComPort(1, line->DevicePath());
                {
                    const SimWatch watch(lateness, *line);
                    WindowRig rig;
                    Session(rig, *line, c.portText, c.ending);
                }
                line.reset();
            });
        }
    }
#ifdef VEXLO_LEAK_CHECK
    // Every thread has been joined and every object destroyed: whatever is still allocated
    // and unreachable now was lost.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (report above)";
#endif
}

}  // namespace
}  // namespace vexlo
