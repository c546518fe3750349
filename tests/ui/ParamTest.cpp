// Picking a parameter reads it; Send writes the typed value. The frames are checked on what
// the simulated controller received.
#include <string>
#include <thread>
#include <vector>

#include "ComPorts.h"
#include "TesterFixture.h"

namespace vexlo::test {
namespace {

// Drives the window as a user would against a simulated controller and compares both ends: the
// frames that reached the controller and what the controls show. A pick sends a read, and its
// reply fills and enables the value box; Send checks the typed text, writes it, and the answer
// fills the box again with the stored value. The link works beside the test's own thread, so each
// case lets earlier traffic settle and clears the recorded requests before it acts. Otherwise a
// late frame would be counted as its own.
constexpr auto kSettle = std::chrono::milliseconds(200);
constexpr const char* kIdentifyFrame = "3F 00 00 00 C0";

class ParamTest : public TesterFixture {
protected:
    SimLine& AddPresetController() {
        SimLine& line = AddController(1);
        line.SetEeprom(7, 0x78);   // Max. allowed VIN voltage: 14.05
        // A two-byte value has its high byte at the lower address: 0x0E10 is 3600 seconds, shown
        // as 01:00:00.
        line.SetEeprom(40, 0x0E);  // Off-delay MODE 0: 01:00:00
        line.SetEeprom(41, 0x10);
        line.SetEeprom(3, 0x05);  // Delay before PSU startup: 5
        return line;
    }

    // Picks the parameter as the user does and waits for its value to arrive.
    void PickAndWait(const char* name) {
        ASSERT_TRUE(Window().UserPick(IDC_MESSAGE, MessageItem(name)));
        // The pick disables the box at once, so an enabled box means that the new reply is in and
        // not that the last value is still there. A failed assertion leaves only this helper, not
        // the test that called it.
        ASSERT_TRUE(WaitFor([&] { return Control(IDC_VALUE).enabled; }));
    }

    // Requests other than identification since ClearRequests, without the link's retries.
    std::vector<std::string> ParameterRequests(const SimLine& line) const {
        std::vector<std::string> texts;
        for (const std::string& text : SentTexts(line)) {
            // The window asks for the identification by itself until the controller answers, so
            // those frames say nothing about the parameter under test.
            if (text != kIdentifyFrame) {
                texts.push_back(text);
            }
        }
        return texts;
    }
};

TEST_F(ParamTest, PickingShowsTheParameterAndReadsIt) {
    struct Case {
        const char* name;
        const char* item;
        const char* description;
        const char* unit;
        // A read is the parameter's address, its byte count, two zero bytes and a checksum that
        // brings the low byte of the sum to FF: 28 + 02 + D5 = FF.
        std::vector<std::string> requests;
        const char* value;  // once the reply is in; null: the box stays empty and disabled
        const char* raw;
    };
    // clang-format off
    const Case cases[] = {
        {"duration", "Off-delay MODE 0", "Rails OFF timer value in MODE 0 (max. 17:59:59)", "[hh:mm:ss]",
         {"28 02 00 00 D5"}, "01:00:00", "0E 10"},
        {"decimal", "Max. allowed VIN voltage", "Input voltage, HIGH SHUTDOWN treshold [29.86V]", "[V]",
         {"07 01 00 00 F7"}, "14.05", "78"},
        {"the prompt", "Select a message ...", "", "[---]", {}, nullptr, ""},
    };
    // clang-format on
    SimLine& line = AddPresetController();
    CreateIdentified("1");
    // Something to clear: the last parameter's value.
    PickAndWait("Delay before PSU startup");
    ASSERT_EQ(Control(IDC_VALUE).text, "5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WaitFor([&] { return m_dialog->m_comm.PendingRequests() == 0; }));
        // An empty queue does not mean an idle line, since the last request may still be in the
        // worker's hands. The pause lets it reach the controller before the record is cleared.
        std::this_thread::sleep_for(kSettle);
        ClearRequests(line);

        ASSERT_TRUE(Window().UserPick(IDC_MESSAGE, MessageItem(c.item)));
        // Checked before any wait: the pick itself sets the labels and empties the box, so the old
        // value never stands beside the new unit.
        EXPECT_EQ(Control(IDC_DESCRIPTION).text, c.description);
        EXPECT_EQ(Control(IDC_UNIT).text, c.unit);
        EXPECT_EQ(Control(IDC_VALUE).text, "");
        EXPECT_FALSE(Control(IDC_VALUE).enabled);
        EXPECT_EQ(Control(IDC_RAW_HEX).text, "");

        if (c.value) {
            ASSERT_TRUE(WaitFor([&] { return Control(IDC_VALUE).enabled; }));
            EXPECT_EQ(Control(IDC_VALUE).text, c.value);
            EXPECT_EQ(Control(IDC_RAW_HEX).text, c.raw);
            EXPECT_EQ(Control(IDC_MESSAGE).curSel, MessageItem(c.item));
        } else {
            // There is no reply to wait for, so a request sent by mistake gets time to show up in
            // the comparison below.
            std::this_thread::sleep_for(kSettle);
            EXPECT_FALSE(Control(IDC_VALUE).enabled);
        }
        EXPECT_EQ(ParameterRequests(line), c.requests);
    }
    EXPECT_TRUE(m_system.MessageTexts().empty());
}

TEST_F(ParamTest, SendWritesTheTypedValueAndShowsWhatWasStored) {
    constexpr const char* kVinMax = "Max. allowed VIN voltage";  // one byte, 0.1171 V a step
    constexpr const char* kThump = "THUMP Timeout";              // two bytes, 10 a step
    constexpr const char* kInvalid = "Invalid or too big value!";
    struct Case {
        const char* name;
        const char* item;
        // Only a limited number of characters is read, so eight blanks hide the 5 that follows
        // them. A duration needs all eight characters: "1:00:00" is refused.
        const char* typed;
        // A write has the read's first byte plus 80, then the byte count, two data bytes with the
        // high one first, and the same kind of checksum. Address 07 becomes 87, and 87 + 01 + 00 +
        // 78 is 100, whose low byte 00 needs FF.
        const char* frame;  // null: nothing is sent
        // The typed number goes to the nearest step: 12.5 / 0.1171 is about 106.7, so 107 (6B) is
        // stored and shown as 12.53. The ends are 255 steps, 29.86, for one byte and 65535 steps,
        // 655350, for the two-byte row.
        const char* shown;  // the value box afterwards
        std::vector<std::string> messages;
    };
    // clang-format off
    const Case cases[] = {
        {"duration", "Off-delay MODE 0", "01:00:00", "A8 02 0E 10 37", "01:00:00", {}},
        {"decimal", "Max. allowed VIN voltage", "14.05", "87 01 00 78 FF", "14.05", {}},
        {"stored value replaces the typed one", "Max. allowed VIN voltage", "14.06", "87 01 00 78 FF", "14.05",
         {}},
        {"zero", "Max. allowed VIN voltage", "0", "87 01 00 00 77", "0.00", {}},
        {"integer", "Delay before PSU startup", "12", "83 01 00 0C 6F", "12", {}},
        {"letters after the number", "Delay before PSU startup", "12abc", "83 01 00 0C 6F", "12", {}},
        // A text that does not begin with a number is refused, never written as 0; one that does
        // is read as the number at its start, held to the row's limits.
        {"letters", kVinMax, "abc", nullptr, "abc", {kInvalid}},
        {"letters, two-byte row", kThump, "abc", nullptr, "abc", {kInvalid}},
        {"empty", kVinMax, "", nullptr, "", {kInvalid}},
        {"blanks only", kVinMax, "   ", nullptr, "   ", {kInvalid}},
        {"a sign alone", kVinMax, "-", nullptr, "-", {kInvalid}},
        {"a point alone", kVinMax, ".", nullptr, ".", {kInvalid}},
        {"a blank after the sign", kVinMax, "- 5", nullptr, "- 5", {kInvalid}},
        {"a number past what is read", kVinMax, "        5", nullptr, "        5", {kInvalid}},
        {"negative: held at the lowest", kVinMax, "-5", "87 01 00 00 77", "0.00", {}},
        {"huge: held at the highest", kVinMax, "1e9", "87 01 00 FF 78", "29.86", {}},
        {"huge, two-byte row", kThump, "1e9", "8E 02 FF FF 71", "655350", {}},
        {"a point and a decimal", kVinMax, "12.5", "87 01 00 6B 0C", "12.53", {}},
        {"a point first", kVinMax, ".5", "87 01 00 04 73", "0.47", {}},
        {"blanks and a sign first", kVinMax, " \t+12.5", "87 01 00 6B 0C", "12.53", {}},
        {"seven-character duration", "Off-delay MODE 0", "1:00:00", nullptr, "1:00:00",
         {"Invalid or too big value!"}},
        {"empty duration", "Off-delay MODE 0", "", nullptr, "", {"Invalid or too big value!"}},
    };
    // clang-format on
    SimLine& line = AddPresetController();
    CreateIdentified("1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PickAndWait(c.item);
        std::this_thread::sleep_for(kSettle);
        ClearRequests(line);
        m_system.ClearMessageBoxes();

        // Emptied to give a sign of the answer. The value box cannot serve, as a typed "14.05"
        // looks the same before and after.
        m_dialog->m_stRawHex.SetWindowText("");
        ASSERT_TRUE(Window().UserType(IDC_VALUE, c.typed));
        ASSERT_TRUE(Window().PressEnter());           // Enter presses Send
        EXPECT_EQ(Control(IDC_VALUE).text, c.typed);  // Send itself changes nothing

        if (c.frame) {
            ASSERT_TRUE(WaitForSent(line, 1));
            EXPECT_EQ(ParameterRequests(line), std::vector<std::string>{c.frame});
            // The answer fills the raw label again when it is shown.
            ASSERT_TRUE(WaitFor([&] { return !Control(IDC_RAW_HEX).text.empty(); }));
            EXPECT_EQ(Control(IDC_VALUE).text, c.shown);
        } else {
            std::this_thread::sleep_for(kSettle);
            // Counts every frame, retries and identification included. The queue is checked too,
            // because a frame still waiting there would not have arrived yet.
            EXPECT_EQ(line.RequestCount(), 0u);
            EXPECT_EQ(m_dialog->m_comm.PendingRequests(), 0);
            EXPECT_EQ(Control(IDC_VALUE).text, c.shown);
        }
        EXPECT_EQ(m_system.MessageTexts(), c.messages);
        EXPECT_EQ(Control(IDC_MESSAGE).curSel, MessageItem(c.item));
    }
}

TEST_F(ParamTest, NothingIsSentWithoutAParameterOrAnAnsweringController) {
    // The cases fix the order of Send's checks. With the prompt selected even a bad text brings no
    // message; with a parameter selected the text is judged before the connection, so a bad one is
    // reported even while closed.
    enum class State { Closed, Waiting, Identified };
    struct Case {
        const char* name;
        State state;
        const char* item;
        const char* text;
        std::vector<std::string> messages;
    };
    // clang-format off
    const Case cases[] = {
        {"the prompt selected", State::Identified, "Select a message ...", "5", {}},
        {"the prompt and a bad text", State::Identified, "Select a message ...", "1:00:00", {}},
        {"closed, valid text", State::Closed, "Max. allowed VIN voltage", "14.05", {}},
        {"closed, bad text", State::Closed, "Off-delay MODE 0", "1:00:00", {"Invalid or too big value!"}},
        {"not yet answered, valid text", State::Waiting, "Max. allowed VIN voltage", "14.05", {}},
        {"not yet answered, bad text", State::Waiting, "Off-delay MODE 0", "99:00:00",
         {"Invalid or too big value!"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimLine& line = AddPresetController();
        if (c.state == State::Waiting) {
            SimFaults silent;
            silent.silent = true;
            // Set before the window opens the port, or the controller could answer the first
            // identification request.
            line.SetFaults(silent);
            CreateDialog("1");
        } else {
            CreateIdentified("1");
        }
        if (c.state == State::Closed) {
            // Closing puts the selector back to the prompt, so the parameter has to be selected
            // after it.
            ASSERT_TRUE(Window().UserClick(IDC_OPEN));
            // Only the program can select while the selector is disabled.
            m_dialog->m_cbMessage.SetCurSel(MessageItem(c.item));
        } else {
            ASSERT_TRUE(Window().UserPick(IDC_MESSAGE, MessageItem(c.item)));
        }
        std::this_thread::sleep_for(kSettle);
        ClearRequests(line);
        // The value box is disabled in all three states, so the text is set by the program and not
        // typed.
        m_dialog->m_editValue.SetWindowText(c.text);
        m_system.ClearMessageBoxes();

        ASSERT_TRUE(Window().UserClick(IDC_SEND));
        std::this_thread::sleep_for(kSettle);

        EXPECT_EQ(ParameterRequests(line), std::vector<std::string>{});
        EXPECT_EQ(m_system.MessageTexts(), c.messages);
        EXPECT_EQ(Control(IDC_VALUE).text, c.text);
        if (c.state != State::Identified) {
            EXPECT_FALSE(Control(IDC_VALUE).enabled);
        }
        // The window goes first, while the line it may have open still exists. The mapping and the
        // line follow, so that the next case can set up COM1 afresh with its own faults.
        DestroyDialog();
        MapComPort(1, std::string());
        m_mappedPorts.clear();
        m_lines.clear();
    }
}

}  // namespace
}  // namespace vexlo::test
