// The reply display: each kind of message the connection hands the window, and how its message
// boxes leave the window to the user when failures repeat.
#include <string>
#include <vector>

#include "TesterFixture.h"

namespace vexlo::test {
namespace {

using ReplyDisplayTest = TesterFixture;

const char* const kError4Text = "Device: Invalid GET EEPROM Message!";
const char* const kError5Text = "Device: Invalid GET RAM Message!";
const char* const kNotRespondingText = "Device not responding (timeout)!";

// A message as the pump hands it over: a frame, or a status report of the connection.
struct Incoming {
    Bytes bytes;
    int status = -1;  // a LinkStatus, or -1 for a frame
};

std::unique_ptr<VexloMessage> Make(const Incoming& in) {
    return in.status >= 0 ? Status(static_cast<uint8_t>(in.status)) : Frame(in.bytes);
}

const Incoming kError4{WithChecksum({0xFF, 0, 0, 4})};
const Incoming kError5{WithChecksum({0xFF, 0, 0, 5})};
const Incoming kBadChecksum{{0x07, 0x00, 0x00, 0x78, 0x81}};
const Incoming kVin{{0x40, 0x00, 0x00, 0xFF, 0xC0}};              // 29.86
const Incoming kIgn{WithChecksum({0x41, 0, 0, 120})};             // 14.05
const Incoming kUnlistedParam{WithChecksum({0x02, 0, 0, 0x05})};  // shown nowhere
const Incoming kNotRespondingReport{{}, NotResponding};

SimFaults ErrorReplies(int code) {
    SimFaults faults;
    faults.errorCode = code;
    return faults;
}

Bytes IdentifyReply(const std::string& text) {
    Bytes bytes = {0x3F, 0x00};
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.resize(2 + 16, 0x00);
    return WithChecksum(bytes);
}

TEST_F(ReplyDisplayTest, EachReplyChangesOnlyWhatItCarries) {
    using Reading = std::string CVexloTesterDlg::*;
    struct Case {
        const char* name;
        Bytes bytes;                             // as received, checksum included
        std::vector<std::string> messages = {};  // the boxes, in order
        const char* caption = nullptr;           // null: unchanged
        Reading reading = nullptr;               // null: no reading changes
        const char* readingText = "";
        const char* selected = nullptr;  // null: the selector stays on its prompt
        const char* raw = "";
        const char* value = "";
    };
    const Case cases[] = {
        {.name = "device error 1",
         .bytes = WithChecksum({0xFF, 0, 0, 1}),
         .messages = {"Device: Wrong checksum!"}},
        {.name = "device error 2",
         .bytes = WithChecksum({0xFF, 0, 0, 2}),
         .messages = {"Device: Invalid length!"}},
        {.name = "device error 3",
         .bytes = {0xFF, 0x00, 0x00, 0x03, 0xFD},
         .messages = {"Device: Invalid SET EEPROM Message!"}},
        {.name = "device error 4",
         .bytes = WithChecksum({0xFF, 0, 0, 4}),
         .messages = {"Device: Invalid GET EEPROM Message!"}},
        {.name = "device error 5",
         .bytes = WithChecksum({0xFF, 0, 0, 5}),
         .messages = {"Device: Invalid GET RAM Message!"}},
        {.name = "device error 7",
         .bytes = {0xFF, 0x00, 0x00, 0x07, 0xF9},
         .messages = {"Device: Unknown error (07)!"}},
        {.name = "device error ff",
         .bytes = WithChecksum({0xFF, 0, 0, 0xFF}),
         .messages = {"Device: Unknown error (ff)!"}},
        {.name = "device error with a wrong checksum",
         .bytes = {0xFF, 0x00, 0x00, 0x03, 0x00},
         .messages = {"Device: Invalid SET EEPROM Message!"}},
        {.name = "device error without its code",
         .bytes = {0xFF, 0x00, 0x00},
         .messages = {"Device: Unknown error (ff)!"}},
        {.name = "wrong checksum",
         .bytes = {0x07, 0x00, 0x00, 0x78, 0x81},
         .messages = {"Wrong checksum!"}},
        {.name = "wrong checksum on a reading",
         .bytes = {0x40, 0x00, 0x00, 0xFF, 0xC1},
         .messages = {"Wrong checksum!"}},
        {.name = "identification",
         .bytes = IdentifyReply("ABCDEFGHIJKLMNOP"),
         .caption = "ABCDEFGHIJKLMNOP"},
        {.name = "identification ended by a zero",
         .bytes = IdentifyReply("VX-7"),
         .caption = "VX-7"},
        {.name = "VIN",
         .bytes = {0x40, 0x00, 0x00, 0xFF, 0xC0},
         .reading = &CVexloTesterDlg::m_strVIN,
         .readingText = "29.86"},
        {.name = "IGN",
         .bytes = WithChecksum({0x41, 0, 0, 120}),
         .reading = &CVexloTesterDlg::m_strIGN,
         .readingText = "14.05"},
        {.name = "5V",
         .bytes = WithChecksum({0x42, 0, 0, 128}),
         .reading = &CVexloTesterDlg::m_str5V,
         .readingText = "5.00"},
        {.name = "3.3V",
         .bytes = WithChecksum({0x43, 0, 0, 169}),
         .reading = &CVexloTesterDlg::m_str3V3,
         .readingText = "3.30"},
        {.name = "PSU status",
         .bytes = WithChecksum({0x44, 0, 0, 0x05}),
         .reading = &CVexloTesterDlg::m_strPsuStatus,
         .readingText = "00000101"},
        {.name = "SYS flags",
         .bytes = {0x45, 0x00, 0x01, 0x80, 0x39},
         .reading = &CVexloTesterDlg::m_strSysFlags,
         .readingText = "00000001 10000000"},
        {.name = "RAM 6 has no reading", .bytes = {0x46, 0x00, 0x00, 0x01, 0xB8}},
        {.name = "rail status",
         .bytes = WithChecksum({0x47, 0, 0, 0x0F}),
         .reading = &CVexloTesterDlg::m_strRailStatus,
         .readingText = "00001111"},
        {.name = "blink vector",
         .bytes = WithChecksum({0x48, 0, 0, 0xA5}),
         .reading = &CVexloTesterDlg::m_strBlinkVector,
         .readingText = "10100101"},
        {.name = "RAM 9 has no reading", .bytes = WithChecksum({0x49, 0, 0, 0x01})},
        {.name = "RAM with bit 7",
         .bytes = WithChecksum({0xC0, 0, 0, 0xFF}),
         .reading = &CVexloTesterDlg::m_strVIN,
         .readingText = "29.86"},
        {.name = "EEPROM read",
         .bytes = {0x07, 0x00, 0x00, 0x78, 0x80},
         .selected = "Max. allowed VIN voltage",
         .raw = "78",
         .value = "14.05"},
        {.name = "EEPROM write answer",
         .bytes = {0x87, 0x00, 0x00, 0x78, 0x00},
         .selected = "Max. allowed VIN voltage",
         .raw = "78",
         .value = "14.05"},
        {.name = "two-byte duration",
         .bytes = WithChecksum({0x28, 0, 0x0E, 0x10}),
         .selected = "Off-delay MODE 0",
         .raw = "0E 10",
         .value = "01:00:00"},
        {.name = "two-byte integer",
         .bytes = WithChecksum({0x0E, 0, 0x01, 0x2C}),
         .selected = "THUMP Timeout",
         .raw = "01 2C",
         .value = "3000"},
        {.name = "unlisted parameter", .bytes = WithChecksum({0x02, 0, 0, 0x05})},
        {.name = "second byte of a two-byte parameter", .bytes = WithChecksum({0x0F, 0, 0, 0x05})},
        {.name = "unlisted offset", .bytes = WithChecksum({0x31, 0, 0, 0x85})},
    };

    AddController(1);
    CVexloTesterDlg& dialog = CreateIdentified("1");
    const std::vector<std::pair<Reading, int>> readings = {
        {&CVexloTesterDlg::m_strVIN, IDC_VIN},
        {&CVexloTesterDlg::m_strIGN, IDC_IGN},
        {&CVexloTesterDlg::m_str5V, IDC_5V},
        {&CVexloTesterDlg::m_str3V3, IDC_3V3},
        {&CVexloTesterDlg::m_strPsuStatus, IDC_PSU_STATUS},
        {&CVexloTesterDlg::m_strSysFlags, IDC_SYS_FLAGS},
        {&CVexloTesterDlg::m_strRailStatus, IDC_RAIL_STATUS},
        {&CVexloTesterDlg::m_strBlinkVector, IDC_BLINK_VECTOR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window as a fresh connection leaves it (a good reply: no failure is remembered).
        dialog.HandleReply(*Frame(IdentifyReply(kSimIdentification)));
        for (const auto& [member, id] : readings) {
            dialog.*member = "";
        }
        dialog.m_cbMessage.SetCurSel(0);
        dialog.m_editValue.SetWindowText("");
        dialog.m_editValue.EnableWindow(false);
        dialog.m_stRawHex.SetWindowText("");
        m_system.ClearMessageBoxes();

        dialog.HandleReply(*Frame(c.bytes));

        EXPECT_EQ(m_system.MessageTexts(), c.messages);
        EXPECT_EQ(dialog.GetWindowText(), c.caption ? c.caption : kSimIdentification);
        for (const auto& [member, id] : readings) {
            EXPECT_EQ(dialog.*member, member == c.reading ? c.readingText : "") << "control " << id;
        }
        EXPECT_EQ(Control(IDC_MESSAGE).curSel, c.selected ? MessageItem(c.selected) : 0);
        EXPECT_EQ(Control(IDC_RAW_HEX).text, c.raw);
        EXPECT_EQ(Control(IDC_VALUE).text, c.value);
        EXPECT_EQ(Control(IDC_VALUE).enabled, c.selected != nullptr);
        // A reply never reads anything anew, and never touches the labels of the selection.
        EXPECT_EQ(Control(IDC_UNIT).text, "[---]");
        EXPECT_EQ(Control(IDC_DESCRIPTION).text, "");
        EXPECT_TRUE(dialog.m_comm.IsOpen());
    }

    // The readings reach their controls with the next pump tick.
    dialog.HandleReply(*Frame({0x40, 0x00, 0x00, 0xFF, 0xC0}));
    m_system.Advance(10);
    EXPECT_EQ(Control(IDC_VIN).text, "29.86");
}

TEST_F(ReplyDisplayTest, StatusReportsOfTheConnection) {
    struct Case {
        const char* name;
        std::unique_ptr<VexloMessage> message;
        std::vector<std::string> messages;
        bool staysOpen;
    };
    Case cases[] = {
        {"not connected", Status(NotConnected), {"Device not connected!"}, false},
        {"not responding", Status(NotResponding), {"Device not responding (timeout)!"}, false},
        {"unknown status", Status(7), {}, true},
        {"empty message", Frame({}), {}, true},
    };
    AddController(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVexloTesterDlg& dialog = CreateIdentified("1");
        m_system.ClearMessageBoxes();

        dialog.HandleReply(*c.message);

        EXPECT_EQ(m_system.MessageTexts(), c.messages);
        EXPECT_EQ(dialog.m_comm.IsOpen(), c.staysOpen);
        EXPECT_EQ(Control(IDC_OPEN).text, c.staysOpen ? "Close" : "Open");
        EXPECT_EQ(dialog.GetWindowText(), c.staysOpen ? kSimIdentification : "Vexlo");
        EXPECT_EQ(Control(IDC_COM_PORT).enabled, !c.staysOpen);
        EXPECT_EQ(m_system.WaitCursorDepth(), 0);
        DestroyDialog();
    }
}

// A failure the user has been told of, with no good reply since, is not told again; any other
// failure is.
TEST_F(ReplyDisplayTest, RepeatedFailuresOpenOneBoxUntilAGoodReply) {
    struct Case {
        const char* name;
        std::vector<Incoming> replies;
        std::vector<std::string> boxes;
        bool staysOpen = true;
    };
    // clang-format off
    const Case cases[] = {
        {"the same error again and again", {kError4, kError4, kError4}, {kError4Text}},
        {"a reading in between", {kError4, kVin, kError4}, {kError4Text, kError4Text}},
        {"a reply shown nowhere is a good reply too", {kError4, kUnlistedParam, kError4},
         {kError4Text, kError4Text}},
        {"another error gets its box", {kError4, kError5, kError4, kError5}, {kError4Text, kError5Text}},
        {"a wrong checksum is no good reply", {kError4, kBadChecksum, kError4, kBadChecksum},
         {kError4Text, "Wrong checksum!"}},
        {"the connection's report after errors", {kError4, kError4, kNotRespondingReport},
         {kError4Text, kNotRespondingText}, false},
    };
    // clang-format on
    AddController(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVexloTesterDlg& dialog = CreateIdentified("1");
        m_system.ClearMessageBoxes();

        for (const Incoming& reply : c.replies) {
            dialog.HandleReply(*Make(reply));
        }

        EXPECT_EQ(m_system.MessageTexts(), c.boxes);
        EXPECT_EQ(dialog.m_comm.IsOpen(), c.staysOpen);
        DestroyDialog();
    }
}

// While a box is open its loop goes on handling replies, in order: a repeat of the failure on
// show opens nothing (after a good reply too), another failure opens its box over it.
TEST_F(ReplyDisplayTest, ARepeatThatMeetsItsOpenBoxOpensNothing) {
    AddController(1);
    CVexloTesterDlg& dialog = CreateIdentified("1");
    m_system.ClearMessageBoxes();
    bool replied = false;
    m_system.SetMessageBoxHook([&](const wnd::MemMessageBox&) {
        if (!replied) {
            replied = true;
            for (const Incoming& reply : {kVin, kError4, kIgn, kError5, kError4}) {
                dialog.HandleReply(*Make(reply));
            }
        }
    });

    dialog.HandleReply(*Make(kError4));

    ASSERT_EQ(m_system.MessageTexts(), (std::vector<std::string>{kError4Text, kError5Text}));
    EXPECT_EQ(m_system.MessageBoxes()[1].nesting, 2);
    EXPECT_EQ(dialog.m_strVIN, "29.86");
    EXPECT_EQ(dialog.m_strIGN, "14.05");
    // The box that was open when the failure came back has told the user of it.
    dialog.HandleReply(*Make(kError4));
    EXPECT_EQ(m_system.MessageBoxes().size(), 2u);
    dialog.HandleReply(*Make(kVin));
    dialog.HandleReply(*Make(kError4));
    EXPECT_EQ(m_system.MessageBoxes().size(), 3u);
    EXPECT_TRUE(dialog.m_comm.IsOpen());
}

// A controller that answers every request with an error: the user closes one box and has the
// window back while the polls go on; a new failure is still shown, and when the controller is
// gone its report is the last box.
TEST_F(ReplyDisplayTest, AControllerThatOnlyAnswersWithErrorsLeavesTheWindowToTheUser) {
    SimLine& line = AddController(1);
    line.SetFaults(ErrorReplies(4));
    CreateDialog("1");
    ASSERT_TRUE(Window().UserPick(IDC_REFRESH_RATE, 0));  // a poll every second
    size_t answeredWhileOpen = 0;
    bool boxOpened = false;
    bool boxClosed = false;
    m_system.SetMessageBoxHook([&](const wnd::MemMessageBox&) {
        if (boxOpened) {
            return;
        }
        boxOpened = true;
        // The user is slow to press OK: polls go on and their error replies are handled.
        line.ClearRequests();
        m_system.RunFor(std::chrono::milliseconds(2500));
        answeredWhileOpen = line.RequestCount();
        boxClosed = true;
    });
    ASSERT_TRUE(WaitFor([&] { return boxClosed; }));
    EXPECT_GE(answeredWhileOpen, 4u);
    m_system.RunFor(std::chrono::milliseconds(1500));  // more polls, no box
    EXPECT_EQ(m_system.MessageTexts(), std::vector<std::string>{kError4Text});
    EXPECT_TRUE(m_dialog->m_comm.IsOpen());

    line.SetFaults(ErrorReplies(5));
    ASSERT_TRUE(WaitFor([&] { return m_system.MessageBoxes().size() >= 2; }));

    line.HangUp();
    ASSERT_TRUE(WaitFor([&] { return m_system.MessageBoxes().size() >= 3; }));
    m_system.RunFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(m_system.MessageTexts(),
              (std::vector<std::string>{kError4Text, kError5Text, kNotRespondingText}));
    for (const wnd::MemMessageBox& box : m_system.MessageBoxes()) {
        EXPECT_EQ(box.nesting, 1) << box.text;
    }
    EXPECT_FALSE(m_dialog->m_comm.IsOpen());
    EXPECT_EQ(Control(IDC_OPEN).text, "Open");
}

// "Device not connected!" disconnects, but only a connection that is still open: a report
// that finds the connection closed already does not open it again.
TEST_F(ReplyDisplayTest, NotConnectedAfterTheConnectionClosedOpensNothing) {
    SimLine& line = AddController(1);
    CVexloTesterDlg& dialog = CreateIdentified("1");
    dialog.OnBnClickedOpen();  // closed before the report is handled
    line.ClearRequests();
    dialog.HandleReply(*Status(NotConnected));

    EXPECT_FALSE(dialog.m_comm.IsOpen());
    EXPECT_EQ(dialog.GetWindowText(), "Vexlo");
    EXPECT_EQ(Control(IDC_OPEN).text, "Open");
    EXPECT_FALSE(line.WaitForRequests(1, std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace vexlo::test
