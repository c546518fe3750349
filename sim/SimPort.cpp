#include "SimPort.h"

#include <algorithm>
#include <deque>
#include <thread>

#include "ComPorts.h"
#include "SerialPort.h"
#include "VexloMessage.h"

namespace vexlo {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// The worker's side of the line. Only the one thread that owns the port reads and writes it,
// so its own state needs no lock; the device's state has one.
class SimPortIo : public PortIo {
public:
    explicit SimPortIo(std::shared_ptr<SimDevice> device) : m_device(std::move(device)) {}

    ReadResult ReadByte(uint8_t& byte) override {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReadSilenceMs);
        if (m_hungUp) {
            std::this_thread::sleep_until(deadline);
            return ReadResult::HangUp;
        }
        Clock::time_point due = deadline;
        bool fromReply = false;
        if (!m_incoming.empty() && m_incoming.front().due <= deadline) {
            due = m_incoming.front().due;
            fromReply = true;
        }
        // A chattering line puts a byte on the wire every few milliseconds, between replies too.
        const bool chatter = m_device->Faults().chatter;
        if (chatter) {
            const Clock::time_point next =
                std::max(m_lastChatter + kSimChatterInterval, Clock::now());
            if (next < due) {
                std::this_thread::sleep_until(next);
                m_lastChatter = next;
                byte = kSimChatterByte;
                return ReadResult::Byte;
            }
        }
        std::this_thread::sleep_until(due);
        if (!fromReply) {
            return ReadResult::Silence;
        }
        byte = m_incoming.front().byte;
        m_incoming.pop_front();
        return ReadResult::Byte;
    }

    WriteResult Write(const uint8_t* bytes, size_t count) override {
        if (m_hungUp) {
            return WriteResult::HangUp;
        }
        const auto byteTime = SimByteTime(m_device->m_options.lineTiming);
        Clock::time_point onWire = Clock::now();
        for (size_t i = 0; i < count && !m_hungUp; ++i) {
            // Bytes of a request that stopped short are dropped once the line has been silent.
            if (!m_pending.empty() && onWire - m_lastArrival >= kSimPartialRequestSilence) {
                m_pending.clear();
            }
            onWire = std::max(onWire, m_lastArrival) + byteTime;
            m_lastArrival = onWire;
            m_pending.push_back(bytes[i]);
            if (m_pending.size() == kFrameLength) {
                std::array<uint8_t, 5> frame{};
                std::copy(m_pending.begin(), m_pending.end(), frame.begin());
                m_pending.clear();
                Answer(frame, onWire);
            }
        }
        // A blocking serial write returns once its bytes are on the line.
        std::this_thread::sleep_until(onWire);
        return WriteResult::Done;
    }

private:
    struct Scheduled {
        uint8_t byte;
        Clock::time_point due;  // when the byte has crossed the wire and can be read
    };

    void Answer(const std::array<uint8_t, 5>& frame, Clock::time_point arrivedAt) {
        const SimHandled handled = m_device->Handle(frame);
        if (handled.action == SimAction::HangUp) {
            m_hungUp = true;
            m_incoming.clear();
            return;
        }
        if (handled.action == SimAction::Ignore) {
            return;
        }
        const SimFaults& faults = handled.faults;
        const auto byteTime = SimByteTime(m_device->m_options.lineTiming);
        Clock::time_point at = arrivedAt + std::chrono::milliseconds(faults.replyDelayMs);
        if (!m_incoming.empty()) {
            at = std::max(at, m_incoming.back().due);
        }
        const auto send = [&](uint8_t b) {
            at += byteTime;
            m_incoming.push_back(Scheduled{b, at});
        };
        // A line that chatters carries no reply clean: its noise runs right up to the reply's
        // first byte, however soon after a request the reply comes (as on SimLine).
        if (faults.chatter) {
            send(kSimChatterByte);
        }
        for (uint8_t b : faults.noiseBefore) {
            send(b);
        }
        const size_t split =
            faults.splitAfterByte > 0 ? static_cast<size_t>(faults.splitAfterByte) : 0;
        for (size_t i = 0; i < handled.reply.size(); ++i) {
            if (split > 0 && i == split) {
                at += std::chrono::milliseconds(faults.splitGapMs);
            }
            send(handled.reply[i]);
        }
    }

    std::shared_ptr<SimDevice> m_device;
    std::vector<uint8_t> m_pending;     // bytes of the request being received
    Clock::time_point m_lastArrival{};  // when the latest written byte was through the wire
    std::deque<Scheduled> m_incoming;   // the controller's bytes on their way
    Clock::time_point m_lastChatter{};
    bool m_hungUp = false;
};

std::shared_ptr<SimDevice> SimDevice::Create(Options options) {
    return std::shared_ptr<SimDevice>(new SimDevice(options));
}

std::unique_ptr<PortIo> SimDevice::Open() {
    m_responder.RestartFaults();
    return std::make_unique<SimPortIo>(shared_from_this());
}

SimHandled SimDevice::Handle(const std::array<uint8_t, 5>& frame) {
    ++m_requestCount;
    // Handled before it is logged, as SimLine does, so that whoever waits for the request finds
    // its effect on the controller.
    SimHandled handled = m_responder.Handle(frame);
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_requests.emplace_back(frame.begin(), frame.end());
    }
    m_requestArrived.notify_all();
    return handled;
}

std::vector<std::vector<uint8_t>> SimDevice::Requests() const {
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_requests;
}

void SimDevice::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_requests.clear();
}

bool SimDevice::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_logMutex);
    return m_requestArrived.wait_for(lock, timeout, [&] { return m_requests.size() >= n; });
}

void SimDevice::SetReadingsFrozen(bool frozen) {
    m_responder.WithController([&](SimController& c) { c.SetReadingsFrozen(frozen); });
}

void SimDevice::SetRam(int address, uint8_t value) {
    m_responder.WithController([&](SimController& c) { c.SetRam(address, value); });
}

void SimDevice::SetFaults(const SimFaults& faults) {
    m_responder.SetFaults(faults);
}

SimFaults SimDevice::Faults() const {
    return m_responder.Faults();
}

void SimDevice::SetIdentification(const std::string& text) {
    m_responder.WithController([&](SimController& c) { c.SetIdentification(text); });
}

void SimDevice::SetEeprom(int address, uint8_t value) {
    m_responder.WithController([&](SimController& c) { c.SetEeprom(address, value); });
}

uint8_t SimDevice::Eeprom(int address) const {
    return m_responder.WithController([&](const SimController& c) { return c.Eeprom(address); });
}

size_t SimDevice::RequestCount() const {
    return m_requestCount;
}

void MapSimDevice(int number, const std::string& name, const std::shared_ptr<SimDevice>& device) {
    MapComPortIo(number, name, [device] { return device->Open(); });
}

}  // namespace vexlo
