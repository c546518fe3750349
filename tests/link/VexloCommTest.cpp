// The connection worker against the simulated controller on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>
#include <chrono>

#include <gtest/gtest.h>

#include "LinkTestSupport.h"
#include "SimPort.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::WaitFor;
using test::WaitForReply;

constexpr const char* kIdentification = "VEXLO TEST UNIT ";
// Every request is written this often before the worker gives up.
constexpr size_t kAttempts = VexloComm::kMaxFailures + 1;

// The worker's side of the fixtures below, whichever controller answers at the other end.
class CommFixture : public ::testing::Test {
protected:
    // The requests the controller received, as bytes.
    virtual std::vector<std::vector<uint8_t>> Received() const = 0;
    virtual void ClearRequests() = 0;

    // Opens COM1 and waits for the identification reply.
    void OpenIdentified() {
        ASSERT_TRUE(m_comm.OpenPort(1));
        auto reply = WaitForReply(m_comm);
        ASSERT_NE(reply, nullptr);
        ASSERT_EQ(Bytes(*reply), test::IdentifyReply(kIdentification));
        ASSERT_TRUE(m_comm.IsIdentified());
        ClearRequests();
    }

    bool WorkerEnded() {
        return WaitFor([&] { return !m_comm.IsRunning(); });
    }

    // Every message the connection hands out until `count` have come or one is a status
    // report, then whatever else would come soon after.
    std::vector<std::vector<uint8_t>> Delivered(size_t count) {
        std::vector<std::vector<uint8_t>> got;
        const auto take = [&] {
            while (auto m = m_comm.NextReply()) {
                got.push_back(Bytes(*m));
            }
            return got.size() >= count || (!got.empty() && got.back().size() == 1);
        };
        WaitFor(take);
        std::this_thread::sleep_for(300ms);
        take();
        return got;
    }

    test::IsolatedNumbering m_numbering;
    VexloComm m_comm;
};

// Against the simulated controller on a pseudo-terminal: the real serial port code.
class VexloCommTest : public CommFixture {
protected:
    void SetUp() override {
        m_sim.SetIdentification(kIdentification);
        m_sim.SetReadingsFrozen(true);
        ASSERT_TRUE(m_sim.Start());
        MapComPort(1, m_sim.DevicePath());
    }
    void TearDown() override { m_comm.ClosePort(); }

    std::vector<std::vector<uint8_t>> Received() const override {
        std::vector<std::vector<uint8_t>> all;
        for (const SimRequest& r : m_sim.Requests()) {
            all.push_back(r.bytes);
        }
        return all;
    }
    void ClearRequests() override { m_sim.ClearRequests(); }

    // A fresh line on COM1: nothing that an earlier case left the controller to send comes late.
    void RestartLine() {
        m_comm.ClosePort();
        m_sim.Stop();
        m_sim.SetFaults({});
        ASSERT_TRUE(m_sim.Start());
        MapComPort(1, m_sim.DevicePath());
    }

    SimLine m_sim{test::QuickLine()};
};

// Against the same controller inside the process, behind the worker's port seam (SimPort.h), for
// the rows whose verdict rests on a silence on the line: each byte of a reply is due at a time
// on the wire and a read takes it when it is due within the read's own silence, so a busy
// machine delays the worker but never shows it a gap the line did not have, nor hides one it
// had. On a pseudo-terminal every byte also waits for the kernel to pass it on, which a loaded
// machine delays by more than the 100 ms that end an attempt.
class VexloCommTimingTest : public CommFixture {
protected:
    void SetUp() override {
        m_sim.SetIdentification(kIdentification);
        m_sim.SetReadingsFrozen(true);
        MapSimDevice(1, "simulated", m_device);
    }
    void TearDown() override { m_comm.ClosePort(); }

    std::vector<std::vector<uint8_t>> Received() const override { return m_sim.Requests(); }
    void ClearRequests() override { m_sim.ClearRequests(); }

    // A fresh line on COM1: each open makes a new port onto the controller, with nothing on
    // its way from an earlier case.
    void RestartLine() {
        m_comm.ClosePort();
        m_sim.SetFaults({});
    }

    std::shared_ptr<SimDevice> m_device = SimDevice::Create(SimDevice::Options{false});
    SimDevice& m_sim = *m_device;
};

TEST_F(VexloCommTest, IdentifyAnswered) {
    ASSERT_TRUE(m_comm.OpenPort(1));
    EXPECT_TRUE(m_comm.IsOpen());
    EXPECT_EQ(m_comm.OpenFailureDetail(), "");
    auto reply = WaitForReply(m_comm);
    ASSERT_NE(reply, nullptr);
    EXPECT_FALSE(reply->IsStatus());
    EXPECT_EQ(Bytes(*reply), test::IdentifyReply(kIdentification));
    EXPECT_TRUE(m_comm.IsIdentified());
    // Answered at the first attempt: written once, nothing else in the reply queue.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Received(), std::vector<std::vector<uint8_t>>{test::kIdentifyRequest});
    EXPECT_EQ(m_comm.NextReply(), nullptr);
    EXPECT_TRUE(m_comm.IsRunning());
}

TEST_F(VexloCommTest, OpenPathTakesTheSameSteps) {
    ASSERT_TRUE(m_comm.OpenPath(m_sim.DevicePath()));
    auto reply = WaitForReply(m_comm);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(Bytes(*reply), test::IdentifyReply(kIdentification));
}

TEST_F(VexloCommTest, ErrorReplyOtherThanChecksumIsDelivered) {
    SimFaults faults;
    faults.errorCode = 2;
    m_sim.SetFaults(faults);
    ASSERT_TRUE(m_comm.OpenPort(1));
    auto reply = WaitForReply(m_comm);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(Bytes(*reply), test::Frame({0xFF, 0x00, 0x00, 0x02}));
    EXPECT_TRUE(m_comm.IsIdentified());
    EXPECT_EQ(m_sim.RequestCount(), 1u);
}

TEST_F(VexloCommTest, QueueRequestDropsWhatCannotBeSent) {
    // Closed: nothing is queued.
    m_comm.QueueRequest(kIdentifyCommand, false, false, 0, 0, 0);
    EXPECT_EQ(m_comm.PendingRequests(), 0);

    // Not identified: the worker holds identify; another '?' waits, a RAM read is dropped.
    SimFaults silent;
    silent.silent = true;
    m_sim.SetFaults(silent);
    ASSERT_TRUE(m_comm.OpenPort(1));
    ASSERT_TRUE(WaitFor([&] { return m_comm.PendingRequests() == 0; }));
    m_comm.QueueRequest(0x00, false, true, 1, 0, 0);
    EXPECT_EQ(m_comm.PendingRequests(), 0);
    m_comm.QueueRequest(kIdentifyCommand, false, false, 0, 0, 0);
    EXPECT_EQ(m_comm.PendingRequests(), 1);
    m_comm.ClosePort();

    // Identified: everything is queued and sent.
    m_sim.SetFaults({});
    OpenIdentified();
    m_comm.QueueRequest(0x00, false, true, 1, 0, 0);
    m_comm.QueueRequest(0x07, false, false, 1, 0, 0);
    ASSERT_TRUE(m_sim.WaitForRequests(2, test::kEventBound));
    EXPECT_EQ(Received(), (std::vector<std::vector<uint8_t>>{{0x40, 0x01, 0x00, 0x00, 0xBE},
                                                             {0x07, 0x01, 0x00, 0x00, 0xF7}}));
}

TEST_F(VexloCommTest, NoReplyIsNull) {
    EXPECT_EQ(m_comm.NextReply(), nullptr);
    SimFaults silent;
    silent.silent = true;
    m_sim.SetFaults(silent);
    ASSERT_TRUE(m_comm.OpenPort(1));
    EXPECT_EQ(m_comm.NextReply(), nullptr);
}

TEST_F(VexloCommTest, ClosePortEmptiesBothQueues) {
    // Never opened: nothing happens.
    m_comm.ClosePort();
    EXPECT_FALSE(m_comm.IsOpen());

    ASSERT_TRUE(m_comm.OpenPort(1));
    ASSERT_TRUE(WaitFor([&] { return m_comm.IsIdentified(); }));  // its reply stays queued
    SimFaults silent;
    silent.silent = true;
    m_sim.SetFaults(silent);
    for (int i = 0; i < 4; ++i) {
        m_comm.QueueRequest(RamReadRequest(0));
    }
    ASSERT_GE(m_comm.PendingRequests(), 3);

    m_comm.ClosePort();
    EXPECT_FALSE(m_comm.IsOpen());
    EXPECT_FALSE(m_comm.IsRunning());
    EXPECT_FALSE(m_comm.IsIdentified());
    EXPECT_EQ(m_comm.PendingRequests(), 0);
    EXPECT_EQ(m_comm.NextReply(), nullptr);

    // The port is free again.
    m_sim.SetFaults({});
    ASSERT_TRUE(m_comm.OpenPort(1));
    EXPECT_NE(WaitForReply(m_comm), nullptr);
}

// A line that never falls silent keeps the worker reading; closing must still end it before the
// port goes and the object may be destroyed.
TEST_F(VexloCommTest, ChatteringLineStillCloses) {
    SimFaults chatter;
    chatter.chatter = true;
    m_sim.SetFaults(chatter);
    ASSERT_TRUE(m_comm.OpenPort(1));
    ASSERT_TRUE(m_sim.WaitForRequests(1, test::kEventBound));
    std::this_thread::sleep_for(200ms);  // well past 20 bytes of chatter
    m_comm.ClosePort();
    EXPECT_FALSE(m_comm.IsRunning());
    EXPECT_FALSE(m_comm.IsOpen());

    // Destroyed in the middle of a read pass.
    {
        VexloComm other;
        ASSERT_TRUE(other.OpenPort(1));
        ASSERT_TRUE(m_sim.WaitForRequests(2, test::kEventBound));
    }
    EXPECT_EQ(m_sim.RequestCount(), 2u);
}

TEST_F(VexloCommTest, HungUpLineEndsInAStatusReport) {
    OpenIdentified();
    m_sim.HangUp();
    m_comm.QueueRequest(RamReadRequest(0));
    auto report = WaitForReply(m_comm);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(Bytes(*report), std::vector<uint8_t>{NotResponding});
    EXPECT_TRUE(WorkerEnded());
}

TEST_F(VexloCommTest, OpenFailures) {
    struct Case {
        const char* name;
        int number;
        std::string expected;
    };
    const Case cases[] = {
        {"no device numbered so", 7, "No device is numbered COM7."},
        {"held by another program", 1, "in use by another program"},
    };
    const int holder = open(m_sim.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(m_comm.OpenPort(c.number));
        EXPECT_FALSE(m_comm.IsOpen());
        EXPECT_FALSE(m_comm.IsRunning());
        EXPECT_NE(m_comm.OpenFailureDetail().find(c.expected), std::string::npos)
            << m_comm.OpenFailureDetail();
    }
    close(holder);
    EXPECT_TRUE(m_comm.OpenPort(1));
    EXPECT_EQ(m_comm.OpenFailureDetail(), "");

    // A second connection finds COM1 in use.
    VexloComm second;
    EXPECT_FALSE(second.OpenPort(1));
    EXPECT_NE(second.OpenFailureDetail().find(m_sim.DevicePath()), std::string::npos);
}

// Bytes that waited on the line before the port opened, such as the late answer to a request of
// an earlier program, are no answer to the identification, neither when the port is opened by
// number nor when a scan tries it.
TEST_F(VexloCommTest, InputWaitingBeforeTheOpenIsThrownAway) {
    const std::vector<uint8_t> earlierRequest{0x41, 0x01, 0x00, 0x00, 0xBD};
    for (const bool scan : {false, true}) {
        SCOPED_TRACE(scan ? "scan" : "open");
        ASSERT_NO_FATAL_FAILURE(RestartLine());
        const int earlier =
            open(m_sim.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(earlier, 0);
        ASSERT_EQ(write(earlier, earlierRequest.data(), earlierRequest.size()),
                  static_cast<ssize_t>(earlierRequest.size()));
        // Its answer waits, unread.
        pollfd waiting{earlier, POLLIN, 0};
        ASSERT_EQ(poll(&waiting, 1, static_cast<int>(test::kEventBound.count())), 1);

        if (scan) {
            EXPECT_EQ(m_comm.FindDevice(1), 1);
        } else {
            ASSERT_TRUE(m_comm.OpenPort(1));
            EXPECT_EQ(Delivered(1),
                      std::vector<std::vector<uint8_t>>{test::IdentifyReply(kIdentification)});
        }
        EXPECT_EQ(Received(),
                  (std::vector<std::vector<uint8_t>>{earlierRequest, test::kIdentifyRequest}));
        m_comm.ClosePort();
        close(earlier);
    }
}

// Faults under which a request fails every attempt: it is written six times, then the worker
// reports and ends, leaving the port open.
TEST_F(VexloCommTimingTest, GivingUpAfterSixAttempts) {
    struct Case {
        const char* name;
        bool identifyFirst;  // answer identify before the fault, then send a RAM read
        SimFaults faults;
        LinkStatus status;
    };
    SimFaults silent;
    silent.silent = true;
    SimFaults wrongChecksum;
    wrongChecksum.wrongChecksum = true;
    SimFaults checksumError;
    checksumError.errorCode = 1;
    SimFaults questionMarkFrame;  // a valid 5-byte frame that starts with '?' ahead of the answer
    questionMarkFrame.noiseBefore = test::kIdentifyRequest;
    const Case cases[] = {
        {"nothing attached", false, silent, NotConnected},
        {"answered once, then silent", true, silent, NotResponding},
        {"wrong checksum", true, wrongChecksum, NotResponding},
        {"controller reports a wrong checksum", false, checksumError, NotConnected},
        {"five bytes starting with '?'", false, questionMarkFrame, NotConnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.SetFaults({});
        std::vector<uint8_t> request = test::kIdentifyRequest;
        if (c.identifyFirst) {
            OpenIdentified();
            m_sim.SetFaults(c.faults);
            m_comm.QueueRequest(RamReadRequest(1));
            request = {0x41, 0x01, 0x00, 0x00, 0xBD};
        } else {
            m_sim.SetFaults(c.faults);
            ASSERT_TRUE(m_comm.OpenPort(1));
        }
        auto report = WaitForReply(m_comm);
        ASSERT_NE(report, nullptr);
        EXPECT_TRUE(report->IsStatus());
        EXPECT_EQ(Bytes(*report), std::vector<uint8_t>{static_cast<uint8_t>(c.status)});
        EXPECT_TRUE(WorkerEnded());
        EXPECT_EQ(Received(), std::vector<std::vector<uint8_t>>(kAttempts, request));
        EXPECT_EQ(m_comm.NextReply(), nullptr);
        EXPECT_TRUE(m_comm.IsOpen());
        m_comm.ClosePort();
        m_sim.ClearRequests();
    }
}

TEST_F(VexloCommTimingTest, ReplySplitByAGap) {
    struct Case {
        const char* name;
        int gapMs;
        size_t writes;  // identify written this often before its answer was accepted
    };
    // A gap over the read time-out fails the attempt; its late bytes are read first by the next
    // attempt and spoil it too, although the controller answered that one correctly; the third
    // attempt gets a clean answer.
    const Case cases[] = {
        {"50 ms: one reply", 50, 1},
        {"150 ms: late bytes spoil the next attempt", 150, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimFaults split;
        split.splitAfterByte = 2;
        split.splitGapMs = c.gapMs;
        m_sim.SetFaults(split);
        ASSERT_TRUE(m_comm.OpenPort(1));
        // Only the first answer is split.
        ASSERT_TRUE(m_sim.WaitForRequests(1, test::kEventBound));
        m_sim.SetFaults({});
        auto reply = WaitForReply(m_comm);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(Bytes(*reply), test::IdentifyReply(kIdentification));
        EXPECT_EQ(Received().size(), c.writes);
        m_comm.ClosePort();
        m_sim.ClearRequests();
    }
}

// Whatever the line does, no request is handed the answer to another. A reply split by a silence
// longer than the read time-out: its tail and the head of the reply to the repeated request make
// a frame whose checksum holds. A controller that answers too late for the attempt: its answer to
// the repeated request waits on the line for the next one.
TEST_F(VexloCommTimingTest, NoRequestTakesAnotherRequestsAnswer) {
    struct Case {
        const char* name;
        SimFaults faults;
        bool atOpen;  // the identification meets the fault too
        std::vector<Request> requests;
        std::vector<std::vector<uint8_t>> delivered;  // after the identification's reply
    };
    constexpr uint8_t kVin = 0x76;
    constexpr uint8_t kStored = 0x20;
    const std::vector<uint8_t> ramRequest{0x40, 0x01, 0x00, 0x00, 0xBE};
    const std::vector<uint8_t> ramReply = test::Frame({0x40, 0x01, 0x00, kVin});
    const std::vector<uint8_t> eepromReply = test::Frame({0x07, 0x01, 0x00, kStored});
    // The split rows mean something only if no rotation of the reply could pass as its answer.
    for (size_t k = 1; k < ramReply.size(); ++k) {
        ASSERT_NE(ramReply[k], ramReply[0]);
        ASSERT_NE(ramReply[k], kErrorReplyByte);
    }
    const auto split = [](int afterByte) {
        SimFaults f;
        f.splitAfterByte = afterByte;
        f.splitGapMs = 150;
        return f;
    };
    // Past the first attempt's 100 ms of silence, inside the second's.
    SimFaults late;
    late.replyDelayMs = 170;
    const std::vector<uint8_t> notResponding{NotResponding};
    const Request vinRead = RamReadRequest(0);
    const Request maxVinRead = ParamReadRequest(EepromParamTable[7]);  // address 7
    const Case cases[] = {
        {"split after byte 1", split(1), false, {vinRead}, {notResponding}},
        {"split after byte 2", split(2), false, {vinRead}, {notResponding}},
        {"split after byte 3", split(3), false, {vinRead}, {notResponding}},
        {"split after byte 4", split(4), false, {vinRead}, {notResponding}},
        {"late answers", late, true, {vinRead, maxVinRead}, {ramReply, eepromReply}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(RestartLine());
        m_sim.SetRam(0, kVin);
        m_sim.SetEeprom(7, kStored);
        if (c.atOpen) {
            m_sim.SetFaults(c.faults);
        }
        ASSERT_TRUE(m_comm.OpenPort(1));
        auto id = WaitForReply(m_comm);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(Bytes(*id), test::IdentifyReply(kIdentification));
        if (!c.atOpen) {
            m_sim.SetFaults(c.faults);
        }
        m_sim.ClearRequests();
        for (const Request& r : c.requests) {
            m_comm.QueueRequest(r);
        }
        EXPECT_EQ(Delivered(c.delivered.size()), c.delivered);
        if (c.delivered.back() == notResponding) {
            EXPECT_EQ(Received(), std::vector<std::vector<uint8_t>>(kAttempts, ramRequest));
        }
    }
}

}  // namespace
}  // namespace vexlo
