// Fuzzes the connection worker's receive path: VexloComm on a port of the fuzzer's making that
// plays bytes, silences, hang-ups and read errors from the input, one request after another.
//
// Input: the bytes the line carries, in order; 0xFD starts a control pair whose second byte
// says (low two bits) 0 a silence (an empty read), 1 a hang-up, 2 a read error, 3 the byte 0xFD
// itself. Once the input is used up every read is silent and the next write ends the run.
//
// The worker runs on the fuzzer's own thread (the connection's thread start is overridden)
// and its 10 ms pauses are skipped (see nanosleep below), so an input costs microseconds.
// Beyond "no crash, nothing stored past the buffer" (the sanitizers), every run is checked
// against a model of what the worker must do with exactly the bytes each attempt read:
//  - an attempt's bytes fall into frames: a frame is whole at 5 bytes (19 when its first is
//    '?') with a correct checksum, unless it is the controller's report of a wrong checksum
//    (code 1); a frame that cannot be whole any more ends nothing and swallows the rest;
//  - a whole frame is accepted when it answers the request: for identification any frame, for
//    any other request one whose first byte is the request's command byte or the error reply
//    0xFF. Then the worker reads no further. A whole frame that does not answer is dropped, and
//    the next byte begins a new frame in the same attempt;
//  - only accepted replies reach the reply queue, byte for byte, in order: never any other
//    count, never a wrong checksum, never code 1, never one twice, never one that answers
//    another request; a dropped frame neither identifies the controller nor ends a failure run;
//  - after the sixth failed attempt in a row one status report, NotConnected before the first
//    accepted reply and NotResponding after, is the last message, and the worker ends;
//  - a failed attempt writes the same request again.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "VexloComm.h"

namespace {

using vexlo::PortIo;
using vexlo::ReadResult;
using vexlo::VexloComm;
using vexlo::VexloMessage;
using vexlo::WriteResult;

// While set on a thread, sleeps on that thread return at once; counted, so that a worker that
// loops without reading or writing is caught instead of hanging the fuzzer.
thread_local bool t_skipSleeps = false;
thread_local size_t t_skippedSleeps = 0;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "receive path invariant broken: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what) {
    if (!condition) {
        Fail(what);
    }
}

constexpr uint8_t kControlByte = 0xFD;

struct Event {
    ReadResult kind;
    uint8_t byte;
};

std::vector<Event> Decode(const uint8_t* data, size_t size) {
    std::vector<Event> events;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != kControlByte || i + 1 == size) {
            events.push_back({ReadResult::Byte, data[i]});
            continue;
        }
        switch (data[++i] & 3) {
        case 0:
            events.push_back({ReadResult::Silence, 0});
            break;
        case 1:
            events.push_back({ReadResult::HangUp, 0});
            break;
        case 2:
            events.push_back({ReadResult::Error, 0});
            break;
        default:
            events.push_back({ReadResult::Byte, kControlByte});
            break;
        }
    }
    return events;
}

// One write and the reads that followed it.
struct Attempt {
    std::vector<uint8_t> request;
    std::vector<uint8_t> read;  // the bytes handed to the worker
    bool endedEmpty = false;    // a read came back without a byte
};

// The connection, with its worker run by the caller instead of on a thread of its own.
class InlineComm : public VexloComm {
public:
    bool Start() override {
        m_run = true;
        return true;
    }
    void Halt() { m_run = false; }
};

class ScriptPort : public PortIo {
public:
    ScriptPort(std::vector<Event> events, InlineComm& comm)
        : m_events(std::move(events)), m_comm(comm) {}

    ReadResult ReadByte(uint8_t& byte) override {
        Check(!m_attempts.empty(), "a read before any write");
        Attempt& attempt = m_attempts.back();
        Check(!attempt.endedEmpty, "reading on after an empty read");
        ReadResult result = ReadResult::Silence;
        if (m_next < m_events.size()) {
            const Event& event = m_events[m_next++];
            result = event.kind;
            byte = event.byte;
        }
        if (result == ReadResult::Byte) {
            attempt.read.push_back(byte);
        } else {
            attempt.endedEmpty = true;
        }
        return result;
    }

    WriteResult Write(const uint8_t* bytes, size_t count) override {
        m_attempts.push_back({std::vector<uint8_t>(bytes, bytes + count), {}, false});
        if (m_next >= m_events.size()) {
            m_comm.Halt();
            return WriteResult::Done;
        }
        // Keeps one request waiting, so the worker always has the next one at hand.
        if (!m_comm.IsIdentified()) {
            m_comm.QueueRequest(vexlo::IdentifyRequest());
        } else {
            // In turn a RAM read, two parameter reads and a parameter write (rows 0 to 3 are
            // one-byte parameters at their own addresses).
            const uint8_t pick = static_cast<uint8_t>(m_attempts.size() % 4);
            const vexlo::ParamDef& row = vexlo::EepromParamTable[pick];
            m_comm.QueueRequest(pick == 0 ? vexlo::RamReadRequest(pick)
                                : pick == 3
                                    ? vexlo::ParamWriteRequest(row, vexlo::RawValue{0, pick})
                                    : vexlo::ParamReadRequest(row));
        }
        return WriteResult::Done;
    }

    const std::vector<Attempt>& Attempts() const { return m_attempts; }
    size_t EventCount() const { return m_events.size(); }

private:
    std::vector<Event> m_events;
    size_t m_next = 0;
    InlineComm& m_comm;
    std::vector<Attempt> m_attempts;
};

uint8_t ChecksumOf(const std::vector<uint8_t>& bytes, size_t count) {
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    return static_cast<uint8_t>(~sum);
}

// Whether a whole frame beginning with firstByte answers the request.
bool Answers(const std::vector<uint8_t>& request, uint8_t firstByte) {
    const uint8_t command = request.empty() ? 0 : request[0];
    return command == vexlo::kIdentifyCommand || firstByte == command ||
           firstByte == vexlo::kErrorReplyByte;
}

// Where in an attempt's bytes the answer to the request lies: {start, end} of the first whole
// frame that answers it, frames that do not answer skipped; {0, 0} when there is none.
std::pair<size_t, size_t> FindAnswer(const std::vector<uint8_t>& request,
                                     const std::vector<uint8_t>& bytes) {
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t length = bytes[start] == vexlo::kIdentifyCommand ? vexlo::kIdentifyReplyLength
                                                                      : vexlo::kFrameLength;
        if (bytes.size() - start < length) {
            break;
        }
        const std::vector<uint8_t> frame(
            bytes.begin() + static_cast<std::ptrdiff_t>(start),
            bytes.begin() + static_cast<std::ptrdiff_t>(start + length));
        if (ChecksumOf(frame, length - 1) != frame[length - 1]) {
            break;  // the frame can never be whole: nothing after it counts in this attempt
        }
        if (frame[0] == vexlo::kErrorReplyByte && frame[3] == 0x01) {
            break;  // the controller's report of a wrong checksum is never accepted, nor dropped
        }
        if (Answers(request, frame[0])) {
            return {start, start + length};
        }
        start += length;  // dropped: the next byte begins a new frame
    }
    return {0, 0};
}

struct Expected {
    std::vector<std::vector<uint8_t>> replies;
    std::vector<std::vector<uint8_t>> requests;  // the request each reply answers
    bool reported = false;
    uint8_t report = 0;
};

Expected Model(const std::vector<Attempt>& attempts) {
    Expected expected;
    unsigned failures = 0;
    for (size_t i = 0; i < attempts.size(); ++i) {
        const Attempt& a = attempts[i];
        Check(!expected.reported, "a write after the status report");
        if (i > 0 && failures > 0) {
            Check(a.request == attempts[i - 1].request, "a failed request is not written again");
        }
        const auto [start, end] = FindAnswer(a.request, a.read);
        if (!a.endedEmpty) {
            if (a.read.empty() && i + 1 == attempts.size()) {
                break;  // the run ended at this write
            }
            Check(end != 0, "reading stopped without an acceptable reply or an empty read");
            Check(a.read.size() == end, "reading went on past an acceptable reply");
            expected.replies.push_back(std::vector<uint8_t>(
                a.read.begin() + static_cast<std::ptrdiff_t>(start), a.read.end()));
            expected.requests.push_back(a.request);
            failures = 0;
            continue;
        }
        Check(end == 0, "an acceptable reply was not accepted");
        if (++failures > VexloComm::kMaxFailures) {
            expected.reported = true;
            expected.report = expected.replies.empty() ? vexlo::NotConnected : vexlo::NotResponding;
        }
    }
    return expected;
}

}  // namespace

// Sleeps of the worker's thread return at once while t_skipSleeps is set; everyone else's
// sleep as usual. std::this_thread::sleep_for calls this directly.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
    if (t_skipSleeps) {
        ++t_skippedSleeps;
        return 0;
    }
    const int error = clock_nanosleep(CLOCK_MONOTONIC, 0, request, remaining);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InlineComm comm;
    auto owned = std::make_unique<ScriptPort>(Decode(data, size), comm);
    ScriptPort& port = *owned;
    Check(comm.OpenIo(std::move(owned)), "OpenIo refused the port");

    t_skipSleeps = true;
    t_skippedSleeps = 0;
    comm.Run();
    t_skipSleeps = false;
    // Every pass reads, writes or ends the run; passes beyond that are a loop with nothing to do.
    Check(t_skippedSleeps <= 2 * (port.EventCount() + port.Attempts().size()) + 4,
          "the worker loops idle");

    std::vector<std::unique_ptr<VexloMessage>> delivered;
    while (auto message = comm.NextReply()) {
        delivered.push_back(std::move(message));
    }
    const Expected expected = Model(port.Attempts());

    size_t replies = 0;
    for (size_t i = 0; i < delivered.size(); ++i) {
        const VexloMessage& m = *delivered[i];
        if (m.IsStatus()) {
            Check(i + 1 == delivered.size(), "a message after the status report");
            Check(m.GetLength() == 1, "a status report of more than one byte");
            Check(expected.reported && m.GetAt(0) == expected.report,
                  "a status report the model does not expect");
            continue;
        }
        const uint32_t length = m.GetLength();
        Check(length == vexlo::kFrameLength || length == vexlo::kIdentifyReplyLength,
              "a reply of another length");
        Check((length == vexlo::kIdentifyReplyLength) == (m.GetAt(0) == vexlo::kIdentifyCommand),
              "the length does not follow the first byte");
        Check(m.HasValidChecksum(), "a reply with a wrong checksum");
        Check(!(m.GetAt(0) == vexlo::kErrorReplyByte && m.GetAt(3) == 0x01),
              "the wrong-checksum report delivered");
        Check(replies < expected.replies.size(), "more replies than accepted answers");
        Check(Answers(expected.requests[replies], m.GetAt(0)),
              "a reply handed to a request it does not answer");
        const std::vector<uint8_t>& want = expected.replies[replies++];
        Check(std::vector<uint8_t>(m.GetBuffer(), m.GetBuffer() + length) == want,
              "a reply not as read");
    }
    Check(replies == expected.replies.size(), "an accepted answer was not delivered");
    Check(expected.reported == (!delivered.empty() && delivered.back()->IsStatus()),
          "status report missing");
    Check(comm.IsIdentified() == !expected.replies.empty(),
          "identified without an accepted reply, or not after one");
    comm.ClosePort();
    return 0;
}
