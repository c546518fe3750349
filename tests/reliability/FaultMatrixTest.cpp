// Every fault of the line against every request the window sends, through VexloComm on the
// simulated controller inside the process (StartDevice: the counts of writes hold however busy
// the machine is): what reaches the reply queue, how often the request went out, and whether a
// write took effect. Each row is its own test, so ctest runs rows side by side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReliabilitySupport.h"

namespace vexlo {
namespace {

using namespace test;

// What the connection hands out for one request.
enum class Outcome {
    Answer,   // the controller's answer (below) for each request
    GivenUp,  // one status report, NotConnected before identification, NotResponding after
    Nothing,  // no message at all while the fault lasts
};

// Which bytes an accepted answer holds.
enum class Answer {
    Normal,           // the controller's own reply to the request
    ErrorReply,       // FF 00 00 code, the fault's error code
    IdentifyAsFrame,  // the 5-byte frame the simulator answers identify with
};

struct Expect {
    Outcome outcome;
    Answer answer;
    int minWrites;  // requests the controller received for the row's two requests
    int maxWrites;
};

struct FaultRow {
    const char* name;
    SimFaults faults;
    Expect identify;   // the row's request is identification, sent before any answer
    Expect others;     // a RAM read, an EEPROM read or an EEPROM write of an identified line
    bool writeStored;  // the EEPROM write's value is in the controller's EEPROM afterwards
};

constexpr Expect Answered(int writes, Answer answer = Answer::Normal) {
    return {Outcome::Answer, answer, writes, writes};
}
// The worker writes a request six times, then gives up; the second request is never sent.
constexpr Expect GivenUp(int writes = 6) {
    return {Outcome::GivenUp, Answer::Normal, writes, writes};
}

// Every row queues two requests of its kind, so that the second shows what the first leaves
// behind on the line and the ledger covers more than one request.
constexpr size_t kRequestsPerRow = 2;
// One reply of the split rows arrives in two parts, with the pause after this byte.
constexpr int kSplitByte = 2;

const FaultRow kRows[] = {
    {"NoFault", NoFault(), Answered(2), Answered(2), true},
    {"Silent", Silent(), GivenUp(), GivenUp(), false},
    {"AnswerEvery2nd", AnswerEvery(2), Answered(4), Answered(4), true},
    // The sixth write of a request is still within the limit.
    {"AnswerEvery6th", AnswerEvery(6), Answered(12), Answered(12), true},
    {"AnswerEvery7th", AnswerEvery(7), GivenUp(), GivenUp(), false},
    // 170 ms: after the first attempt's 100 ms of silence, inside the second attempt's. The late
    // reply is taken as the answer to the write after it, and each reply stays one write behind:
    // nominally two writes a request; a loaded machine may shift one attempt either way.
    {"LateBy170ms",
     LateBy(170),
     {Outcome::Answer, Answer::Normal, 3, 6},
     {Outcome::Answer, Answer::Normal, 3, 6},
     true},
    // The gaps keep well away from the worker's 100 ms of silence on either side: a loaded
    // machine wakes the worker late, which lengthens or shortens the silence it sees by tens of
    // milliseconds (at 50 and 150 ms both rows failed now and then beside a CPU load).
    {"SplitGap20ms", SplitAfter(kSplitByte, 20), Answered(2), Answered(2), true},
    // A gap longer than the read time-out fails the attempt, and the tail is read first by the
    // next one. The tail of a 5-byte reply followed by the head of the same reply is a rotation
    // of it, whose checksum still holds, but it names no request's command: the worker drops
    // it, and every attempt fails. A 19-byte identification reply rotated does not start with
    // '?', so identification fails every time.
    {"SplitGap300ms", SplitAfter(kSplitByte, 300), GivenUp(), GivenUp(), true},
    {"WrongChecksum", WrongChecksum(), GivenUp(), GivenUp(), true},
    {"Error1WrongChecksum", ErrorCode(1), GivenUp(), GivenUp(), false},
    {"Error2InvalidLength", ErrorCode(2), Answered(2, Answer::ErrorReply),
     Answered(2, Answer::ErrorReply), false},
    {"Error3InvalidSet", ErrorCode(3), Answered(2, Answer::ErrorReply),
     Answered(2, Answer::ErrorReply), false},
    {"Error4InvalidGet", ErrorCode(4), Answered(2, Answer::ErrorReply),
     Answered(2, Answer::ErrorReply), false},
    {"Error5InvalidRam", ErrorCode(5), Answered(2, Answer::ErrorReply),
     Answered(2, Answer::ErrorReply), false},
    {"Error7Unknown", ErrorCode(7), Answered(2, Answer::ErrorReply),
     Answered(2, Answer::ErrorReply), false},
    {"NoiseBeforeReply", Noise({0x00, 0xFF}), GivenUp(), GivenUp(), true},
    // A line that never falls silent: the worker never sees the end of an answer, and nothing
    // comes while the row watches (about two seconds; a second write would be the attempt given
    // up at a time limit: see ChatterTest in FaultWindowTest.cpp).
    {"Chatter",
     Chatter(),
     {Outcome::Nothing, Answer::Normal, 1, 2},
     {Outcome::Nothing, Answer::Normal, 1, 2},
     true},
    // The line goes at the first request; the controller receives that one only.
    {"HangUpAtFirstRequest", HangUpAfter(1), GivenUp(1), GivenUp(1), false},
    {"IdentifyAsFrame", IdentifyAsFrame(), Answered(2, Answer::IdentifyAsFrame), Answered(2), true},
};

struct RequestKind {
    const char* name;
    Request request;
    std::vector<uint8_t> normal;  // the controller's reply, checksum included
};

std::vector<RequestKind> RequestKinds() {
    return {
        {"Identify", kIdentify, IdentifyReply(kControllerId)},
        // Readings frozen: VIN stays at its nominal 118.
        {"RamRead", kRamRead, Frame({0x40, 0x01, 0x00, 118})},
        {"EepromRead", kEepromRead, Frame({0x07, 0x01, 0x00, 0xFF})},
        {"EepromWrite", kEepromWrite, Frame({0x87, 0x01, 0x00, kWrittenValue})},
    };
}

struct Cell {
    FaultRow row;
    RequestKind kind;
};

void PrintTo(const Cell& cell, std::ostream* os) {
    *os << cell.row.name << " / " << cell.kind.name;
}

std::vector<Cell> Cells() {
    std::vector<Cell> cells;
    for (const FaultRow& row : kRows) {
        for (const RequestKind& kind : RequestKinds()) {
            cells.push_back({row, kind});
        }
    }
    return cells;
}

std::vector<uint8_t> ExpectedAnswer(const Cell& cell, const Expect& expect) {
    switch (expect.answer) {
    case Answer::Normal:
        return cell.kind.normal;
    case Answer::ErrorReply:
        return Frame({0xFF, 0x00, 0x00, static_cast<uint8_t>(cell.row.faults.errorCode)});
    case Answer::IdentifyAsFrame:
        return Frame({SimLine::kIdentifyAsFrameReply[0], SimLine::kIdentifyAsFrameReply[1],
                      SimLine::kIdentifyAsFrameReply[2], SimLine::kIdentifyAsFrameReply[3]});
    }
    return {};
}

// Long enough for six failed attempts and the controller's own lag behind them.
constexpr auto kOutcomeBound = std::chrono::seconds(10);
// After the expected messages: what else would come (a second delivery, a late report).
constexpr auto kSettle = std::chrono::milliseconds(400);
// A line that never falls silent: well past six attempts' worth of time.
constexpr auto kNothingWait = std::chrono::milliseconds(1500);

void OutcomeAndLedger(const Cell& cell) {
    const bool identifying = cell.kind.request.command == kIdentifyCommand;
    const Expect& expect = identifying ? cell.row.identify : cell.row.others;

    auto line = StartDevice();
    VexloComm comm;
    if (identifying) {
        line->SetFaults(cell.row.faults);
        ASSERT_TRUE(comm.OpenIo(line->Open()));  // queues the first identification
    } else {
        // The identification is only where the row starts: a loaded machine that keeps the line
        // from answering through all six attempts gets another go at it.
        for (int tries = 0; tries < 3 && !comm.IsIdentified(); ++tries) {
            comm.ClosePort();
            ASSERT_TRUE(comm.OpenIo(line->Open()));
            ASSERT_NE(WaitForReply(comm), nullptr);
        }
        ASSERT_TRUE(comm.IsIdentified());
        line->SetFaults(cell.row.faults);
        line->ClearRequests();
        comm.QueueRequest(cell.kind.request);
    }
    comm.QueueRequest(cell.kind.request);

    const auto got = Collect(
        comm,
        [&](const std::vector<Delivered>& so) {
            if (expect.outcome == Outcome::Nothing) {
                return false;
            }
            return so.size() >= kRequestsPerRow || (!so.empty() && so.back().status);
        },
        expect.outcome == Outcome::Nothing
            ? std::chrono::duration_cast<std::chrono::milliseconds>(kNothingWait)
            : std::chrono::duration_cast<std::chrono::milliseconds>(kOutcomeBound),
        kSettle);
    // The controller lags behind the worker while it delays or splits; let it catch up.
    line->WaitForRequests(static_cast<size_t>(expect.minWrites), kOutcomeBound);
    std::this_thread::sleep_for(kSettle);

    // Rows answered only at the last attempt a request has (see the Answer case below).
    const bool lastAttemptLate =
        cell.row.faults.answerEveryNth == static_cast<int>(VexloComm::kMaxFailures) + 1 &&
        !got.empty() && got.back().status;
    ExpectLedgerKept(got, kRequestsPerRow, comm.IsRunning());
    ExpectEachAnswersItsRequest(got, std::vector<Request>(kRequestsPerRow, cell.kind.request));
    switch (expect.outcome) {
    case Outcome::Answer: {
        const std::vector<uint8_t> answer = ExpectedAnswer(cell, expect);
        if (lastAttemptLate) {
            // Only the last attempt a request has is answered, so one answer that a loaded
            // machine delays past the silence makes the worker give up. It must have made every
            // attempt for it. (That the last attempt's answer is taken, ReceivePathTest's
            // scripted line shows, load or not.)
            for (std::size_t i = 0; i + 1 < got.size(); ++i) {
                EXPECT_EQ(HexText(got[i].bytes), HexText(answer));
            }
            EXPECT_EQ(got.back().bytes,
                      std::vector<uint8_t>{identifying && got.size() == 1 ? NotConnected
                                                                          : NotResponding});
            EXPECT_EQ(line->Requests().size(), got.size() * (VexloComm::kMaxFailures + 1));
            EXPECT_FALSE(comm.IsRunning());
            break;
        }
        ASSERT_EQ(got.size(), kRequestsPerRow);
        for (const Delivered& d : got) {
            EXPECT_FALSE(d.status);
            EXPECT_EQ(HexText(d.bytes), HexText(answer));
        }
        EXPECT_TRUE(comm.IsRunning());
        EXPECT_TRUE(comm.IsIdentified());
        break;
    }
    case Outcome::GivenUp: {
        const uint8_t report = identifying ? NotConnected : NotResponding;
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].status);
        EXPECT_EQ(got[0].bytes, std::vector<uint8_t>{report});
        EXPECT_FALSE(comm.IsRunning());
        EXPECT_TRUE(comm.IsOpen()) << "the worker gives up; the port stays open";
        break;
    }
    case Outcome::Nothing:
        EXPECT_TRUE(got.empty());
        EXPECT_TRUE(comm.IsRunning());
        break;
    }

    const auto requests = line->Requests();
    ::testing::Test::RecordProperty("writes", static_cast<int>(requests.size()));
    if (!lastAttemptLate) {
        EXPECT_GE(requests.size(), static_cast<size_t>(expect.minWrites));
        EXPECT_LE(requests.size(), static_cast<size_t>(expect.maxWrites));
    }
    const std::vector<uint8_t> frame = RequestFrame(cell.kind.request);
    for (const std::vector<uint8_t>& r : requests) {
        EXPECT_EQ(HexText(r), HexText(frame)) << "only the row's request goes out";
    }
    if (cell.kind.request.write) {
        EXPECT_EQ(line->Eeprom(kWrittenAddress) == kWrittenValue, cell.row.writeStored);
    }

    // Whatever the line did, Close ends the worker and leaves nothing behind.
    comm.ClosePort();
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_FALSE(comm.IsRunning());
    EXPECT_EQ(comm.PendingRequests(), 0);
    EXPECT_EQ(comm.NextReply(), nullptr);
}

class FaultMatrixTest : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrixTest, OutcomeAndLedger) {
    OutcomeAndLedger(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, ::testing::ValuesIn(Cells()),
                         [](const ::testing::TestParamInfo<Cell>& info) {
                             return std::string(info.param.row.name) + "_" + info.param.kind.name;
                         });

// ---- Requests of every kind, one after another --------------------------------------------

// What the window sends after the identification: a poll's RAM read, a parameter's EEPROM read,
// and a Send. Each is answered by a frame of its own command byte, so a reply taken for the
// wrong request shows.
struct MixedRow {
    const char* name;
    SimFaults faults;
    bool atOpen;    // the identification meets the fault too
    bool answered;  // each request gets its own reply; otherwise the first after identification
                    // is given up, and nothing comes for those behind it
};

const MixedRow kMixedRows[] = {
    {"NoFault", NoFault(), true, true},
    // Each answer comes after its attempt has ended and waits on the line; the answer to the
    // repeated request is still to come when the next request goes out. It is dropped there, and
    // the request takes its own answer when it comes.
    {"LateBy170ms", LateBy(170), true, true},
    {"LateBy200ms", LateBy(200), true, true},
    // Every attempt reads the tail of one reply and the head of the next: never the answer.
    {"SplitGap300ms", SplitAfter(kSplitByte, 300), false, false},
};

void PrintTo(const MixedRow& row, std::ostream* os) {
    *os << row.name;
}

void NoRequestGetsAnothersReply(const MixedRow& row) {
    const std::vector<RequestKind> kinds = RequestKinds();  // identification first
    std::vector<Request> requests;
    for (const RequestKind& kind : kinds) {
        requests.push_back(kind.request);
    }

    auto line = StartDevice();
    if (row.atOpen) {
        line->SetFaults(row.faults);
    }
    VexloComm comm;
    ASSERT_TRUE(comm.OpenIo(line->Open()));
    auto id = WaitForReply(comm);
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(HexText(Bytes(*id)), HexText(kinds[0].normal));
    line->SetFaults(row.faults);
    for (size_t i = 1; i < requests.size(); ++i) {
        comm.QueueRequest(requests[i]);
    }
    std::vector<Delivered> got = Collect(
        comm,
        [&](const std::vector<Delivered>& so) {
            return so.size() + 1 >= requests.size() || (!so.empty() && so.back().status);
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kOutcomeBound), kSettle);
    got.insert(got.begin(), Delivered{Bytes(*id), false});

    ExpectLedgerKept(got, requests.size(), comm.IsRunning());
    ExpectEachAnswersItsRequest(got, requests);
    if (row.answered) {
        ASSERT_EQ(got.size(), kinds.size());
        for (size_t i = 0; i < kinds.size(); ++i) {
            EXPECT_EQ(HexText(got[i].bytes), HexText(kinds[i].normal)) << kinds[i].name;
        }
    } else {
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(got[1].status);
        EXPECT_EQ(got[1].bytes, std::vector<uint8_t>{NotResponding});
    }

    // One request at a time, in order: the controller hears each request, repeated or not, only
    // after it has stopped hearing the one before.
    size_t current = 0;
    for (const std::vector<uint8_t>& r : line->Requests()) {
        while (current < requests.size() && r != RequestFrame(requests[current])) {
            ++current;
        }
        ASSERT_LT(current, requests.size()) << "out of order or unknown: " << HexText(r);
    }
    comm.ClosePort();
}

class MixedRequestsTest : public ::testing::TestWithParam<MixedRow> {};

TEST_P(MixedRequestsTest, NoRequestGetsAnothersReply) {
    NoRequestGetsAnothersReply(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Faults, MixedRequestsTest, ::testing::ValuesIn(kMixedRows),
                         [](const ::testing::TestParamInfo<MixedRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vexlo
