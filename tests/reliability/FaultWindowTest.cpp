// A representative part of the fault matrix through the main window in memory: which message
// boxes the user gets and the state the window is left in (caption, Open/Close, port box).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComPorts.h"
#include "ReliabilitySupport.h"

namespace vexlo {
namespace {

using namespace test;

// When the fault comes on, and what the user does then.
enum class Moment {
    AtOpen,      // before the port is opened: the identification meets it
    Poll,        // identified; the next poll of the readings meets it
    ParamRead,   // identified; the user picks "Max. allowed VIN voltage"
    ParamWrite,  // identified, the value shown; the user types 14.05 and presses Send
};

struct Row {
    const char* name;
    SimFaults faults;
    Moment moment;
    std::vector<std::string> boxes{};  // message box texts, in order
    WindowState state;                 // after the boxes (Identified() is the controller's caption)
    const char* selected = nullptr;    // the message selector's item afterwards; null: not checked
    bool valueEnabled = false;         // the value box with it (a value has been shown)
    bool readingShown = false;         // VIN shows a reading
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

const char* const kParam = "Max. allowed VIN voltage";
const char* const kNoParam = "Select a message ...";
const char* const kNotConnected = "Device not connected!";
const char* const kNotResponding = "Device not responding (timeout)!";

const Row kRows[] = {
    // Before any answer the worker's report closes the port again.
    {.name = "SilentAtOpen",
     .faults = Silent(),
     .moment = Moment::AtOpen,
     .boxes = {kNotConnected},
     .state = Closed()},
    {.name = "WrongChecksumReportsAtOpen",
     .faults = ErrorCode(1),
     .moment = Moment::AtOpen,
     .boxes = {kNotConnected},
     .state = Closed()},
    {.name = "HangUpAtOpen",
     .faults = HangUpAfter(1),
     .moment = Moment::AtOpen,
     .boxes = {kNotConnected},
     .state = Closed()},
    // A correct frame of another kind identifies the controller for the connection, though no
    // identification reaches the caption; the frame is shown as the parameter at its address.
    {.name = "IdentifyAnsweredWithAnotherFrame",
     .faults = IdentifyAsFrame(),
     .moment = Moment::AtOpen,
     .state = Waiting(),
     .selected = "Ignition LOW limit",
     .valueEnabled = true},
    // After an answer too: nothing stale stays on show as if the connection were alive.
    {.name = "SilentAtPoll",
     .faults = Silent(),
     .moment = Moment::Poll,
     .boxes = {kNotResponding},
     .state = Closed(),
     .selected = kNoParam},
    {.name = "WrongChecksumAtRead",
     .faults = WrongChecksum(),
     .moment = Moment::ParamRead,
     .boxes = {kNotResponding},
     .state = Closed(),
     .selected = kNoParam},
    {.name = "NoiseAtRead",
     .faults = Noise({0x00, 0xFF}),
     .moment = Moment::ParamRead,
     .boxes = {kNotResponding},
     .state = Closed(),
     .selected = kNoParam},
    {.name = "LateRepliesAtPoll",
     .faults = LateBy(170),
     .moment = Moment::Poll,
     .state = Identified(),
     .readingShown = true},
    {.name = "ShortSplitAtRead",
     .faults = SplitAfter(2, 50),
     .moment = Moment::ParamRead,
     .state = Identified(),
     .selected = kParam,
     .valueEnabled = true},
    // The controller's error replies are shown by their code and change nothing else; a repeat
    // of the one on show opens no box of its own.
    {.name = "Error2AtRead",
     .faults = ErrorCode(2),
     .moment = Moment::ParamRead,
     .boxes = {"Device: Invalid length!"},
     .state = Identified(),
     .selected = kParam},
    {.name = "Error3AtWrite",
     .faults = ErrorCode(3),
     .moment = Moment::ParamWrite,
     .boxes = {"Device: Invalid SET EEPROM Message!"},
     .state = Identified(),
     .selected = kParam,
     .valueEnabled = true},
    {.name = "Error4AtRead",
     .faults = ErrorCode(4),
     .moment = Moment::ParamRead,
     .boxes = {"Device: Invalid GET EEPROM Message!"},
     .state = Identified(),
     .selected = kParam},
    {.name = "Error5AtPoll",
     .faults = ErrorCode(5),
     .moment = Moment::Poll,
     .boxes = {"Device: Invalid GET RAM Message!"},
     .state = Identified()},
    {.name = "Error7AtRead",
     .faults = ErrorCode(7),
     .moment = Moment::ParamRead,
     .boxes = {"Device: Unknown error (07)!"},
     .state = Identified(),
     .selected = kParam},
    // A line that never falls silent: no answer ends, and in the first seconds nothing tells the
    // user (whether anything ever does: ChatterTest below).
    {.name = "ChatterAtPoll", .faults = Chatter(), .moment = Moment::Poll, .state = Identified()},
    // The tail of one reading's reply and the head of the next pass the checksum, but answer no
    // reading: they are dropped, and the reading fails as on a silent line. No parameter nobody
    // asked for is shown.
    {.name = "LongSplitAtPoll",
     .faults = SplitAfter(2, 150),
     .moment = Moment::Poll,
     .boxes = {kNotResponding},
     .state = Closed()},
};

constexpr int kRefreshFastest = 0;  // a poll every second
constexpr int kRefreshSlowest = 9;  // every 10 s: no poll gets in the way of a read or write
// After the expected boxes: what else the window would show.
constexpr auto kSettle = std::chrono::milliseconds(500);
// Rows that expect no box: longer than six failed attempts.
constexpr auto kQuietWait = std::chrono::milliseconds(2000);

class FaultWindowTest : public ::testing::TestWithParam<Row> {
protected:
    IsolatedNumbering m_numbering;
    // The controller inside the process (StartDevice): what the window shows holds however busy
    // the machine is.
    std::shared_ptr<SimDevice> m_line;
    WindowRig m_rig;  // destroyed first: the window closes its port before the line goes

    void MeetFault(const Row& row);
};

// Brings the window to the row's moment, with the fault switched on.
void FaultWindowTest::MeetFault(const Row& row) {
    m_line = StartDevice();
    MapSimDevice(1, "simulated", m_line);
    if (row.moment == Moment::AtOpen) {
        m_line->SetFaults(row.faults);
        m_rig.Create("1");
        return;
    }
    m_rig.Create("1");
    ASSERT_TRUE(m_rig.WaitForCaption(kControllerId));
    wnd::MemWindow& window = m_rig.Window();
    ASSERT_TRUE(window.UserPick(IDC_REFRESH_RATE,
                                row.moment == Moment::Poll ? kRefreshFastest : kRefreshSlowest));
    if (row.moment == Moment::ParamWrite) {
        ASSERT_TRUE(window.UserPick(IDC_MESSAGE, m_rig.MessageItem(kParam)));
        ASSERT_TRUE(m_rig.RunUntil([&] { return window.Control(IDC_VALUE)->enabled; }));
    }
    m_line->SetFaults(row.faults);
    if (row.moment == Moment::ParamRead) {
        ASSERT_TRUE(window.UserPick(IDC_MESSAGE, m_rig.MessageItem(kParam)));
    } else if (row.moment == Moment::ParamWrite) {
        ASSERT_TRUE(window.UserType(IDC_VALUE, "14.05"));
        ASSERT_TRUE(window.UserClick(IDC_SEND));
    }
}

TEST_P(FaultWindowTest, BoxesAndState) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(MeetFault(row));
    wnd::MemWindowSystem& system = m_rig.System();
    if (row.boxes.empty()) {
        system.RunFor(kQuietWait);
    } else {
        EXPECT_TRUE(m_rig.WaitForBoxes(row.boxes.size()));
        // Anything more would be a second report of the same failure.
        system.RunFor(kSettle);
    }

    EXPECT_EQ(system.MessageTexts(), row.boxes);
    for (const wnd::MemMessageBox& box : system.MessageBoxes()) {
        EXPECT_EQ(box.nesting, 1) << box.text;
        EXPECT_TRUE(box.detail.empty()) << box.text;
    }
    EXPECT_EQ(system.WaitCursorDepth(), 0);
    EXPECT_EQ(m_rig.State(), row.state);
    wnd::MemWindow& window = m_rig.Window();
    if (row.selected != nullptr) {
        EXPECT_EQ(window.Control(IDC_MESSAGE)->curSel, m_rig.MessageItem(row.selected));
    }
    EXPECT_EQ(window.Control(IDC_VALUE)->enabled, row.valueEnabled);
    EXPECT_EQ(!window.Control(IDC_VIN)->text.empty(), row.readingShown)
        << window.Control(IDC_VIN)->text;

    // Whatever the line did, Close works and leaves the window closed and the queues empty.
    if (m_rig.Dialog().m_comm.IsOpen()) {
        ASSERT_TRUE(window.UserClick(IDC_OPEN));
    }
    EXPECT_EQ(m_rig.State(), Closed());
    EXPECT_EQ(m_rig.Dialog().m_comm.PendingRequests(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultWindowTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// Six attempts of a request, each as long as the slowest reply the silence rule lets through
// (19 bytes, each within 100 ms of the last), and the user has been told.
constexpr auto kChatterBound = std::chrono::seconds(20);

class ChatterTest : public ::testing::Test {
protected:
    IsolatedNumbering m_numbering;
    std::unique_ptr<SimLine> m_line = StartController();
    WindowRig m_rig;
};

// Noise that never pauses (a loose connector, a chattering transceiver) must not leave the
// window polling in silence with its last readings on show: the requests end in a report,
// and the report closes the connection.
TEST_F(ChatterTest, ALineThatNeverFallsSilentEndsInAMessage) {
    MapComPort(1, m_line->DevicePath());
    m_rig.Create("1");
    ASSERT_TRUE(m_rig.WaitForCaption(kControllerId));
    ASSERT_TRUE(m_rig.Window().UserPick(IDC_REFRESH_RATE, kRefreshFastest));
    ASSERT_TRUE(m_rig.RunUntil([&] { return !m_rig.Window().Control(IDC_VIN)->text.empty(); }));
    m_line->SetFaults(Chatter());

    EXPECT_TRUE(
        m_rig.RunUntil([&] { return !m_rig.System().MessageBoxes().empty(); }, kChatterBound))
        << "no word to the user while the line chatters; "
        << m_rig.Dialog().m_comm.PendingRequests() << " requests wait";
    EXPECT_EQ(m_rig.System().MessageTexts(), std::vector<std::string>{kNotResponding});
    EXPECT_EQ(m_rig.State(), Closed());
    EXPECT_EQ(m_rig.Window().Control(IDC_VIN)->text, "");
}

}  // namespace
}  // namespace vexlo
