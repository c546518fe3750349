/*
 * Turns the configured faults into what happens to one request. SimResponder::Handle counts the
 * request, has DecideSimAction pick answer, ignore or hang up, and only for an answer sets the
 * cranking state and builds the reply. The free functions take no lock themselves; Handle calls
 * them with its mutex held, so count, clock, faults and controller stay consistent.
 */
#include "SimFaults.h"

#include "VexloMessage.h"

namespace vexlo {

// Hanging up outranks silence. With answerEveryNth 3, counts 1 and 2 are ignored and 3 is
// answered.
SimAction DecideSimAction(const SimFaults& faults, int count) {
    if (faults.hangUpAfter > 0 && count >= faults.hangUpAfter) {
        return SimAction::HangUp;
    }
    if (faults.silent || (faults.answerEveryNth > 1 && count % faults.answerEveryNth != 0)) {
        return SimAction::Ignore;
    }
    return SimAction::Answer;
}

// The first matching fault wins. The error and identifyAsFrame branches never reach the
// controller, so a write refused there changes nothing in it.
std::vector<uint8_t> BuildSimReply(SimController& controller, const std::array<uint8_t, 5>& frame,
                                   const SimFaults& faults) {
    std::vector<uint8_t> reply;
    const bool validIdentify =
        frame[0] == kIdentifyCommand && VexloMessage(frame.data(), kFrameLength).HasValidChecksum();
    const bool eeprom = frame[0] != kIdentifyCommand && !(frame[0] & kRamFlag);
    if (faults.errorCode >= 0) {
        reply = SimController::ErrorReply(static_cast<uint8_t>(faults.errorCode));
    } else if (eeprom && (frame[0] & kAddressMask) == faults.errorAtEepromAddress) {
        reply = SimController::ErrorReply((frame[0] & kWriteFlag) ? kDeviceErrorInvalidSetEeprom
                                                                  : kDeviceErrorInvalidGetEeprom);
    } else if (faults.identifyAsFrame && validIdentify) {
        reply.assign(std::begin(kIdentifyAsFrameReply), std::end(kIdentifyAsFrameReply));
        SimController::AppendChecksum(reply);
    } else if (eeprom && (frame[0] & kWriteFlag) &&
               (frame[0] & kAddressMask) == faults.storeOtherwiseAtEepromAddress &&
               VexloMessage(frame.data(), kFrameLength).HasValidChecksum()) {
        std::array<uint8_t, 5> changed = frame;
        changed[3] ^= 0x01;
        // The checksum covers the flipped value, so the changed frame is still valid. A frame that
        // arrived with a bad checksum must not get here, or this would repair it.
        changed[4] = ChecksumOf(changed.data(), kFrameLength - 1);
        reply = controller.HandleRequest(changed);
    } else {
        if (frame[0] != kIdentifyCommand && (frame[0] & kRamFlag)) {
            controller.Tick();
        }
        reply = controller.HandleRequest(frame);
    }
    if (faults.wrongChecksum) {
        // The complement differs from every byte value: 0x05 becomes 0xFA.
        reply.back() = static_cast<uint8_t>(~reply.back());
    }
    return reply;
}

bool SimCrankingAt(int crankEverySec, std::chrono::steady_clock::duration elapsed) {
    if (crankEverySec <= 0) {
        return false;
    }
    const std::chrono::seconds period(crankEverySec);
    // With 10, cranking covers 10 s up to but excluding 12 s, then 20 to 22. With 1 or 2 it never
    // stops once begun.
    return elapsed >= period && elapsed % period < kSimCrankDuration;
}

void SimResponder::SetFaults(const SimFaults& faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
    m_faultCount = 0;
    m_faultsSince = Clock::now();
}

SimFaults SimResponder::Faults() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

void SimResponder::RestartFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faultCount = 0;
    m_faultsSince = Clock::now();
}

SimHandled SimResponder::Handle(const std::array<uint8_t, 5>& frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SimHandled handled;
    // This copy lets the sender keep to the same faults if SetFaults runs meanwhile.
    handled.faults = m_faults;
    // Incremented first, so the first request is number 1; ignored requests count too.
    handled.action = DecideSimAction(m_faults, ++m_faultCount);
    if (handled.action == SimAction::Answer) {
        m_controller.SetCranking(
            SimCrankingAt(m_faults.crankEverySec, Clock::now() - m_faultsSince));
        handled.reply = BuildSimReply(m_controller, frame, m_faults);
    }
    return handled;
}

}  // namespace vexlo
