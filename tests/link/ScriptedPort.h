// The portable pieces of the link suites: waiting with a bound, frames, a COM numbering with no
// real port, and a scripted port for the worker's receive path.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ComPorts.h"
#include "PortIo.h"
#include "SimController.h"
#include "VexloComm.h"

namespace vexlo::test {

// Generous: only a broken build gets near it.
constexpr std::chrono::milliseconds kEventBound{10000};

// Numbering with no real port: only what a test maps exists. The ports are listed from an empty
// folder of its own, gone with the object, as are the test's mappings.
class IsolatedNumbering {
public:
    IsolatedNumbering() {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device random;
        std::error_code ec;
        // A name another run holds is passed over; create_directory fails on it without an error.
        do {
            m_empty = base / ("vexlo-numbering-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(m_empty, ec) && !ec);
        SetComPortSysfsRoot(m_empty.string());
    }
    ~IsolatedNumbering() {
        for (int n = 1; n <= kHighestMapped; ++n) {
            MapComPort(n, "");
        }
        SetComPortSysfsRoot("");
        std::error_code ec;
        std::filesystem::remove_all(m_empty, ec);
    }
    IsolatedNumbering(const IsolatedNumbering&) = delete;
    IsolatedNumbering& operator=(const IsolatedNumbering&) = delete;
    static constexpr int kHighestMapped = 32;

private:
    std::filesystem::path m_empty;
};

// Polls every millisecond until pred holds or the bound passes; returns pred's last value.
inline bool WaitFor(const std::function<bool()>& pred,
                    std::chrono::milliseconds bound = kEventBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return pred();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The next reply of the connection, waiting up to the bound; null when none came.
inline std::unique_ptr<VexloMessage> WaitForReply(VexloComm& comm,
                                                  std::chrono::milliseconds bound = kEventBound) {
    std::unique_ptr<VexloMessage> reply;
    WaitFor([&] { return (reply = comm.NextReply()) != nullptr; }, bound);
    return reply;
}

inline std::vector<uint8_t> Bytes(const VexloMessage& message) {
    return std::vector<uint8_t>(message.GetBuffer(), message.GetBuffer() + message.GetLength());
}

inline std::vector<uint8_t> Frame(std::vector<uint8_t> bytes) {
    SimController::AppendChecksum(bytes);
    return bytes;
}

inline std::vector<uint8_t> IdentifyReply(const std::string& text) {
    std::vector<uint8_t> bytes(2 + kIdentificationLength, ' ');
    bytes[0] = kIdentifyCommand;
    bytes[1] = 0;
    for (size_t i = 0; i < text.size() && i < kIdentificationLength; ++i) {
        bytes[2 + i] = static_cast<uint8_t>(text[i]);
    }
    return Frame(bytes);
}

inline const std::vector<uint8_t> kIdentifyRequest{0x3F, 0x00, 0x00, 0x00, 0xC0};

// Input events of a scripted port: a byte, or a read that comes back empty.
struct ScriptEvent {
    enum Kind { Byte, Silence, HangUp } kind;
    uint8_t byte = 0;
};

inline std::vector<ScriptEvent> Say(const std::vector<uint8_t>& bytes) {
    std::vector<ScriptEvent> events;
    for (uint8_t b : bytes) {
        events.push_back({ScriptEvent::Byte, b});
    }
    return events;
}
inline std::vector<ScriptEvent> Quiet() {
    return {{ScriptEvent::Silence}};
}
inline std::vector<ScriptEvent> Gone() {
    return {{ScriptEvent::HangUp}};
}
inline std::vector<ScriptEvent> operator+(std::vector<ScriptEvent> a,
                                          const std::vector<ScriptEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The device side of a scripted port. Each write appends that write's answer to the input; the
// input is never discarded, as on a real line. Reads with no input left come back empty at once.
class ScriptedLine {
public:
    // answers[i] is played after the i-th write; writes past the list are answered by `rest`.
    ScriptedLine(std::vector<std::vector<ScriptEvent>> answers,
                 std::vector<ScriptEvent> rest = Quiet())
        : m_answers(std::move(answers)), m_rest(std::move(rest)) {}

    std::vector<std::vector<uint8_t>> Writes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }

    // Bytes the line puts on the wire with no write before them.
    void Inject(const std::vector<ScriptEvent>& events) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_input.insert(m_input.end(), events.begin(), events.end());
    }

    ReadResult Read(uint8_t& byte) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_input.empty()) {
            return ReadResult::Silence;
        }
        const ScriptEvent event = m_input.front();
        m_input.pop_front();
        switch (event.kind) {
        case ScriptEvent::Byte:
            byte = event.byte;
            return ReadResult::Byte;
        case ScriptEvent::HangUp:
            return ReadResult::HangUp;
        case ScriptEvent::Silence:
            break;
        }
        return ReadResult::Silence;
    }

    WriteResult Write(const uint8_t* bytes, size_t count) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t index = m_writes.size();
        m_writes.emplace_back(bytes, bytes + count);
        const auto& answer = index < m_answers.size() ? m_answers[index] : m_rest;
        m_input.insert(m_input.end(), answer.begin(), answer.end());
        return WriteResult::Done;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<ScriptEvent>> m_answers;
    std::vector<ScriptEvent> m_rest;
    std::deque<ScriptEvent> m_input;
    std::vector<std::vector<uint8_t>> m_writes;
};

class ScriptedPort : public PortIo {
public:
    explicit ScriptedPort(std::shared_ptr<ScriptedLine> line) : m_line(std::move(line)) {}
    ReadResult ReadByte(uint8_t& byte) override { return m_line->Read(byte); }
    WriteResult Write(const uint8_t* bytes, size_t count) override {
        return m_line->Write(bytes, count);
    }

private:
    std::shared_ptr<ScriptedLine> m_line;
};

}  // namespace vexlo::test
