// The operator's side of a rollout as plain logic, with no broker in it: the targets cut into
// waves, each vehicle's state, and the decisions (send the next wave, count a failure, stop,
// withdraw what was not taken). The command feeds it what the vehicles report and the clock,
// and does what it asks; so the whole of it runs in tests from a table.
//
// A vehicle's states, one function for each transition:
//   LeftOut                                   never sent anything (the reason says why)
//   Queued -> Sent                            StartNextWave: its order is on the broker
//   Sent -> InProgress                        OnReport(in progress), or OnTaken
//   Sent, InProgress -> Succeeded             OnReport(applied or unchanged)
//   Sent, InProgress -> Rejected              OnReport(refused): nothing written
//   Sent, InProgress -> Failed                OnReport(failed and reverted, revert failed)
//   Sent, InProgress -> TimedOut              OnWaveTimeout: no final word in the wave's time
//   Sent -> Withdrawn                         Stop, or the time-out: its order cleared untaken
// A late report still moves a TimedOut or Withdrawn vehicle to what it says (the report then
// tells the truth), but the decision it caused stands. Queued vehicles of a stopped rollout
// stay Queued: nothing was sent to them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RolloutView.h"

namespace vexlo {

enum class RolloutState {
    LeftOut,
    Queued,      // a target whose wave has not been sent
    Sent,        // its order is on the broker, not yet taken
    InProgress,  // the vehicle took the order and has not finished
    Succeeded,   // applied, or it held the profile already
    Failed,      // the vehicle failed (and reverted, or could not)
    TimedOut,    // no final word within the wave's time
    Rejected,    // the vehicle refused the order: nothing written
    Withdrawn,   // its order was cleared before the vehicle took it
};

// "left out", "queued", "sent", "in progress", "succeeded", "failed", "timed out",
// "rejected", "withdrawn".
const char* StateText(RolloutState state);
// Whether the state counts against --max-failures.
bool CountsAsFailure(RolloutState state);

// One entry of --waves: a count of vehicles, or a share of the targets; the sizes add up
// (1,10%,100%: one vehicle, then up to a tenth, then the rest).
struct WaveStep {
    bool percent = false;
    long value = 0;
};

struct WavePlan {
    std::vector<WaveStep> steps;
    std::string error;  // empty when the text is good
};

inline constexpr const char* kDefaultWaves = "1,10%,100%";
// More waves than this is a mistake, not a plan.
inline constexpr std::size_t kMaxWaves = 100;
// A wave of more vehicles than this is no fleet's.
inline constexpr long kMaxWaveCount = 1000000;

// "1,10%,100%": each entry a whole count from 1 or a share from 1% to 100%; the totals they
// reach must rise from one to the next.
WavePlan ParseWaves(std::string_view text);
// The size of each wave for this many targets (waves that would add no vehicle are dropped);
// targets past the last wave's total are in none.
std::vector<std::size_t> WaveSizes(const std::vector<WaveStep>& steps, std::size_t targets);

struct RolloutTarget {
    std::string name;  // the vehicle's topic level
    int64_t sequence = 0;
};

struct RolloutVehicle {
    std::string name;
    int wave = 0;  // 1-based; 0: in none
    RolloutState state = RolloutState::Queued;
    int64_t sequence = 0;        // of its order
    std::string reason;          // why it is left out, or what the vehicle said
    std::string code;            // the vehicle's code for a refusal or a failure
    bool orderOnBroker = false;  // sent and not withdrawn since
};

class RolloutEngine {
public:
    enum class Phase {
        Ready,    // no wave sent yet, or the last one ended and another follows
        Waiting,  // a wave is out
        Stopped,  // no more waves: a failure, a time-out or the operator
        Done,     // every wave ended
    };

    struct Options {
        long maxFailures = 0;  // the first failure past this stops the rollout
        std::chrono::milliseconds waveTimeout{std::chrono::minutes(5)};
    };

    // targets in the order they are to be sent; leftOut with their reasons.
    RolloutEngine(std::string rolloutId, const std::vector<RolloutTarget>& targets,
                  const std::vector<WaveStep>& waves, Options options);

    // Adds a vehicle that is sent nothing, with why.
    void LeaveOut(const std::string& name, const std::string& reason);

    // Ready -> Waiting: the vehicles of the next wave (their indexes), now Sent with the wave's
    // deadline from `now`; Ready -> Done when no wave is left.
    std::vector<std::size_t> StartNextWave(std::chrono::steady_clock::time_point now);
    // The vehicle's result as it stands on the broker; one for another rollout or another
    // order of this one is no word on this order and changes nothing.
    void OnReport(std::size_t index, const RolloutResult& result);
    // The vehicle says (in its accepts) that it took this sequence or a later one.
    void OnTaken(std::size_t index, int64_t lastTaken);
    // Ends the wave when its time is out; returns the orders to withdraw (sent, never taken).
    std::vector<std::size_t> OnWaveTimeout(std::chrono::steady_clock::time_point now);
    // The operator stops (Ctrl-C), or the command cannot go on: no later wave; returns the
    // orders to withdraw.
    std::vector<std::size_t> Stop(const std::string& why);
    // Stopped when the failures passed --max-failures (the orders to withdraw are returned);
    // else Waiting -> Ready (or Done after the last wave) once every vehicle of the wave out
    // has its final word.
    std::vector<std::size_t> CheckWave();
    // The orders still on the broker (to clear when the command ends: taken ones are
    // harmless, but no order is left behind).
    std::vector<std::size_t> OrdersOnBroker() const;
    void MarkWithdrawn(std::size_t index);

    Phase CurrentPhase() const { return m_phase; }
    const std::string& RolloutId() const { return m_rolloutId; }
    const std::vector<RolloutVehicle>& Vehicles() const { return m_vehicles; }
    int CurrentWave() const { return m_wave; }
    int WaveCount() const { return static_cast<int>(m_waves.size()); }
    long Failures() const { return m_failures; }
    const std::string& StopReason() const { return m_stopReason; }
    std::chrono::steady_clock::time_point Deadline() const { return m_deadline; }
    // Vehicles of the waves so far with their final word, and all of the waves.
    std::size_t Finished() const;
    std::size_t Targets() const;

private:
    void Finish(RolloutVehicle& vehicle, RolloutState state);
    std::vector<std::size_t> WithdrawUntaken();

    std::string m_rolloutId;
    Options m_options;
    std::vector<RolloutVehicle> m_vehicles;
    std::vector<std::vector<std::size_t>> m_waves;  // vehicle indexes per wave
    Phase m_phase = Phase::Ready;
    int m_wave = 0;  // the wave out or last sent, 1-based; 0: none yet
    long m_failures = 0;
    std::string m_stopReason;
    std::chrono::steady_clock::time_point m_deadline{};
};

}  // namespace vexlo
