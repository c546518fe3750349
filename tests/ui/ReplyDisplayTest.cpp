// The reply display: each kind of message the connection hands the window, and message boxes
// opened while another is open.
#include <string>
#include <vector>

#include "TesterFixture.h"

namespace vexlo::test {
namespace {

using ReplyDisplayTest = TesterFixture;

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
        Bytes bytes;  // as received, checksum included
        std::vector<std::string> messages;
        const char* caption = nullptr;  // null: unchanged
        Reading reading = nullptr;      // null: no reading changes
        const char* readingText = "";
        const char* selected = nullptr;  // null: the selector stays on its prompt
        const char* raw = "";
        const char* value = "";
    };
    const Case cases[] = {
        {"device error 1", WithChecksum({0xFF, 0, 0, 1}), {"Device: Wrong checksum!"}},
        {"device error 2", WithChecksum({0xFF, 0, 0, 2}), {"Device: Invalid length!"}},
        {"device error 3", {0xFF, 0x00, 0x00, 0x03, 0xFD}, {"Device: Invalid SET EEPROM Message!"}},
        {"device error 4", WithChecksum({0xFF, 0, 0, 4}), {"Device: Invalid GET EEPROM Message!"}},
        {"device error 5", WithChecksum({0xFF, 0, 0, 5}), {"Device: Invalid GET RAM Message!"}},
        {"device error 7", {0xFF, 0x00, 0x00, 0x07, 0xF9}, {"Device: Unknown error (07)!"}},
        {"device error ff", WithChecksum({0xFF, 0, 0, 0xFF}), {"Device: Unknown error (ff)!"}},
        {"device error with a wrong checksum", {0xFF, 0x00, 0x00, 0x03, 0x00},
         {"Device: Invalid SET EEPROM Message!"}},
        {"device error without its code", {0xFF, 0x00, 0x00}, {"Device: Unknown error (ff)!"}},
        {"wrong checksum", {0x07, 0x00, 0x00, 0x78, 0x81}, {"Wrong checksum!"}},
        {"wrong checksum on a reading", {0x40, 0x00, 0x00, 0xFF, 0xC1}, {"Wrong checksum!"}},
        {"identification", IdentifyReply("ABCDEFGHIJKLMNOP"), {}, "ABCDEFGHIJKLMNOP"},
        {"identification ended by a zero", IdentifyReply("VX-7"), {}, "VX-7"},
        {"VIN", {0x40, 0x00, 0x00, 0xFF, 0xC0}, {}, nullptr, &CVexloTesterDlg::m_strVIN, "29.86"},
        {"IGN", WithChecksum({0x41, 0, 0, 120}), {}, nullptr, &CVexloTesterDlg::m_strIGN, "14.05"},
        {"5V", WithChecksum({0x42, 0, 0, 128}), {}, nullptr, &CVexloTesterDlg::m_str5V, "5.00"},
        {"3.3V", WithChecksum({0x43, 0, 0, 169}), {}, nullptr, &CVexloTesterDlg::m_str3V3, "3.30"},
        {"PSU status", WithChecksum({0x44, 0, 0, 0x05}), {}, nullptr, &CVexloTesterDlg::m_strPsuStatus,
         "00000101"},
        {"SYS flags", {0x45, 0x00, 0x01, 0x80, 0x39}, {}, nullptr, &CVexloTesterDlg::m_strSysFlags,
         "00000001 10000000"},
        {"RAM 6 has no reading", {0x46, 0x00, 0x00, 0x01, 0xB8}, {}},
        {"rail status", WithChecksum({0x47, 0, 0, 0x0F}), {}, nullptr, &CVexloTesterDlg::m_strRailStatus,
         "00001111"},
        {"blink vector", WithChecksum({0x48, 0, 0, 0xA5}), {}, nullptr, &CVexloTesterDlg::m_strBlinkVector,
         "10100101"},
        {"RAM 9 has no reading", WithChecksum({0x49, 0, 0, 0x01}), {}},
        {"RAM with bit 7", WithChecksum({0xC0, 0, 0, 0xFF}), {}, nullptr, &CVexloTesterDlg::m_strVIN, "29.86"},
        {"EEPROM read", {0x07, 0x00, 0x00, 0x78, 0x80}, {}, nullptr, nullptr, "", "Max. allowed VIN voltage",
         "78", "14.05"},
        {"EEPROM write answer", {0x87, 0x00, 0x00, 0x78, 0x00}, {}, nullptr, nullptr, "",
         "Max. allowed VIN voltage", "78", "14.05"},
        {"two-byte duration", WithChecksum({0x28, 0, 0x0E, 0x10}), {}, nullptr, nullptr, "",
         "Off-delay MODE 0", "0E 10", "01:00:00"},
        {"two-byte integer", WithChecksum({0x0E, 0, 0x01, 0x2C}), {}, nullptr, nullptr, "", "THUMP Timeout",
         "01 2C", "3000"},
        {"unlisted parameter", WithChecksum({0x02, 0, 0, 0x05}), {}},
        {"second byte of a two-byte parameter", WithChecksum({0x0F, 0, 0, 0x05}), {}},
        {"unlisted offset", WithChecksum({0x31, 0, 0, 0x85}), {}},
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
        // The window as a fresh connection leaves it.
        dialog.SetWindowText(kSimIdentification);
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
        {"not responding", Status(NotResponding), {"Device not responding (timeout)!"}, true},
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

// A box's own loop keeps the pump running: the replies behind the first are handled, each
// once, in boxes opened over it.
TEST_F(ReplyDisplayTest, BoxesOpenOverABoxWhileThePumpRuns) {
    SimLine& line = AddController(1);
    CVexloTesterDlg& dialog = CreateIdentified("1");
    SimFaults faults;
    faults.errorCode = 3;
    line.SetFaults(faults);
    line.ClearRequests();

    bool nestedSeen = false;
    m_system.SetMessageBoxHook([&](const wnd::MemMessageBox& box) {
        if (box.nesting != 1 || nestedSeen) {
            return;
        }
        m_system.Advance(2000);  // a poll: four more reads, four more error replies
        nestedSeen = m_system.RunUntil([&] { return m_system.MessageBoxes().size() >= 5; }, kWaitBound);
    });
    ASSERT_TRUE(Window().UserPick(IDC_MESSAGE, MessageItem("Ignition LOW limit")));
    ASSERT_TRUE(WaitFor([&] { return nestedSeen; }));
    m_system.RunFor(std::chrono::milliseconds(100));

    const auto& boxes = m_system.MessageBoxes();
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[0].nesting, 1);
    for (size_t i = 1; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].nesting, 2) << i;
    }
    for (const auto& box : boxes) {
        EXPECT_EQ(box.text, "Device: Invalid SET EEPROM Message!");
    }
    EXPECT_EQ(line.RequestCount(), boxes.size());  // one box per reply, none twice
    EXPECT_TRUE(dialog.m_comm.IsOpen());
}

// "Device not connected!" disconnects, but only a connection that is still open: when the
// connection was closed while the box was up, the window does not open it again.
TEST_F(ReplyDisplayTest, NotConnectedAfterTheConnectionClosedOpensNothing) {
    SimLine& line = AddController(1);
    CVexloTesterDlg& dialog = CreateIdentified("1");
    m_system.SetMessageBoxHook([&](const wnd::MemMessageBox& box) {
        if (box.text == "Device not connected!") {
            dialog.OnBnClickedOpen();  // closed meanwhile
        }
    });
    dialog.HandleReply(*Status(NotConnected));
    line.ClearRequests();

    EXPECT_FALSE(dialog.m_comm.IsOpen());
    EXPECT_EQ(dialog.GetWindowText(), "Vexlo");
    EXPECT_EQ(Control(IDC_OPEN).text, "Open");
    EXPECT_FALSE(line.WaitForRequests(1, std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace vexlo::test
