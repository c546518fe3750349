/*
 * Takes a rollout through its vehicles wave by wave, as a state machine that sends nothing itself:
 * StartNextWave returns the indexes of the vehicles whose orders go out, and the timeout and stop
 * paths return those whose orders are to be withdrawn. OnReport and OnTaken change a vehicle's row
 * alone; CheckWave then judges the wave and moves the phase from Waiting to Ready, Done or
 * Stopped. OnWaveTimeout calls CheckWave itself, but after reports it has to be called before
 * StartNextWave gives another wave. Indexes point into m_vehicles, where rows are only appended,
 * so they stay valid.
 */
#include "RolloutEngine.h"

#include <charconv>

namespace vexlo {

namespace {

constexpr long kMaxPercent = 100;

// Final means that a wave no longer waits for the vehicle. The row can still change: OnReport lets
// a late verdict replace TimedOut or Withdrawn.
bool IsFinal(RolloutState state) {
    return state != RolloutState::Queued && state != RolloutState::Sent &&
           state != RolloutState::InProgress;
}

// The state a vehicle's verdict puts it in.
RolloutState StateOf(VehicleVerdict verdict) {
    // Unchanged counts as success, since nothing was left to apply. Both revert verdicts leave the
    // switch and end as Failed, whether or not the revert itself worked.
    switch (verdict) {
    case VehicleVerdict::InProgress:
        return RolloutState::InProgress;
    case VehicleVerdict::Applied:
    case VehicleVerdict::Unchanged:
        return RolloutState::Succeeded;
    case VehicleVerdict::Refused:
        return RolloutState::Rejected;
    case VehicleVerdict::Reverted:
    case VehicleVerdict::RevertFailed:
        break;
    }
    return RolloutState::Failed;
}

}  // namespace

const char* StateText(RolloutState state) {
    switch (state) {
    case RolloutState::LeftOut:
        return "left out";
    case RolloutState::Queued:
        return "queued";
    case RolloutState::Sent:
        return "sent";
    case RolloutState::InProgress:
        return "in progress";
    case RolloutState::Succeeded:
        return "succeeded";
    case RolloutState::Failed:
        return "failed";
    case RolloutState::TimedOut:
        return "timed out";
    case RolloutState::Rejected:
        return "rejected";
    case RolloutState::Withdrawn:
        break;
    }
    return "withdrawn";
}

bool CountsAsFailure(RolloutState state) {
    return state == RolloutState::Failed || state == RolloutState::TimedOut ||
           state == RolloutState::Rejected;
}

// Reads text such as "1,10%,50%" into steps, stopping at the first entry that breaks a rule. A
// caller must look at plan.error first, for steps read before the fault may still be in the plan.
WavePlan ParseWaves(std::string_view text) {
    WavePlan plan;
    const std::string shown(text);
    double lastShare = 0.0;  // of the targets, for the rise check: counts against shares
    long lastCount = 0;
    bool lastWasPercent = false;
    while (true) {
        // Without a further comma this is the text's end, which also ends the loop below. An empty
        // text or a trailing comma gives an empty entry, which is refused.
        const std::size_t comma = std::min(text.find(','), text.size());
        std::string_view entry = text.substr(0, comma);
        WaveStep step;
        step.percent = !entry.empty() && entry.back() == '%';
        if (step.percent) {
            entry.remove_suffix(1);
        }
        const auto [end, error] =
            std::from_chars(entry.data(), entry.data() + entry.size(), step.value);
        const long bound = step.percent ? kMaxPercent : kMaxWaveCount;
        // from_chars stops at the first character that is no digit, so "5x" parses as 5 and is
        // caught only by comparing end. A number too large for a long comes back as an error.
        if (entry.empty() || error != std::errc() || end != entry.data() + entry.size() ||
            step.value < 1 || step.value > bound) {
            plan.error = "'" + shown +
                         "': give each wave as a whole number of vehicles (1 to 1000000) or a "
                         "share of them (1% to 100%), separated by commas";
            return plan;
        }
        // Counts and shares can only be compared once the targets are known; two of a kind
        // must rise.
        if (!plan.steps.empty() && step.percent == lastWasPercent &&
            step.value <= (step.percent ? static_cast<long>(lastShare) : lastCount)) {
            plan.error = "'" + shown + "': each wave must reach more vehicles than the one before";
            return plan;
        }
        // A count after 100% gets past the check above, being of another kind, and is refused
        // here.
        if (!plan.steps.empty() && lastWasPercent && lastShare >= kMaxPercent) {
            plan.error = "'" + shown + "': no wave can follow 100%";
            return plan;
        }
        if (step.percent) {
            lastShare = static_cast<double>(step.value);
        } else {
            lastCount = step.value;
        }
        lastWasPercent = step.percent;
        plan.steps.push_back(step);
        if (plan.steps.size() > kMaxWaves) {
            plan.error = "'" + shown + "': more than " + std::to_string(kMaxWaves) + " waves";
            plan.steps.clear();
            return plan;
        }
        if (comma == text.size()) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    return plan;
}

// Turns steps, which are running totals, into the number of vehicles each wave adds. With 20
// targets, "1,10%,50%" reaches 1, 2 and 10 vehicles, so the sizes are 1, 1 and 8.
std::vector<std::size_t> WaveSizes(const std::vector<WaveStep>& steps, std::size_t targets) {
    std::vector<std::size_t> sizes;
    std::size_t reached = 0;
    for (const WaveStep& step : steps) {
        // A share is rounded up, so that 10% of 5 vehicles is one, not none.
        std::size_t total =
            step.percent
                ? (targets * static_cast<std::size_t>(step.value) + kMaxPercent - 1) / kMaxPercent
                : static_cast<std::size_t>(step.value);
        total = std::min(total, targets);
        // A step that reaches no further makes no wave. With 20 targets, "5,10%" gives one wave of
        // 5, because 10% is only 2. This also settles the order of counts and shares, which
        // ParseWaves cannot compare.
        if (total > reached) {
            sizes.push_back(total - reached);
            reached = total;
        }
    }
    return sizes;
}

RolloutEngine::RolloutEngine(std::string rolloutId, const std::vector<RolloutTarget>& targets,
                             const std::vector<WaveStep>& waves, Options options)
    : m_rolloutId(std::move(rolloutId)), m_options(options) {
    // Targets are taken in the order given. Waves are numbered from 1 in the rows, since the size
    // is read after the new wave is added.
    std::size_t next = 0;
    for (std::size_t size : WaveSizes(waves, targets.size())) {
        m_waves.emplace_back();
        for (std::size_t i = 0; i < size; ++i, ++next) {
            m_waves.back().push_back(m_vehicles.size());
            m_vehicles.push_back({targets[next].name,
                                  static_cast<int>(m_waves.size()),
                                  RolloutState::Queued,
                                  targets[next].sequence,
                                  {},
                                  {},
                                  false});
        }
    }
    for (; next < targets.size(); ++next) {
        LeaveOut(targets[next].name, "past the last wave (--waves)");
    }
}

// Wave 0 marks a row that belongs to no wave; Finished and Targets pass over it.
void RolloutEngine::LeaveOut(const std::string& name, const std::string& reason) {
    m_vehicles.push_back({name, 0, RolloutState::LeftOut, 0, reason, {}, false});
}

std::vector<std::size_t> RolloutEngine::StartNextWave(std::chrono::steady_clock::time_point now) {
    if (m_phase != Phase::Ready) {
        return {};
    }
    // Reached when there are no waves at all, as with no targets: the rollout is done without
    // having waited.
    if (static_cast<std::size_t>(m_wave) >= m_waves.size()) {
        m_phase = Phase::Done;
        return {};
    }
    // m_wave counts the waves started, so from here on the current wave is m_waves[m_wave - 1].
    const std::vector<std::size_t>& wave = m_waves[m_wave++];
    for (std::size_t index : wave) {
        m_vehicles[index].state = RolloutState::Sent;
        // Kept apart from the state: a vehicle may succeed or time out while its order still lies
        // on the broker. Only MarkWithdrawn clears it.
        m_vehicles[index].orderOnBroker = true;
    }
    m_deadline = now + m_options.waveTimeout;
    m_phase = Phase::Waiting;
    return wave;
}

// For example, a vehicle that timed out and then reports success turns to Succeeded, but
// m_failures keeps the one it added.
void RolloutEngine::Finish(RolloutVehicle& vehicle, RolloutState state) {
    // A late word changes the row, not the count: the failure it was has been decided on.
    if (CountsAsFailure(state) && !CountsAsFailure(vehicle.state)) {
        ++m_failures;
    }
    vehicle.state = state;
}

void RolloutEngine::OnReport(std::size_t index, const RolloutResult& result) {
    RolloutVehicle& vehicle = m_vehicles[index];
    // A report counts only for an order this rollout has sent: both the rollout's id and the
    // vehicle's sequence must match, so the result of an earlier order changes nothing.
    if (vehicle.state == RolloutState::LeftOut || vehicle.state == RolloutState::Queued ||
        result.rollout != m_rolloutId || result.sequence != vehicle.sequence) {
        return;
    }
    const RolloutState state = StateOf(result.verdict);
    if (state == RolloutState::InProgress) {
        // Progress moves a vehicle on from Sent only, so a late or repeated one cannot reopen a
        // row that is final.
        if (vehicle.state == RolloutState::Sent) {
            vehicle.state = RolloutState::InProgress;
        }
        return;
    }
    vehicle.reason = result.reason;
    vehicle.code = result.code;
    // The old state is read before Finish replaces it, so that the reason still tells that the
    // verdict came late.
    if (vehicle.state == RolloutState::TimedOut) {
        vehicle.reason = "after the wave's time: " + vehicle.reason;
    } else if (vehicle.state == RolloutState::Withdrawn) {
        vehicle.reason = "taken as it was withdrawn: " + vehicle.reason;
    }
    Finish(vehicle, state);
}

void RolloutEngine::OnTaken(std::size_t index, int64_t lastTaken) {
    RolloutVehicle& vehicle = m_vehicles[index];
    // A later number proves the order taken too: with sequence 7, a lastTaken of 9 is enough. Once
    // InProgress, the vehicle is no longer among those to withdraw.
    if (vehicle.state == RolloutState::Sent && lastTaken >= vehicle.sequence) {
        vehicle.state = RolloutState::InProgress;
    }
}

// Only collects the vehicles still Sent; their states are left for the caller to change.
std::vector<std::size_t> RolloutEngine::WithdrawUntaken() {
    std::vector<std::size_t> withdraw;
    for (std::size_t i = 0; i < m_vehicles.size(); ++i) {
        if (m_vehicles[i].state == RolloutState::Sent) {
            withdraw.push_back(i);
        }
    }
    return withdraw;
}

std::vector<std::size_t> RolloutEngine::OnWaveTimeout(std::chrono::steady_clock::time_point now) {
    if (m_phase != Phase::Waiting || now < m_deadline) {
        return {};
    }
    // Must come before the loop, which turns Sent into TimedOut and would leave nothing to find.
    // For the same reason a Stop reached through CheckWave does not return these indexes again.
    std::vector<std::size_t> withdraw = WithdrawUntaken();
    for (std::size_t index : m_waves[m_wave - 1]) {
        RolloutVehicle& vehicle = m_vehicles[index];
        if (!IsFinal(vehicle.state)) {
            vehicle.reason = vehicle.state == RolloutState::Sent
                                 ? "did not take the order within the wave's time"
                                 : "took the order, no final word within the wave's time";
            Finish(vehicle, RolloutState::TimedOut);
        }
    }
    std::vector<std::size_t> more = CheckWave();
    withdraw.insert(withdraw.end(), more.begin(), more.end());
    return withdraw;
}

// Vehicles in progress keep their state, and their reports are still taken up by OnReport. Queued
// ones stay Queued and only get a reason, since the phase lets no further wave start.
std::vector<std::size_t> RolloutEngine::Stop(const std::string& why) {
    if (m_phase == Phase::Stopped || m_phase == Phase::Done) {
        return {};
    }
    m_phase = Phase::Stopped;
    m_stopReason = why;
    std::vector<std::size_t> withdraw = WithdrawUntaken();
    for (std::size_t index : withdraw) {
        m_vehicles[index].state = RolloutState::Withdrawn;
        m_vehicles[index].reason = "its order was withdrawn: " + why;
    }
    for (RolloutVehicle& vehicle : m_vehicles) {
        if (vehicle.state == RolloutState::Queued) {
            vehicle.reason = "not sent: " + why;
        }
    }
    return withdraw;
}

std::vector<std::size_t> RolloutEngine::CheckWave() {
    if (m_phase != Phase::Waiting) {
        return {};
    }
    // Failures add up over all waves, and the limit itself is still allowed: with a maximum of 2
    // the third stops the rollout, with 0 the first. Checked before the wave's completion, so that
    // it stops in mid-wave, and a last wave with too many failures ends as Stopped, not Done.
    if (m_failures > m_options.maxFailures) {
        return Stop(std::to_string(m_failures) + (m_failures == 1 ? " failure" : " failures") +
                    " (--max-failures " + std::to_string(m_options.maxFailures) + ")");
    }
    for (std::size_t index : m_waves[m_wave - 1]) {
        if (!IsFinal(m_vehicles[index].state)) {
            return {};
        }
    }
    m_phase = static_cast<std::size_t>(m_wave) < m_waves.size() ? Phase::Ready : Phase::Done;
    return {};
}

// Goes by the flag and not the state, so finished vehicles are listed too until MarkWithdrawn is
// called for them.
std::vector<std::size_t> RolloutEngine::OrdersOnBroker() const {
    std::vector<std::size_t> orders;
    for (std::size_t i = 0; i < m_vehicles.size(); ++i) {
        if (m_vehicles[i].orderOnBroker) {
            orders.push_back(i);
        }
    }
    return orders;
}

void RolloutEngine::MarkWithdrawn(std::size_t index) {
    m_vehicles[index].orderOnBroker = false;
}

// Withdrawn vehicles count as finished, but those still Queued after a Stop do not, so this can
// stay below Targets for good.
std::size_t RolloutEngine::Finished() const {
    std::size_t finished = 0;
    for (const RolloutVehicle& vehicle : m_vehicles) {
        finished += vehicle.wave > 0 && IsFinal(vehicle.state) ? 1 : 0;
    }
    return finished;
}

std::size_t RolloutEngine::Targets() const {
    std::size_t targets = 0;
    for (const RolloutVehicle& vehicle : m_vehicles) {
        targets += vehicle.wave > 0 ? 1 : 0;
    }
    return targets;
}

}  // namespace vexlo
