// The simulated controller inside the program, behind the serial port seam, driven by the
// connection worker as a real port would be (the device side of --simulate on Windows).
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ComPorts.h"
#include "ScriptedPort.h"
#include "SimPort.h"
#include "VexloComm.h"

namespace vexlo {
namespace {

using test::Bytes;
using test::WaitForReply;

// Opening the port is enough to start the exchange: the worker sends the identification request by
// itself, and its reply is the first message to wait for. Only then is a read queued, so the two
// replies can't be confused.
TEST(SimPortTest, IdentifiesAndAnswersReadsWithTheLineTiming) {
    auto device = SimDevice::Create();
    device->SetIdentification("IN PROCESS 0001");
    VexloComm comm;
    ASSERT_TRUE(comm.OpenIo(device->Open()));
    std::unique_ptr<VexloMessage> reply = WaitForReply(comm);
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(reply->GetLength(), kIdentifyReplyLength);
    // The text is bytes 2 to 17 of the reply, 16 characters. The name set above has 15, so it
    // comes back padded with one space.
    EXPECT_EQ(std::string(reply->GetBuffer() + 2, reply->GetBuffer() + 18), "IN PROCESS 0001 ");

    device->SetEeprom(20, 0x07);
    comm.QueueRequest(20, false, false, 1, 0, 0);
    reply = WaitForReply(comm);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(Bytes(*reply), test::Frame({20, 1, 0, 0x07}));
    // One request for the identification and one for the read; a retry of either would raise the
    // count.
    EXPECT_EQ(device->RequestCount(), 2u);
}

TEST(SimPortTest, Faults) {
    struct Case {
        const char* name;
        SimFaults faults;
        std::vector<uint8_t> firstMessage;  // empty: a status report
        uint8_t status;                     // the status report's code, when there is one
        size_t requests;                    // requests the controller received by then
    };
    SimFaults silent;
    silent.silent = true;
    SimFaults errorCode;
    errorCode.errorCode = SimController::kErrorInvalidLength;
    SimFaults badChecksum;
    badChecksum.wrongChecksum = true;
    SimFaults shortSplit;
    shortSplit.splitAfterByte = 3;
    shortSplit.splitGapMs = 50;
    SimFaults hangUp;
    hangUp.hangUpAfter = 1;
    SimFaults noise;
    noise.noiseBefore = {0x00, 0xAA};
    // A separate controller with default settings supplies the expected bytes, so the split reply
    // is compared with one that no fault has touched.
    const std::vector<uint8_t> identify = SimController().HandleRequest({0x3F, 0, 0, 0, 0xC0});
    const Case cases[] = {
        {"a silent controller: six writes, then not connected", silent, {}, NotConnected, 6},
        {"an error reply is delivered", errorCode,
         SimController::ErrorReply(SimController::kErrorInvalidLength), 0, 1},
        {"a wrong checksum every time: not connected", badChecksum, {}, NotConnected, 6},
        {"a reply split by 50 ms is accepted", shortSplit, identify, 0, 1},
        {"a hang-up: the writes that follow go nowhere, and the worker does not spin",
         hangUp,
         {},
         NotConnected,
         1},
        {"noise before the reply makes every attempt fail", noise, {}, NotConnected, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDevice::Options options;
        options.lineTiming = false;
        auto device = SimDevice::Create(options);
        // The faults must be in place before the port is opened, because opening it sets off the
        // first request.
        device->SetFaults(c.faults);
        VexloComm comm;
        ASSERT_TRUE(comm.OpenIo(device->Open()));
        std::unique_ptr<VexloMessage> message = WaitForReply(comm);
        ASSERT_NE(message, nullptr);
        // An empty firstMessage selects the status check; rows that expect a reply leave status at
        // 0, and it isn't looked at.
        if (c.firstMessage.empty()) {
            ASSERT_TRUE(message->IsStatus());
            EXPECT_EQ(message->GetAt(0), c.status);
        } else {
            ASSERT_FALSE(message->IsStatus());
            EXPECT_EQ(Bytes(*message), c.firstMessage);
        }
        // Each row has its own device, so the count starts at zero: 1 when the first attempt
        // settles it, 6 when every attempt is used up.
        EXPECT_EQ(device->RequestCount(), c.requests);
    }
}

TEST(SimPortTest, AHungUpLineComesBackAtTheNextOpen) {
    SimDevice::Options options;
    options.lineTiming = false;
    auto device = SimDevice::Create(options);
    SimFaults faults;
    // In the table above a limit of 1 already left the first request unanswered. A count of 2
    // carried over from the first round would therefore silence the second, which gets its reply
    // only if opening starts the line afresh.
    faults.hangUpAfter = 2;
    device->SetFaults(faults);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Declared inside the loop so that each round's connection is gone before the same device
        // is opened again.
        VexloComm comm;
        ASSERT_TRUE(comm.OpenIo(device->Open()));
        std::unique_ptr<VexloMessage> reply = WaitForReply(comm);
        ASSERT_NE(reply, nullptr);
        EXPECT_FALSE(reply->IsStatus());
    }
}

// --simulate: the device numbered COM1 is what a scan finds and what COM1 opens.
TEST(SimPortTest, MappedAsCom1) {
    // Only mapped ports exist on Linux here; on Windows the other numbers have no device.
    test::IsolatedNumbering numbering;
    MapSimDevice(1, "simulated controller", SimDevice::Create());

    const std::vector<ComPortInfo> ports = ListComPorts();
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports.front().number, 1);
    EXPECT_EQ(ports.front().devicePath, "simulated controller");
    VexloComm comm;
    // The scan must not keep the port, since the same object opens it next.
    EXPECT_EQ(comm.FindDevice(1), 1);
    ASSERT_TRUE(comm.OpenPort(1));
    std::unique_ptr<VexloMessage> reply = WaitForReply(comm);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetLength(), kIdentifyReplyLength);
    comm.ClosePort();

    MapComPort(1, "");
    // The old path must stop opening once number 1 is mapped anew, so null is the expected result.
    EXPECT_EQ(OpenMappedIo("simulated controller"), nullptr);
}

}  // namespace
}  // namespace vexlo
