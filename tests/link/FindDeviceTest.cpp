// The port scan over COM numbers mapped to simulated controllers.
#include <gtest/gtest.h>

#include "LinkTestSupport.h"

namespace vexlo {
namespace {

using test::WaitFor;

// Runs the port scan against simulated controllers and checks the returned COM number, the
// requests each line received and the state the connection object is left in. The fixture starts
// three lines and maps them to COM numbers; a table row then sets how COM3 behaves and how far the
// scan may go. Ports are tried upwards and the first proper answer ends the scan, so a healthy
// COM3 leaves COM4 unasked. Request counts have to be read before the ports are opened again,
// because opening a port also sends an identify request.
struct ScanCase {
    const char* name;
    SimFaults com3;  // how the device on COM3 behaves
    int highestPort;
    int expected;
    size_t com3Requests;  // identify written to COM3 this often
    bool com4Asked;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

// Lets a table row change one fault inside its initializer; the lambdas capture nothing and so
// convert to the plain function pointer.
SimFaults With(void (*set)(SimFaults&)) {
    SimFaults faults;
    set(faults);
    return faults;
}

// Silence and error reply 1 are retried, giving six requests before COM4 is tried; error reply 2
// and a wrong kind of frame end the attempt after one. Bounds of zero or below find nothing and
// send nothing.
const ScanCase kScanCases[] = {
    {"ControllerOnCom3", {}, 10, 3, 1, false},
    {"ErrorReply2GivesCom3UpAtOnce", With([](SimFaults& f) { f.errorCode = 2; }), 10, 4, 1, true},
    {"ErrorReply1EveryTime", With([](SimFaults& f) { f.errorCode = 1; }), 10, 4, 6, true},
    {"SilentCom3", With([](SimFaults& f) { f.silent = true; }), 10, 4, 6, true},
    {"OtherKindOfFrameGivesCom3Up", With([](SimFaults& f) { f.identifyAsFrame = true; }), 10, 4, 1,
     true},
    {"HighestPortBelowTheController", {}, 2, -1, 0, false},
    {"HighestPortZero", {}, 0, -1, 0, false},
    {"HighestPortNegative", {}, -5, -1, 0, false},
};

// COM1 names a device that is not there, COM2 is not numbered at all, COM3 and COM4 are
// simulated controllers, COM12 a third one.
class FindDeviceTest : public ::testing::TestWithParam<ScanCase> {
protected:
    void SetUp() override {
        for (SimLine* sim : {&m_com3, &m_com4, &m_com12}) {
            ASSERT_TRUE(sim->Start());
        }
        MapComPort(1, "/nonexistent/vexlo-tty");
        MapComPort(3, m_com3.DevicePath());
        MapComPort(4, m_com4.DevicePath());
        MapComPort(12, m_com12.DevicePath());
    }

    void ExpectClosedAndEmpty() {
        EXPECT_FALSE(m_comm.IsOpen());
        EXPECT_FALSE(m_comm.IsScanning());
        EXPECT_FALSE(m_comm.IsRunning());
        EXPECT_EQ(m_comm.PendingRequests(), 0);
        EXPECT_EQ(m_comm.NextReply(), nullptr);
        // Nothing is held: every port opens again.
        for (int number : {3, 4, 12}) {
            VexloComm probe;
            EXPECT_TRUE(probe.OpenPort(number)) << "COM" << number;
        }
    }

    test::IsolatedNumbering m_numbering;
    SimLine m_com3{test::QuickLine()};
    SimLine m_com4{test::QuickLine()};
    SimLine m_com12{test::QuickLine()};
    // Declared last and so destroyed first, while the simulated lines it may have used still
    // exist.
    VexloComm m_comm;
};

TEST_P(FindDeviceTest, Scan) {
    const ScanCase& c = GetParam();
    m_com3.SetFaults(c.com3);
    EXPECT_EQ(m_comm.FindDevice(c.highestPort), c.expected);
    EXPECT_EQ(m_com3.RequestCount(), c.com3Requests);
    EXPECT_EQ(m_com4.RequestCount(), c.com4Asked ? 1u : 0u);
    EXPECT_EQ(m_com12.RequestCount(), 0u);
    ExpectClosedAndEmpty();
}

INSTANTIATE_TEST_SUITE_P(Ports, FindDeviceTest, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                             return std::string(info.param.name);
                         });

// The bound is inclusive: 10 leaves COM12 untouched, 12 finds it. A TEST_F on this fixture has no
// parameter, so GetParam must not be called here.
TEST_F(FindDeviceTest, ControllerAboveTheHighestPort) {
    MapComPort(3, "");
    MapComPort(4, "");
    EXPECT_EQ(m_comm.FindDevice(10), -1);
    EXPECT_EQ(m_com12.RequestCount(), 0u);
    EXPECT_EQ(m_comm.FindDevice(12), 12);
    EXPECT_EQ(m_com12.RequestCount(), 1u);
    EXPECT_FALSE(m_comm.IsOpen());
}

// The test sends nothing itself; the identify reply comes from opening the port, and the scan must
// not have left an older reply in its place.
TEST_F(FindDeviceTest, FoundPortOpensAfterTheScan) {
    ASSERT_EQ(m_comm.FindDevice(10), 3);
    ASSERT_TRUE(m_comm.OpenPort(3));
    auto reply = test::WaitForReply(m_comm);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetAt(0), kIdentifyCommand);
    EXPECT_TRUE(m_comm.IsIdentified());
}

}  // namespace
}  // namespace vexlo
