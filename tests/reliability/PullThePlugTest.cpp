// The adapter pulled out mid-session and mid-scan, with the main window in memory on a
// simulated controller that keeps its device path (a symbolic link) across the hang-up: the
// user is told, nothing spins, the window closes the connection, and the controller is found
// again when it is back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ComPorts.h"
#include "ReliabilitySupport.h"

namespace vexlo {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

constexpr auto kSpinWindow = std::chrono::seconds(1);

// CPU time spent by the whole process while `during` runs, as a share of the wall time.
template <class During>
double CpuShare(During during) {
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = Clock::now();
    during();
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    return (ProcessCpuSeconds() - cpu0) / wall;
}

class PullThePlugTest : public ::testing::Test {
protected:
    PullThePlugTest() : m_linkPath(m_dir.Path() + "/ttyVEXLO") {}

    // A controller on COMn under a stable path.
    SimLine& Plug(int number, const std::string& name) {
        auto line = StartController(m_dir.Path() + "/" + name);
        MapComPort(number, line->DevicePath());
        m_lines.push_back(std::move(line));
        return *m_lines.back();
    }

    TempDir m_dir;
    std::string m_linkPath;
    IsolatedNumbering m_numbering;
    std::vector<std::unique_ptr<SimLine>> m_lines;
    WindowRig m_rig;  // destroyed first
};

TEST_F(PullThePlugTest, MidSessionTheUserIsToldAndOpenWorksOnceItIsBack) {
    SimLine& line = Plug(1, "ttyVEXLO");
    CVexloTesterDlg& dialog = m_rig.Create("1");
    ASSERT_TRUE(m_rig.WaitForCaption(kControllerId));
    ASSERT_TRUE(m_rig.Window().UserPick(IDC_REFRESH_RATE, 0));
    ASSERT_TRUE(m_rig.RunUntil([&] { return !m_rig.Window().Control(IDC_VIN)->text.empty(); }));

    line.HangUp();
    // The worker meets the dead line at once: reads report a hang-up, writes fail.
    const double retrying = CpuShare([&] { m_rig.System().RunFor(kSpinWindow); });
    EXPECT_LT(retrying, kSpinCpuShare) << "the worker spins on the dead line";
    ASSERT_TRUE(m_rig.WaitForBoxes(1));
    EXPECT_EQ(m_rig.System().MessageTexts(),
              std::vector<std::string>{"Device not responding (timeout)!"});
    // The report closes the connection: the readings go, and Open starts over.
    EXPECT_EQ(m_rig.State(), Closed());
    EXPECT_EQ(m_rig.Window().Control(IDC_VIN)->text, "");
    EXPECT_FALSE(dialog.m_comm.IsRunning()) << "the worker has not ended";
    const double closed = CpuShare([&] { m_rig.System().RunFor(kSpinWindow); });
    EXPECT_LT(closed, kSpinCpuShare) << "something spins after the worker has given up";
    EXPECT_EQ(m_rig.System().MessageBoxes().size(), 1u) << "one failure, one message";

    // Still unplugged: the port does not open, and the box says why.
    m_rig.System().ClearMessageBoxes();
    ASSERT_TRUE(m_rig.Window().UserClick(IDC_OPEN));
    ASSERT_EQ(m_rig.System().MessageBoxes().size(), 1u);
    EXPECT_EQ(m_rig.System().MessageBoxes()[0].text, "COM1 open failed!");
    EXPECT_NE(m_rig.System().MessageBoxes()[0].detail.find(line.DevicePath()), std::string::npos)
        << m_rig.System().MessageBoxes()[0].detail;
    EXPECT_EQ(m_rig.State(), OpenFailed());

    // Plugged in again under the same path.
    ASSERT_TRUE(line.Start());
    m_rig.System().ClearMessageBoxes();
    ASSERT_TRUE(m_rig.Window().UserClick(IDC_OPEN));
    EXPECT_EQ(m_rig.State(), Waiting());
    ASSERT_TRUE(m_rig.WaitForCaption(kControllerId));
    line.ClearRequests();
    EXPECT_TRUE(m_rig.RunUntil([&] { return line.RequestCount() >= 4; }))
        << "polling does not resume";
    EXPECT_TRUE(m_rig.System().MessageTexts().empty());
}

TEST_F(PullThePlugTest, DuringAScanThePortIsGivenUpAndEverythingIsClosed) {
    struct Case {
        const char* name;
        bool secondController;  // a good controller on COM2 behind the one that is pulled
        std::vector<std::string> boxes;
        const char* portBox;  // after the scan
        WindowState state;
    };
    const Case cases[] = {
        {"the only controller", false, {"Device not found!"}, "Auto", Closed()},
        {"a second controller behind it", true, {}, "2", Waiting()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimLine& pulled = Plug(1, "ttyPULLED");
        // Pulled out as the identification reaches it.
        pulled.SetFaults(HangUpAfter(1));
        if (c.secondController) {
            Plug(2, "ttySECOND");
        }
        CVexloTesterDlg* dialog = nullptr;
        const double scanning = CpuShare([&] { dialog = &m_rig.Create(""); });
        EXPECT_LT(scanning, kSpinCpuShare) << "the scan spins on the dead line";

        EXPECT_EQ(m_rig.System().MessageTexts(), c.boxes);
        EXPECT_FALSE(dialog->m_comm.IsScanning());
        EXPECT_EQ(m_rig.Window().Control(IDC_COM_PORT)->text, c.portBox);
        EXPECT_EQ(m_rig.State(), c.state);
        EXPECT_EQ(pulled.RequestCount(), 1u);
        if (c.secondController) {
            EXPECT_TRUE(m_rig.WaitForCaption(kControllerId));
            ASSERT_TRUE(m_rig.Window().UserClick(IDC_OPEN));  // Close
        } else {
            EXPECT_EQ(dialog->m_comm.PendingRequests(), 0);
            EXPECT_EQ(dialog->m_comm.NextReply(), nullptr);
            EXPECT_FALSE(dialog->m_comm.IsRunning());
        }

        // Back under the same path: the next scan finds it first.
        pulled.SetFaults(NoFault());
        ASSERT_TRUE(pulled.Start());
        m_rig.System().ClearMessageBoxes();
        ASSERT_TRUE(m_rig.Window().UserType(IDC_COM_PORT, "Auto"));
        ASSERT_TRUE(m_rig.Window().UserClick(IDC_OPEN));
        EXPECT_TRUE(m_rig.System().MessageTexts().empty());
        EXPECT_EQ(m_rig.Window().Control(IDC_COM_PORT)->text, "1");
        EXPECT_TRUE(m_rig.WaitForCaption(kControllerId));

        m_rig.Destroy();
        m_lines.clear();
        MapComPort(1, "");
        MapComPort(2, "");
    }
}

}  // namespace
}  // namespace vexlo
