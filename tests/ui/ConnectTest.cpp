// Connecting and disconnecting with the Open/Close button, the connection's status reports,
// and the polling of the four readings.
#include <string>
#include <thread>
#include <vector>

#include "ComPorts.h"
#include "TesterFixture.h"

namespace vexlo::test {
namespace {

using ConnectTest = TesterFixture;

constexpr const char* kUnservedPath = "/dev/vexlo-test-no-such-port";
constexpr const char* kUnmappedController =
    "@unmapped";  // the device path of a controller without a COM number

// Long enough for a request in flight to be answered on a line without timing.
constexpr auto kSettle = std::chrono::milliseconds(150);

SimFaults Silent() {
    SimFaults faults;
    faults.silent = true;
    return faults;
}

const std::vector<std::string> kPollFrames = {"40 01 00 00 BE", "41 01 00 00 BD", "42 01 00 00 BC",
                                              "43 01 00 00 BB"};

TEST_F(ConnectTest, OpenFollowsThePortText) {
    struct Case {
        const char* name;
        std::vector<int> controllers;
        bool failedOpenFirst;  // "COM12 open failed!" before the case's own Open
        const char* portText;
        std::vector<std::string> messages;
        const char* caption;
        const char* portBox;  // after the Open; null: the typed text
        bool opens;
    };
    // clang-format off
    const Case cases[] = {
        {"Auto finds COM4", {4}, false, "Auto", {}, "Vexlo - COM OK", "4", true},
        {"Auto finds nothing", {}, false, "Auto", {"Device not found!"}, "Vexlo", nullptr, false},
        {"a number not in the list", {12}, false, "12", {}, "Vexlo - COM OK", nullptr, true},
        {"trailing letters", {3}, false, "3abc", {}, "Vexlo - COM OK", nullptr, true},
        {"leading blank", {3}, false, " 3", {}, "Vexlo - COM OK", nullptr, true},
        {"negative number", {}, false, "-3", {"COM-3 open failed!"}, "Vexlo - COM failed", nullptr, false},
        {"no number", {}, false, "abc", {"Wrong port!"}, "Vexlo", nullptr, false},
        {"empty", {}, false, "", {"Wrong port!"}, "Vexlo", nullptr, false},
        {"a device path", {}, false, kUnmappedController, {}, "Vexlo - COM OK", nullptr, true},
        {"a missing device path", {}, false, kUnservedPath,
         {std::string(kUnservedPath) + " open failed!"}, "Vexlo - COM failed", nullptr, false},
        {"failure caption survives Wrong port!", {}, true, "x", {"Wrong port!"}, "Vexlo - COM failed",
         nullptr, false},
        {"success after a failure", {5}, true, "5", {}, "Vexlo - COM OK", nullptr, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateDialog("");  // nothing mapped yet: "Device not found!", closed
        for (int number : c.controllers) {
            AddController(number);
        }
        std::string portText = c.portText;
        if (portText == kUnmappedController) {
            m_lines.push_back(std::make_unique<SimLine>(SimLine::Options{false, ""}));
            ASSERT_TRUE(m_lines.back()->Start());
            m_lines.back()->SetIdentification(kSimIdentification);
            portText = m_lines.back()->DevicePath();
        }
        if (c.failedOpenFirst) {
            ASSERT_TRUE(Window().UserType(IDC_COM_PORT, "12"));
            Window().UserClick(IDC_OPEN);
        }
        m_system.ClearMessageBoxes();

        ASSERT_TRUE(Window().UserType(IDC_COM_PORT, portText));
        ASSERT_TRUE(Window().UserClick(IDC_OPEN));

        EXPECT_EQ(m_system.MessageTexts(), c.messages);
        for (const wnd::MemMessageBox& box : m_system.MessageBoxes()) {
            EXPECT_EQ(box.waitCursorDepth, 1) << box.text;
            // A port that does not open explains itself beyond the fixed text.
            EXPECT_EQ(box.detail.empty(), box.text.find("open failed") == std::string::npos)
                << box.text;
        }
        EXPECT_EQ(m_system.WaitCursorDepth(), 0);
        EXPECT_EQ(m_dialog->GetWindowText(), c.caption);
        EXPECT_EQ(Control(IDC_COM_PORT).text, c.portBox ? c.portBox : portText);
        EXPECT_EQ(m_dialog->m_comm.IsOpen(), c.opens);
        EXPECT_EQ(Control(IDC_OPEN).text, c.opens ? "Close" : "Open");
        EXPECT_EQ(Control(IDC_COM_PORT).enabled, !c.opens);
        EXPECT_EQ(Control(IDC_MESSAGE).enabled, c.opens);
        EXPECT_FALSE(Control(IDC_VALUE).enabled);
        if (c.opens) {
            EXPECT_TRUE(WaitForCaption(kSimIdentification));
        }

        DestroyDialog();
        for (int number : m_mappedPorts) {
            MapComPort(number, std::string());
        }
        m_mappedPorts.clear();
        m_lines.clear();
    }
}

TEST_F(ConnectTest, AfterAutoTheNextOpenGoesStraightToTheFoundPort) {
    SimLine& found = AddController(4);
    CreateIdentified("");
    EXPECT_EQ(Control(IDC_COM_PORT).text, "4");
    ASSERT_TRUE(Window().UserClick(IDC_OPEN));  // Close
    EXPECT_EQ(m_dialog->GetWindowText(), "Vexlo");

    // A scan would now stop at COM1.
    SimLine& first = AddController(1);
    found.ClearRequests();
    ASSERT_TRUE(Window().UserClick(IDC_OPEN));
    EXPECT_TRUE(WaitForCaption(kSimIdentification));
    EXPECT_EQ(Control(IDC_COM_PORT).text, "4");
    EXPECT_EQ(first.RequestCount(), 0u);
    EXPECT_EQ(RequestTexts(found).at(0), "3F 00 00 00 C0");
}

TEST_F(ConnectTest, CloseEmptiesReadingsAndTheNextOpenTheLastParameterTexts) {
    SimLine& line = AddController(1);
    line.SetEeprom(7, 0x78);
    CreateIdentified("1");
    ASSERT_TRUE(Window().UserPick(IDC_MESSAGE, MessageItem("Max. allowed VIN voltage")));
    ASSERT_TRUE(WaitFor([&] { return Control(IDC_VALUE).enabled; }));
    for (const Bytes& reading : {Bytes{0x44, 0, 0, 0x05}, Bytes{0x45, 0, 0x01, 0x80},
                                 Bytes{0x47, 0, 0, 0x0F}, Bytes{0x48, 0, 0, 0xA5}}) {
        m_dialog->HandleReply(*Frame(WithChecksum(reading)));
    }
    m_system.Advance(2000);
    ASSERT_TRUE(WaitFor(
        [&] { return !Control(IDC_VIN).text.empty() && !Control(IDC_RAIL_STATUS).text.empty(); }));
    ASSERT_TRUE(Window().UserPick(IDC_REFRESH_RATE, 4));
    const std::string description = Control(IDC_DESCRIPTION).text;

    ASSERT_TRUE(Window().UserClick(IDC_OPEN));

    EXPECT_EQ(m_dialog->GetWindowText(), "Vexlo");
    EXPECT_EQ(Control(IDC_OPEN).text, "Open");
    EXPECT_FALSE(m_dialog->m_comm.IsOpen());
    for (int id : {IDC_VIN, IDC_IGN, IDC_5V, IDC_3V3, IDC_PSU_STATUS, IDC_SYS_FLAGS,
                   IDC_RAIL_STATUS, IDC_BLINK_VECTOR}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Control(id).text, "");  // at once, without a pump tick
    }
    EXPECT_EQ(m_dialog->m_strSysFlags, "");
    EXPECT_EQ(Control(IDC_MESSAGE).curSel, 0);
    EXPECT_FALSE(Control(IDC_MESSAGE).enabled);
    EXPECT_EQ(Control(IDC_VALUE).text, "");
    EXPECT_FALSE(Control(IDC_VALUE).enabled);
    EXPECT_TRUE(Control(IDC_COM_PORT).enabled);
    // What the close leaves alone.
    EXPECT_EQ(description, "Input voltage, HIGH SHUTDOWN treshold [29.86V]");
    EXPECT_EQ(Control(IDC_DESCRIPTION).text, description);
    EXPECT_EQ(Control(IDC_UNIT).text, "[V]");
    EXPECT_EQ(Control(IDC_RAW_HEX).text, "78");
    EXPECT_EQ(Control(IDC_COM_PORT).text, "1");
    EXPECT_EQ(Control(IDC_REFRESH_RATE).curSel, 4);
    EXPECT_EQ(Window().TimerPeriod(TIMER_PUMP), 10u);
    EXPECT_EQ(Window().TimerPeriod(TIMER_POLL), 5000u);
    EXPECT_TRUE(m_system.MessageTexts().empty());

    // A new connection shows nothing of the old one beside the selector's prompt.
    ASSERT_TRUE(Window().UserClick(IDC_OPEN));
    EXPECT_TRUE(WaitForCaption(kSimIdentification));
    EXPECT_EQ(Control(IDC_MESSAGE).curSel, 0);
    EXPECT_TRUE(Control(IDC_MESSAGE).enabled);
    EXPECT_EQ(Control(IDC_DESCRIPTION).text, "");
    EXPECT_EQ(Control(IDC_UNIT).text, "[---]");
    EXPECT_EQ(Control(IDC_RAW_HEX).text, "");
    EXPECT_EQ(Control(IDC_VALUE).text, "");
    EXPECT_FALSE(Control(IDC_VALUE).enabled);
}

// Each Open of a controller that never answers ends in its own report: a new connection
// reports its failure though nothing good came since the last.
TEST_F(ConnectTest, ControllerThatNeverAnswersEndsInDeviceNotConnected) {
    SimLine& line = AddController(1);
    line.SetFaults(Silent());
    CreateDialog("1");
    EXPECT_EQ(m_dialog->GetWindowText(), "Vexlo - COM OK");

    for (size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        if (round > 1) {
            ASSERT_TRUE(Window().UserClick(IDC_OPEN));
        }
        ASSERT_TRUE(WaitFor([&] { return m_system.MessageBoxes().size() == round; }));
        EXPECT_EQ(m_system.MessageTexts(),
                  std::vector<std::string>(round, "Device not connected!"));
        EXPECT_FALSE(m_dialog->m_comm.IsOpen());
        EXPECT_EQ(m_dialog->GetWindowText(), "Vexlo");
        EXPECT_EQ(Control(IDC_OPEN).text, "Open");
        EXPECT_TRUE(Control(IDC_COM_PORT).enabled);
        EXPECT_FALSE(Control(IDC_MESSAGE).enabled);
        // Before identification the window asked for nothing but the identification.
        for (const std::string& request : RequestTexts(line)) {
            EXPECT_EQ(request, "3F 00 00 00 C0");
        }
        EXPECT_EQ(m_system.WaitCursorDepth(), 0);
    }
}

// After its report a controller that has fallen silent is disconnected as one that never
// answered: no reading stays on show as if it were live, and Open starts over.
TEST_F(ConnectTest, ControllerThatFallsSilentIsDisconnectedAfterItsReport) {
    SimLine& line = AddController(1);
    line.SetRam(0, 0xFF);
    CreateIdentified("1");
    ASSERT_TRUE(Window().UserPick(IDC_REFRESH_RATE, 0));
    ASSERT_TRUE(WaitFor([&] { return Control(IDC_VIN).text == "29.86"; }));
    line.SetFaults(Silent());
    ASSERT_TRUE(Window().UserPick(IDC_MESSAGE, MessageItem("Ignition HIGH limit")));
    ASSERT_TRUE(WaitFor([&] { return !m_system.MessageBoxes().empty(); }));

    EXPECT_EQ(m_system.MessageTexts(),
              std::vector<std::string>{"Device not responding (timeout)!"});
    EXPECT_FALSE(m_dialog->m_comm.IsOpen());
    EXPECT_EQ(m_dialog->GetWindowText(), "Vexlo");
    EXPECT_EQ(Control(IDC_OPEN).text, "Open");
    EXPECT_TRUE(Control(IDC_COM_PORT).enabled);
    EXPECT_FALSE(Control(IDC_MESSAGE).enabled);
    EXPECT_EQ(Control(IDC_MESSAGE).curSel, 0);
    EXPECT_EQ(Control(IDC_VALUE).text, "");
    EXPECT_FALSE(Control(IDC_VALUE).enabled);
    for (int id : {IDC_VIN, IDC_IGN, IDC_5V, IDC_3V3}) {
        EXPECT_EQ(Control(id).text, "") << "control " << id;
    }
    EXPECT_EQ(m_system.WaitCursorDepth(), 0);

    // Nothing is asked for any more, and nothing more is said.
    m_system.Advance(20000);
    EXPECT_EQ(m_dialog->m_comm.PendingRequests(), 0);
    EXPECT_EQ(m_system.MessageBoxes().size(), 1u);

    line.SetFaults(SimFaults{});
    ASSERT_TRUE(Window().UserClick(IDC_OPEN));
    EXPECT_EQ(m_dialog->GetWindowText(), "Vexlo - COM OK");
    EXPECT_TRUE(WaitForCaption(kSimIdentification));
    EXPECT_EQ(Control(IDC_DESCRIPTION).text, "");
    EXPECT_EQ(Control(IDC_UNIT).text, "[---]");
    EXPECT_TRUE(WaitFor([&] { return Control(IDC_VIN).text == "29.86"; }));
}

// The box that says the controller stopped opens over a closed window: no reading stands
// behind it as if it were live, and the button already offers Open.
TEST_F(ConnectTest, TheBoxThatSaysTheControllerStoppedStandsOverNoReadings) {
    struct Case {
        const char* name;
        int status;  // the report handed to the window; -1: the controller falls silent
        const char* box;
    };
    const Case cases[] = {
        {"falls silent", -1, "Device not responding (timeout)!"},
        {"not responding reported", NotResponding, "Device not responding (timeout)!"},
        {"not connected reported", NotConnected, "Device not connected!"},
    };
    const int readings[] = {IDC_VIN, IDC_IGN, IDC_5V, IDC_3V3};
    int port = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++port;
        SimLine& line = AddController(port);
        for (uint8_t address = 0; address < 4; ++address) {
            line.SetRam(address, 0xFF);
        }
        CreateIdentified(std::to_string(port));
        ASSERT_TRUE(Window().UserPick(IDC_REFRESH_RATE, 0));
        ASSERT_TRUE(WaitFor([&] { return Control(IDC_3V3).text == "4.98"; }));

        struct Behind {
            std::vector<std::string> readings;
            std::string button;
            std::string caption;
            bool open;
        };
        std::vector<Behind> behind;
        m_system.SetMessageBoxHook([&](const wnd::MemMessageBox& box) {
            if (box.text != c.box) return;
            Behind b{
                {}, Control(IDC_OPEN).text, m_dialog->GetWindowText(), m_dialog->m_comm.IsOpen()};
            for (int id : readings) b.readings.push_back(Control(id).text);
            behind.push_back(b);
        });
        if (c.status < 0) {
            line.SetFaults(Silent());
            ASSERT_TRUE(WaitFor([&] { return !behind.empty(); }));
        } else {
            m_dialog->HandleReply(*Status(static_cast<uint8_t>(c.status)));
        }

        ASSERT_EQ(behind.size(), 1u);
        EXPECT_EQ(behind[0].readings, std::vector<std::string>(4, ""));
        EXPECT_EQ(behind[0].button, "Open");
        EXPECT_EQ(behind[0].caption, "Vexlo");
        EXPECT_FALSE(behind[0].open);
        // Once the box is closed nothing opens again by itself.
        line.SetFaults(SimFaults{});
        line.ClearRequests();
        m_system.RunFor(std::chrono::milliseconds(300));
        EXPECT_EQ(line.RequestCount(), 0u);
        EXPECT_EQ(Control(IDC_OPEN).text, "Open");
        m_system.SetMessageBoxHook(nullptr);
        DestroyDialog();
    }
}

TEST_F(ConnectTest, PollAsksForTheFourReadingsInOrderAndShowsThem) {
    SimLine& line = AddController(1);
    line.SetRam(0, 0xFF);
    line.SetRam(1, 120);
    line.SetRam(2, 128);
    line.SetRam(3, 169);
    CreateIdentified("1");
    ClearRequests(line);

    m_system.Advance(2000);
    ASSERT_TRUE(WaitFor([&] { return SentTexts(line).size() >= 4; }));
    EXPECT_EQ(SentTexts(line), kPollFrames);
    ASSERT_TRUE(WaitFor([&] { return !Control(IDC_3V3).text.empty(); }));
    EXPECT_EQ(Control(IDC_VIN).text, "29.86");
    EXPECT_EQ(Control(IDC_IGN).text, "14.05");
    EXPECT_EQ(Control(IDC_5V).text, "5.00");
    EXPECT_EQ(Control(IDC_3V3).text, "3.30");
}

// The worker retries a read of a silent controller for several hundred milliseconds and sends
// nothing else meanwhile, so the requests that wait are exactly what was queued.
TEST_F(ConnectTest, PollAddsItsReadsOnlyWhileFewerThanFiveWait) {
    SimLine& line = AddController(1);
    CreateIdentified("1");
    struct Case {
        const char* name;
        int waiting;  // requests waiting before the poll
        int after;
    };
    const Case cases[] = {{"empty queue", 0, 4},
                          {"four waiting", 4, 8},
                          {"five waiting", 5, 5},
                          {"eight waiting", 8, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The controller falls silent while a read is on its way. No poll may come meanwhile,
        // so the slowest rate first.
        ASSERT_TRUE(Window().UserPick(IDC_REFRESH_RATE, 9));
        line.SetFaults(Silent());
        ASSERT_TRUE(Window().UserPick(IDC_MESSAGE, 1));
        ASSERT_TRUE(WaitFor(
            [&] { return m_dialog->m_comm.PendingRequests() == 0; }));  // in the worker's hands
        ASSERT_TRUE(Window().UserPick(IDC_REFRESH_RATE, 0));            // restarts the period
        for (int i = 0; i < c.waiting; ++i) {
            m_dialog->m_comm.QueueRequest(ParamReadRequest(EepromParamTable[7]));
        }
        ASSERT_EQ(m_dialog->m_comm.PendingRequests(), c.waiting);
        m_system.Advance(1000);
        EXPECT_EQ(m_dialog->m_comm.PendingRequests(), c.after);
        EXPECT_TRUE(m_system.MessageTexts().empty()) << "the worker gave up too soon for this test";

        // Close before the worker gives up and open again: the queue starts empty and the
        // controller answers again.
        ASSERT_TRUE(Window().UserClick(IDC_OPEN));
        EXPECT_EQ(m_dialog->m_comm.PendingRequests(), 0);
        line.SetFaults(SimFaults{});
        ASSERT_TRUE(Window().UserClick(IDC_OPEN));
        ASSERT_TRUE(WaitForCaption(kSimIdentification));
    }
}

TEST_F(ConnectTest, RefreshRateSetsThePollPeriodFromItsIndex) {
    SimLine& line = AddController(1);
    CreateIdentified("1");
    struct Case {
        const char* name;
        int index;
        unsigned periodMs;
    };
    const Case cases[] = {{"fastest", 0, 1000}, {"slowest", 9, 10000}, {"middle", 2, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Let the reads of the last poll finish, with the window's clock standing still.
        ASSERT_TRUE(WaitFor([&] { return m_dialog->m_comm.PendingRequests() == 0; }));
        std::this_thread::sleep_for(kSettle);
        ASSERT_TRUE(Window().UserPick(IDC_REFRESH_RATE, c.index));
        EXPECT_EQ(m_dialog->m_pollTimer, TIMER_POLL);
        EXPECT_EQ(Window().TimerPeriod(TIMER_POLL), c.periodMs);
        // The next poll comes one full new period after the change.
        ClearRequests(line);
        m_system.Advance(c.periodMs - 10);
        std::this_thread::sleep_for(kSettle);
        EXPECT_EQ(line.RequestCount(), 0u);
        m_system.Advance(10);
        EXPECT_TRUE(WaitForSent(line, 4));
        EXPECT_EQ(SentTexts(line), kPollFrames);
    }
}

TEST_F(ConnectTest, NothingHappensWhileClosed) {
    SimLine& line = AddController(1);
    CreateIdentified("1");
    ASSERT_TRUE(Window().UserClick(IDC_OPEN));  // Close
    line.ClearRequests();
    Window().ResetTextWrites();

    ASSERT_TRUE(Window().UserPick(IDC_REFRESH_RATE, 0));  // applies while closed too
    EXPECT_EQ(Window().TimerPeriod(TIMER_POLL), 1000u);
    m_dialog->m_strVIN = "stale";
    m_system.RunFor(std::chrono::milliseconds(300));
    m_system.Advance(20000);

    // The pump leaves the controls alone (no data exchange) and the poll asks for nothing.
    EXPECT_EQ(Control(IDC_VIN).text, "");
    EXPECT_EQ(Window().TextWrites(IDC_VIN), 0);
    EXPECT_EQ(line.RequestCount(), 0u);
    EXPECT_TRUE(m_system.MessageTexts().empty());
}

}  // namespace
}  // namespace vexlo::test
