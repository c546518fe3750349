// The worker's receive path driven byte by byte through a scripted port.
#include <gtest/gtest.h>

#include "ScriptedPort.h"

namespace vexlo {
namespace {

using namespace test;

// An identified connection's RAM read of address 1, and a correct answer to it.
const std::vector<uint8_t> kRamRead{0x41, 0x01, 0x00, 0x00, 0xBD};
const std::vector<uint8_t> kRamReply = Frame({0x41, 0x01, 0x00, 0x9A});

TEST(ReceivePathTest, Cases) {
    struct Case {
        const char* name;
        std::vector<std::vector<ScriptEvent>> answers;  // to the 1st, 2nd, ... write of identify
        std::vector<ScriptEvent> rest;                  // to every later write
        std::vector<uint8_t> delivered;                 // the one message that reaches the queue
        size_t writes;
    };
    const std::vector<uint8_t> identify = IdentifyReply("SCRIPTED LINE 01");
    // Far more than the receive buffer holds: bytes stored past it would wreck the connection.
    const std::vector<uint8_t> noise(1000, 0xAA);
    const std::vector<uint8_t> checksumReport = Frame({0xFF, 0x00, 0x00, 0x01});
    const std::vector<uint8_t> errorReply = Frame({0xFF, 0x00, 0x00, 0x03});
    // A frame made of two bytes left from the first attempt and three answered to the second.
    const std::vector<uint8_t> stitched = Frame({0x41, 0x01, 0x00, 0x10});
    const std::vector<uint8_t> head(stitched.begin(), stitched.begin() + 2);
    const std::vector<uint8_t> tail(stitched.begin() + 2, stitched.end());
    const Case cases[] = {
        {"identify answered", {Say(identify)}, Quiet(), identify, 1},
        {"more than the buffer holds, then a clean answer", {Say(noise) + Quiet(), Say(identify)}, Quiet(), identify, 2},
        {"five bytes starting with '?' are never a reply", {}, Say(kIdentifyRequest) + Quiet(), {NotConnected}, 6},
        {"late bytes are read first by the next attempt", {Say({0x3F, 0x00}) + Quiet() + Say(head), Say(tail)},
         Quiet(), stitched, 2},
        {"hang-ups count as silence", {}, Gone(), {NotConnected}, 6},
        {"the controller's wrong-checksum report is held back", {Say(checksumReport) + Quiet(), Say(identify)},
         Quiet(), identify, 2},
        {"six wrong-checksum reports end the worker", {}, Say(checksumReport) + Quiet(), {NotConnected}, 6},
        {"other error replies are delivered", {Say(errorReply)}, Quiet(), errorReply, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = std::make_shared<ScriptedLine>(c.answers, c.rest);
        VexloComm comm;
        ASSERT_TRUE(comm.OpenIo(std::make_unique<ScriptedPort>(line)));
        auto reply = WaitForReply(comm);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(Bytes(*reply), c.delivered);
        EXPECT_EQ(reply->IsStatus(), c.delivered.size() == 1);
        // Whatever comes now would be a second message.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(comm.NextReply(), nullptr);
        EXPECT_EQ(line->Writes(), std::vector<std::vector<uint8_t>>(c.writes, kIdentifyRequest));
    }
}

// The failure count is per request in a row: an accepted reply starts it afresh.
TEST(ReceivePathTest, AcceptedReplyResetsTheFailureCount) {
    auto line = std::make_shared<ScriptedLine>(std::vector<std::vector<ScriptEvent>>{
        Say(IdentifyReply("SCRIPTED LINE 01")),
        Quiet(), Quiet(), Quiet(), Quiet(), Quiet(), Say(kRamReply),  // five failures, then an answer
    });
    VexloComm comm;
    ASSERT_TRUE(comm.OpenIo(std::make_unique<ScriptedPort>(line)));
    ASSERT_NE(WaitForReply(comm), nullptr);
    comm.QueueRequest(0x01, false, true, 1, 0, 0);
    auto reply = WaitForReply(comm);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(Bytes(*reply), kRamReply);

    comm.QueueRequest(0x01, false, true, 1, 0, 0);
    auto report = WaitForReply(comm);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(Bytes(*report), std::vector<uint8_t>{NotResponding});
    const auto writes = line->Writes();
    ASSERT_EQ(writes.size(), 1u + 6u + 6u);
    for (size_t i = 1; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i], kRamRead);
    }
}

}  // namespace
}  // namespace vexlo
