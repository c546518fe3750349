// The worker's receive path driven byte by byte through a scripted port.
#include <gtest/gtest.h>

#include "ScriptedPort.h"

namespace vexlo {
namespace {

using namespace test;

// An identified connection's RAM read of address 1, and a correct answer to it.
const std::vector<uint8_t> kRamRead{0x41, 0x01, 0x00, 0x00, 0xBD};
const std::vector<uint8_t> kRamReply = Frame({0x41, 0x01, 0x00, 0x9A});

// The connection delivers these bytes (a status report when they are one byte), and nothing more.
void ExpectOneMessage(VexloComm& comm, const std::vector<uint8_t>& delivered) {
    auto reply = WaitForReply(comm);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(Bytes(*reply), delivered);
    EXPECT_EQ(reply->IsStatus(), delivered.size() == 1);
    // Whatever comes now would be a second message.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(comm.NextReply(), nullptr);
}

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
    // clang-format off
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
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = std::make_shared<ScriptedLine>(c.answers, c.rest);
        VexloComm comm;
        ASSERT_TRUE(comm.OpenIo(std::make_unique<ScriptedPort>(line)));
        ExpectOneMessage(comm, c.delivered);
        EXPECT_EQ(line->Writes(), std::vector<std::vector<uint8_t>>(c.writes, kIdentifyRequest));
    }
}

// The failure count is per request in a row: an accepted reply starts it afresh.
TEST(ReceivePathTest, AcceptedReplyResetsTheFailureCount) {
    auto line = std::make_shared<ScriptedLine>(std::vector<std::vector<ScriptEvent>>{
        Say(IdentifyReply("SCRIPTED LINE 01")), Quiet(), Quiet(), Quiet(), Quiet(), Quiet(),
        Say(kRamReply),  // five failures, then an answer
    });
    VexloComm comm;
    ASSERT_TRUE(comm.OpenIo(std::make_unique<ScriptedPort>(line)));
    ASSERT_NE(WaitForReply(comm), nullptr);
    comm.QueueRequest(RamReadRequest(1));
    auto reply = WaitForReply(comm);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(Bytes(*reply), kRamReply);

    comm.QueueRequest(RamReadRequest(1));
    auto report = WaitForReply(comm);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(Bytes(*report), std::vector<uint8_t>{NotResponding});
    const auto writes = line->Writes();
    ASSERT_EQ(writes.size(), 1u + 6u + 6u);
    for (size_t i = 1; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i], kRamRead);
    }
}

// After identification, a 5-byte frame answers a request only when it names the request's own
// command byte, or is the controller's error reply. Any other whole frame is dropped without
// counting as an answer, and the bytes after it begin a new frame in the same attempt.
TEST(ReceivePathTest, AFrameAnswersOnlyItsOwnRequest) {
    struct Case {
        const char* name;
        Request request = RamReadRequest(1);    // what is queued (unless named, the RAM read)
        std::vector<uint8_t> frame = kRamRead;  // the frame that goes out for it
        std::vector<std::vector<ScriptEvent>> answers;  // to the 1st, 2nd, ... write of it
        std::vector<ScriptEvent> rest = Quiet();        // to every later write
        std::vector<uint8_t> delivered;                 // the one message that reaches the queue
        size_t writes;
    };
    const std::vector<uint8_t> eepromRead{0x01, 0x01, 0x00, 0x00, 0xFD};
    const std::vector<uint8_t> eepromWrite{0x81, 0x01, 0x00, 0x22, 0x5B};
    const std::vector<uint8_t> eepromReply = Frame({0x01, 0x01, 0x00, 0x22});
    const std::vector<uint8_t> writeReply = Frame({0x81, 0x01, 0x00, 0x22});
    const std::vector<uint8_t> otherRam = Frame({0x42, 0x01, 0x00, 0x07});
    const std::vector<uint8_t> identify = IdentifyReply("SCRIPTED LINE 01");
    const std::vector<uint8_t> errorReply = Frame({0xFF, 0x00, 0x00, 0x05});
    // The reply's tail after a silence, then the head of the reply to the repeated request.
    std::vector<uint8_t> rotated(kRamReply.begin() + 2, kRamReply.end());
    rotated.insert(rotated.end(), kRamReply.begin(), kRamReply.begin() + 2);
    const std::vector<uint8_t> given{NotResponding};
    const ParamDef& row = EepromParamTable[1];  // address 1, one byte
    const Case cases[] = {
        {.name = "another address's reply, then the answer in the same attempt",
         .answers = {Say(otherRam) + Say(kRamReply)},
         .delivered = kRamReply,
         .writes = 1},
        {.name = "a late identification reply, then the answer",
         .answers = {Say(identify) + Say(kRamReply)},
         .delivered = kRamReply,
         .writes = 1},
        {.name = "the same address in EEPROM is not the RAM read's",
         .answers = {Say(eepromReply) + Quiet(), Say(kRamReply)},
         .delivered = kRamReply,
         .writes = 2},
        {.name = "a rotation of the reply every time: six attempts, no answer",
         .answers = {},
         .rest = Say(rotated) + Quiet(),
         .delivered = given,
         .writes = 6},
        {.name = "the controller's error reply answers any request",
         .answers = {Say(errorReply)},
         .delivered = errorReply,
         .writes = 1},
        {.name = "an EEPROM read's own reply",
         .request = ParamReadRequest(row),
         .frame = eepromRead,
         .answers = {Say(kRamReply) + Say(eepromReply)},
         .delivered = eepromReply,
         .writes = 1},
        {.name = "a write is answered with the write bit",
         .request = ParamWriteRequest(row, RawValue{0x00, 0x22}),
         .frame = eepromWrite,
         .answers = {Say(eepromReply) + Say(writeReply)},
         .delivered = writeReply,
         .writes = 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<ScriptEvent>> answers{Say(identify)};
        answers.insert(answers.end(), c.answers.begin(), c.answers.end());
        auto line = std::make_shared<ScriptedLine>(answers, c.rest);
        VexloComm comm;
        ASSERT_TRUE(comm.OpenIo(std::make_unique<ScriptedPort>(line)));
        ASSERT_NE(WaitForReply(comm), nullptr);
        comm.QueueRequest(c.request);
        ExpectOneMessage(comm, c.delivered);
        auto writes = line->Writes();
        ASSERT_FALSE(writes.empty());
        writes.erase(writes.begin());  // the identification
        EXPECT_EQ(writes, std::vector<std::vector<uint8_t>>(c.writes, c.frame));
    }
}

}  // namespace
}  // namespace vexlo
