// The simulated controller on its pseudo-terminal, driven through the slave end the way the
// tester drives a serial port: framing, faults, reopening the port and hang-ups.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "SerialTestPort.h"
#include "SimLine.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::SerialTestPort;
using test::WithChecksum;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// These two requests carry checksums worked out by hand (the complement of 3F is C0, of 41 is BE),
// so they also hold the line to the real format independently of WithChecksum.
const Bytes kIdentify{0x3F, 0x00, 0x00, 0x00, 0xC0};
const Bytes kReadVin{0x40, 0x01, 0x00, 0x00, 0xBE};
// Has to stay above kFaultCases, which reads its checksum byte: objects at namespace scope in one
// file are initialized in the order of their definitions.
const Bytes kVinReply = WithChecksum({0x40, 0x01, 0x00, 118});  // readings frozen at nominal

// The default text is exactly 16 characters with its trailing space, which makes the reply 19
// bytes long, the length the tests ask for.
Bytes IdentifyReply(const std::string& text = "VexloSim v1.0.0 ") {
    Bytes reply{0x3F, 0x00};
    reply.insert(reply.end(), text.begin(), text.end());
    return WithChecksum(reply);
}

// Long enough that a reader waiting this long for silence never cuts a reply sent in one go.
constexpr auto kQuiet = 150ms;

// The process id keeps test programs running side by side apart; the name keeps the tests within
// one program apart.
std::string TempLinkPath(const char* name) {
    return ::testing::TempDir() + "vexlo-sim-" + std::to_string(getpid()) + "-" + name;
}

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as
// existing. With stat a leftover link would pass for a removed one.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class SimLineTest : public ::testing::Test {
protected:
    // Turns off the pacing of bytes, so that the tests wait for the pauses they ask for and not
    // for the line speed.
    static SimLine::Options Fast(const std::string& link = {}) {
        SimLine::Options options;
        options.lineTiming = false;
        options.linkPath = link;
        return options;
    }

    // Starts the line with frozen readings and opens the port on it.
    void StartAndOpen(SimLine& line, SerialTestPort& port) {
        // Frozen before the start, so that the very first VIN reply equals kVinReply. The ASSERT
        // macros need a function returning void, and a failure here leaves this helper, not the
        // test that called it.
        line.SetReadingsFrozen(true);
        ASSERT_TRUE(line.Start()) << line.LastError();
        ASSERT_TRUE(port.Open(line.DevicePath())) << line.DevicePath();
    }

    // Writes a request and reads the expected number of bytes, then checks nothing more follows.
    static Bytes Exchange(SerialTestPort& port, const Bytes& request, size_t expected) {
        // EXPECT rather than ASSERT, because the function returns a value.
        EXPECT_TRUE(port.Write(request));
        Bytes reply = port.ReadExactly(expected);
        // Surplus bytes are joined to the reply instead of being reported apart, so a caller's
        // single comparison fails for a reply that is too long as well as for one that is too
        // short. The price is at least kQuiet of waiting per exchange.
        const Bytes extra = port.ReadUntilSilence(kQuiet);
        reply.insert(reply.end(), extra.begin(), extra.end());
        return reply;
    }
};

struct FaultCase {
    const char* name;
    SimFaults faults;
    Bytes request;
    Bytes wire;  // every byte the port receives in answer
};

// Builds faults that differ from the defaults just in what the lambda sets, so a table row names
// nothing else. The parameter is a plain function pointer: lambdas passed here cannot capture.
SimFaults With(void (*set)(SimFaults&)) {
    SimFaults faults;
    set(faults);
    return faults;
}

// The wrong-checksum row expects the right checksum with all its bits inverted: 40 + 01 + 76 is
// B7, the right byte is 48, and the wire carries B7. The cast is needed because ~ yields an int,
// which braces would refuse to narrow.
const FaultCase kFaultCases[] = {
    {"no fault", {}, kIdentify, IdentifyReply()},
    {"garbage request", {}, {0xDE, 0xAD, 0xBE, 0xEF, 0x00}, WithChecksum({0xFF, 0x00, 0x00, 0x01})},
    {"wrong checksum",
     With([](SimFaults& f) { f.wrongChecksum = true; }),
     kReadVin,
     {0x40, 0x01, 0x00, 118, static_cast<uint8_t>(~kVinReply[4])}},
    {"error code", With([](SimFaults& f) { f.errorCode = 7; }), kReadVin,
     WithChecksum({0xFF, 0x00, 0x00, 0x07})},
    {"error code answers identify too", With([](SimFaults& f) { f.errorCode = 2; }), kIdentify,
     WithChecksum({0xFF, 0x00, 0x00, 0x02})},
    {"noise before the reply",
     With([](SimFaults& f) {
         // The noise comes in front of an intact reply, so the port receives 2 + 5 = 7 bytes.
         f.noiseBefore = {0xAA, 0x55};
     }),
     kReadVin,
     {0xAA, 0x55, 0x40, 0x01, 0x00, 118, kVinReply[4]}},
    {"identify as a frame", With([](SimFaults& f) { f.identifyAsFrame = true; }), kIdentify,
     WithChecksum({0x01, 0x01, 0x00, 0x05})},
    {"identify as a frame leaves other requests alone",
     With([](SimFaults& f) { f.identifyAsFrame = true; }), kReadVin, kVinReply},
    {"delay keeps the reply whole", With([](SimFaults& f) { f.replyDelayMs = 30; }), kReadVin,
     kVinReply},
    {"split keeps the reply whole", With([](SimFaults& f) {
         // The gap of 30 ms is well below kQuiet, so the reader must still get all 19 bytes as one
         // reply.
         f.splitAfterByte = 2;
         f.splitGapMs = 30;
     }),
     kIdentify, IdentifyReply()},
    {"split at or past the end does not split", With([](SimFaults& f) {
         // The VIN reply is five bytes long, so byte 5 is its end and nothing is left to hold
         // back.
         f.splitAfterByte = 5;
         f.splitGapMs = 500;
     }),
     kReadVin, kVinReply},
};

TEST_F(SimLineTest, AnswersWithEachFault) {
    for (const FaultCase& c : kFaultCases) {
        SCOPED_TRACE(c.name);
        // A new line for each row: faults and the request record do not carry over, and the count
        // checked below must be exactly 1.
        SimLine line(Fast());
        line.SetFaults(c.faults);
        SerialTestPort port;
        StartAndOpen(line, port);
        EXPECT_EQ(Exchange(port, c.request, c.wire.size()), c.wire);
        // ASSERT, because the next line indexes the record. No wait is needed: the reply has been
        // read, and the request is on record by then.
        ASSERT_EQ(line.RequestCount(), 1u);
        EXPECT_EQ(line.Requests()[0].bytes, c.request);
    }
}

TEST_F(SimLineTest, SilentLineRecordsButNeverAnswers) {
    SimLine line(Fast());
    line.SetFaults(With([](SimFaults& f) { f.silent = true; }));
    SerialTestPort port;
    StartAndOpen(line, port);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(port.Write(kIdentify));
        // Proves that the request reached the line, so the silence that follows is the fault at
        // work and not a lost write. The count is cumulative, hence i.
        ASSERT_TRUE(line.WaitForRequests(i, 5s));
        EXPECT_TRUE(port.ReadUntilSilence(kQuiet).empty()) << "request " << i;
    }
}

TEST_F(SimLineTest, AnswersOnlyEveryNthRequest) {
    SimLine line(Fast());
    line.SetFaults(With([](SimFaults& f) { f.answerEveryNth = 3; }));
    SerialTestPort port;
    StartAndOpen(line, port);
    // With a setting of 3, requests 3 and 6 are answered and the other four meet silence. Two full
    // rounds show that the counting goes on after an answer.
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(port.Write(kReadVin));
        ASSERT_TRUE(line.WaitForRequests(i, 5s));
        // An expected reply is awaited by its length; where none is due, the reader waits out
        // kQuiet to be sure.
        const Bytes reply =
            i % 3 == 0 ? port.ReadExactly(kVinReply.size()) : port.ReadUntilSilence(kQuiet);
        EXPECT_EQ(reply, i % 3 == 0 ? kVinReply : Bytes{});
    }
}

// The pauses are longer than the silence the reader waits for, so the reader must see them.
TEST_F(SimLineTest, DelayedAndSplitRepliesLeaveSilenceOnTheLine) {
    SimLine line(Fast());
    SerialTestPort port;
    StartAndOpen(line, port);

    line.SetFaults(With([](SimFaults& f) { f.replyDelayMs = 400; }));
    ASSERT_TRUE(port.Write(kReadVin));
    // The reader gives up after 150 ms of silence, long before the 400 ms delay is over; the next
    // read then collects the reply.
    EXPECT_TRUE(port.ReadUntilSilence(kQuiet).empty()) << "the reply came before its delay";
    EXPECT_EQ(port.ReadExactly(kVinReply.size()), kVinReply);

    // Faults can be changed while the line runs and apply to the request sent next.
    line.SetFaults(With([](SimFaults& f) {
        f.splitAfterByte = 2;
        f.splitGapMs = 400;
    }));
    ASSERT_TRUE(port.Write(kReadVin));
    // Waits for the start of the reply first. The silence read that follows then ends inside the
    // 400 ms gap, with the second byte in hand, and the last three bytes are read after it.
    Bytes head = port.ReadExactly(1);
    const Bytes more = port.ReadUntilSilence(kQuiet);
    head.insert(head.end(), more.begin(), more.end());
    EXPECT_EQ(head, Bytes(kVinReply.begin(), kVinReply.begin() + 2));
    EXPECT_EQ(port.ReadExactly(3), Bytes(kVinReply.begin() + 2, kVinReply.end()));
}

TEST_F(SimLineTest, PartialRequestIsDroppedAfterSilence) {
    SimLine line(Fast());
    SerialTestPort port;
    StartAndOpen(line, port);

    ASSERT_TRUE(port.Write({0x40, 0x01, 0x00}));
    // The margin of 150 ms lets the line notice that its limit has passed before the next request
    // arrives.
    std::this_thread::sleep_for(SimLine::kPartialRequestSilence + 150ms);
    EXPECT_EQ(Exchange(port, kIdentify, 19), IdentifyReply());
    ASSERT_EQ(line.RequestCount(), 1u);
    EXPECT_EQ(line.Requests()[0].bytes, kIdentify);

    // Without the silence the stray bytes take the head of the next request: the controller
    // answers the mixed frame with a checksum error, and the leftover is dropped in turn.
    line.ClearRequests();
    // Cut into fives, the eight bytes give the frame 01 02 03 3F 00 and the leftover 00 00 C0. The
    // first four add up to 45, which calls for the checksum BA, not 00, hence error 1.
    ASSERT_TRUE(port.Write({0x01, 0x02, 0x03, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
    EXPECT_EQ(port.ReadExactly(5), WithChecksum({0xFF, 0x00, 0x00, 0x01}));
    std::this_thread::sleep_for(SimLine::kPartialRequestSilence + 150ms);
    EXPECT_EQ(Exchange(port, kReadVin, 5), kVinReply);
    // The mixed frame counts as a request although it was refused; the dropped leftover does not.
    ASSERT_EQ(line.RequestCount(), 2u);
    EXPECT_EQ(line.Requests()[1].bytes, kReadVin);
}

TEST_F(SimLineTest, RecordsEveryRequestInOrder) {
    SimLine line(Fast());
    SerialTestPort port;
    StartAndOpen(line, port);
    // Nothing has been sent yet, so the wait must run out and say so.
    EXPECT_FALSE(line.WaitForRequests(1, 50ms));

    const Bytes requests[] = {
        kIdentify, kReadVin, {0x07, 0x01, 0x00, 0x00, 0xF7}, {0x12, 0x34, 0x56, 0x78, 0x9A}};
    for (size_t i = 0; i < std::size(requests); ++i) {
        const Bytes& request = requests[i];
        ASSERT_TRUE(port.Write(request));
        // Counted from the loop, not from the line: the line may record the request before the
        // test could read its count.
        ASSERT_TRUE(line.WaitForRequests(i + 1, 5s));
        // Takes the reply off the port before the next request goes out.
        port.ReadUntilSilence(50ms);
    }
    const std::vector<SimRequest> recorded = line.Requests();
    ASSERT_EQ(recorded.size(), std::size(requests));
    for (size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_EQ(recorded[i].bytes, requests[i]) << "request " << i;
        if (i > 0) {
            // Equal times are allowed, since two requests may fall on the same clock reading.
            EXPECT_GE(recorded[i].receivedAt, recorded[i - 1].receivedAt);
        }
    }
    line.ClearRequests();
    EXPECT_EQ(line.RequestCount(), 0u);
}

TEST_F(SimLineTest, ControllerStateIsSharedWithTheLine) {
    SimLine line(Fast());
    SerialTestPort port;
    StartAndOpen(line, port);

    line.SetIdentification("Bench unit 7");
    // Twelve characters are padded to 16 with four spaces, as they are for a controller without a
    // line.
    EXPECT_EQ(Exchange(port, kIdentify, 19), IdentifyReply("Bench unit 7    "));

    EXPECT_EQ(Exchange(port, WithChecksum({0x87, 0x01, 0x00, 0x78}), 5),
              WithChecksum({0x87, 0x01, 0x00, 0x78}));
    // Checks both directions: a write that came over the line is visible to the test, and a byte
    // set by the test is what the port reads next.
    EXPECT_EQ(line.Eeprom(7), 0x78);
    line.SetEeprom(7, 0x42);
    EXPECT_EQ(Exchange(port, {0x07, 0x01, 0x00, 0x00, 0xF7}, 5),
              WithChecksum({0x07, 0x01, 0x00, 0x42}));

    line.SetRam(0, 0xFF);
    EXPECT_EQ(Exchange(port, kReadVin, 5), WithChecksum({0x40, 0x01, 0x00, 0xFF}));
    line.SetIgnition(false);
    const Bytes ign = Exchange(port, WithChecksum({0x41, 0x01, 0x00, 0x00}), 5);
    // Guards the index below: a missing reply fails here instead of reading past the end.
    ASSERT_EQ(ign.size(), 5u);
    EXPECT_LE(ign[3], 2) << "IGN reading with the ignition off";
}

TEST_F(SimLineTest, PortCanBeClosedAndReopened) {
    const std::string link = TempLinkPath("reopen");
    SimLine line(Fast(link));
    SerialTestPort port;
    StartAndOpen(line, port);
    EXPECT_EQ(line.DevicePath(), link);
    EXPECT_EQ(Exchange(port, kIdentify, 19), IdentifyReply());

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        port.Close();
        // Reopening at once could hide the gap from the line, and the round would then not test a
        // port that had really been left.
        std::this_thread::sleep_for(50ms);  // long enough for the line to see nobody there
        ASSERT_TRUE(port.Open(link));
        EXPECT_EQ(Exchange(port, kReadVin, 5), kVinReply);
    }
    // Half a request, then the port closes: the next user starts with a clean frame.
    ASSERT_TRUE(port.Write({0x40, 0x01}));
    port.Close();
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(port.Open(link));
    // Had the two bytes survived, the frame would have been 40 01 3F 00 00, and the answer a
    // checksum error instead of the identification.
    EXPECT_EQ(Exchange(port, kIdentify, 19), IdentifyReply());
    EXPECT_TRUE(line.IsRunning());
}

// A line nobody has open must wait, not spin on the master's hang-up.
TEST_F(SimLineTest, IdleLineWithoutPeerUsesLittleProcessor) {
    SimLine line(Fast());
    SerialTestPort port;
    StartAndOpen(line, port);
    // The port is opened and then closed because the master reports a hang-up once its last user
    // has gone; that is the state in which a careless loop would spin.
    port.Close();
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(1s);
    getrusage(RUSAGE_SELF, &after);
    // Adds user and system time of the whole process, the line's own thread included. The limit of
    // 200 ms is a fifth of the second slept, while a spinning thread would use close to all of it.
    const auto usedMs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
    };
    EXPECT_LT(usedMs(after) - usedMs(before), 200.0) << "the line spins while nobody has it open";
}

TEST_F(SimLineTest, HangUpLooksLikeAPulledCableAndStartPlugsItBackIn) {
    const std::string link = TempLinkPath("hangup");
    SimLine line(Fast(link));
    SerialTestPort port;
    StartAndOpen(line, port);
    EXPECT_EQ(Exchange(port, kIdentify, 19), IdentifyReply());

    line.HangUp();
    EXPECT_FALSE(line.IsRunning());
    EXPECT_TRUE(port.WaitForHangUp(2s));
    EXPECT_FALSE(Exists(link)) << "the device stays gone while the line is down";
    port.Close();
    // With the link gone there is nothing to open, as with an adapter that has been unplugged.
    EXPECT_FALSE(port.Open(link));

    ASSERT_TRUE(line.Start()) << line.LastError();
    EXPECT_EQ(line.DevicePath(), link);
    ASSERT_TRUE(port.Open(link));
    // The frozen readings outlast the hang-up: Start brings back the line, not a new controller.
    EXPECT_EQ(Exchange(port, kReadVin, 5), kVinReply);
}

TEST_F(SimLineTest, HangsUpAtTheNthRequest) {
    const std::string link = TempLinkPath("hangup-after");
    SimLine line(Fast(link));
    line.SetFaults(With([](SimFaults& f) { f.hangUpAfter = 2; }));
    SerialTestPort port;
    StartAndOpen(line, port);

    EXPECT_EQ(Exchange(port, kReadVin, 5), kVinReply);
    // The second request is recorded but triggers the hang-up, so the test waits for that instead
    // of a reply.
    ASSERT_TRUE(port.Write(kReadVin));
    EXPECT_TRUE(port.WaitForHangUp(2s));
    EXPECT_EQ(line.RequestCount(), 2u);
    // The port may see the hang-up slightly before the line reports that it has stopped, so allow
    // up to 200 * 10 ms = 2 s.
    for (int i = 0; i < 200 && line.IsRunning(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(line.IsRunning());
    EXPECT_FALSE(Exists(link));

    // Back in, and the count starts again.
    port.Close();
    ASSERT_TRUE(line.Start()) << line.LastError();
    ASSERT_TRUE(port.Open(link));
    // Start clears the record and the count but keeps the faults, which is why the second request
    // below hangs up again.
    EXPECT_EQ(line.RequestCount(), 0u);
    EXPECT_EQ(Exchange(port, kReadVin, 5), kVinReply);
    ASSERT_TRUE(port.Write(kReadVin));
    EXPECT_TRUE(port.WaitForHangUp(2s));
}

TEST_F(SimLineTest, ChatterKeepsTheLineBusyUntilSwitchedOff) {
    SimLine line(Fast());
    SerialTestPort port;
    StartAndOpen(line, port);
    line.SetFaults(With([](SimFaults& f) { f.chatter = true; }));

    // Chatter never leaves kQuiet of silence, so the second argument has to end the read after 300
    // ms.
    EXPECT_GE(port.ReadUntilSilence(kQuiet, 300ms).size(), 3u);
    // A request is still answered; its reply is somewhere in the stream.
    ASSERT_TRUE(port.Write(kReadVin));
    Bytes stream;
    const Clock::time_point end = Clock::now() + 5s;
    // Searches everything received so far, not just the latest piece, because a reply may be
    // spread over two reads. It must appear in one run, with no chatter between its bytes.
    while (Clock::now() < end && std::search(stream.begin(), stream.end(), kVinReply.begin(),
                                             kVinReply.end()) == stream.end()) {
        const Bytes more = port.ReadUntilSilence(kQuiet, 100ms);
        stream.insert(stream.end(), more.begin(), more.end());
    }
    EXPECT_NE(std::search(stream.begin(), stream.end(), kVinReply.begin(), kVinReply.end()),
              stream.end());
    // Apart from the reply, the stream may hold nothing but the chatter byte.
    EXPECT_TRUE(std::all_of(stream.begin(), stream.end(), [&](uint8_t b) {
        return b == SimLine::kChatterByte ||
               std::find(kVinReply.begin(), kVinReply.end(), b) != kVinReply.end();
    }));

    line.SetFaults({});
    // Discards the chatter that was already under way when the fault was cleared; the next read
    // must then find nothing at all.
    port.ReadUntilSilence(kQuiet, 3s);
    EXPECT_TRUE(port.ReadUntilSilence(kQuiet, 1s).empty());
}

// Line timing is the point here: the reply leaves byte by byte at 2400 baud.
TEST_F(SimLineTest, LineTimingPacesTheReply) {
    SimLine line;  // line timing on
    SerialTestPort port;
    StartAndOpen(line, port);
    // Taken before the write, so that the time the request itself needs on the line is counted.
    const Clock::time_point written = Clock::now();
    ASSERT_TRUE(port.Write(kIdentify));
    EXPECT_EQ(port.ReadExactly(19), IdentifyReply());
    // 5 request bytes in and 19 reply bytes out cannot take less than 24 byte times.
    EXPECT_GE(Clock::now() - written, 23 * SimLine::kByteTime);
}

TEST_F(SimLineTest, LinkPathIsNeverPutOverAFile) {
    const std::string file = TempLinkPath("file");
    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // the line starts.
    std::ofstream(file) << "keep me";
    SimLine refused(Fast(file));
    EXPECT_FALSE(refused.Start());
    EXPECT_NE(refused.LastError().find(file), std::string::npos) << refused.LastError();
    std::string content;
    std::getline(std::ifstream(file), content);
    EXPECT_EQ(content, "keep me");
    unlink(file.c_str());

    const std::string stale = TempLinkPath("stale");
    // A symbolic link left behind, even one pointing nowhere, may be replaced; a regular file, as
    // above, may not.
    ASSERT_EQ(symlink("/nonexistent/pts/99", stale.c_str()), 0);
    SimLine line(Fast(stale));
    ASSERT_TRUE(line.Start()) << line.LastError();
    // readlink writes no terminator; the zeroed buffer and the size less one make sure that the
    // text ends.
    char target[256] = {};
    ASSERT_GT(readlink(stale.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), line.PtyPath());
    line.Stop();
    EXPECT_FALSE(Exists(stale));
}

// CrankingAt is given the elapsed time instead of reading a clock, so the edges can be tested to
// the millisecond. With a period of 5, 11 s is 1 s into the second crank and 14 s is 4 s past its
// start, hence recovered; a period of 0 means no cranking.
TEST(SimLineCrankTest, CranksForTwoSecondsOfEveryPeriodAfterTheFirst) {
    struct Case {
        const char* name;
        int every;
        Clock::duration elapsed;
        bool cranking;
    };
    const Case cases[] = {
        {"no crank fault", 0, 10s, false},
        {"before the first period ends", 5, 4999ms, false},
        {"first crank starts", 5, 5s, true},
        {"first crank holds", 5, 6999ms, true},
        {"first crank over", 5, 7s, false},
        {"second crank", 5, 11s, true},
        {"recovered before the next", 5, 14s, false},
        {"shortest period cranks", 3, 7s, true},
        {"shortest period's second of rest", 3, 8500ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SimLine::CrankingAt(c.every, c.elapsed), c.cranking);
    }
}

}  // namespace
}  // namespace vexlo
