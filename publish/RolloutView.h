// What the vehicles retain about remote profiles, beside the fleet's model: for every
// ROOT/NAME/rollout/accepts, ROOT/NAME/rollout/result and ROOT/NAME/rollout/order the last
// payload, read from messages that come from vehicles nobody here controls. A payload that is
// not what a vehicle sends marks that part unreadable, with the reason, and harms nothing else.
// Not thread-safe: the caller serialises Apply and the reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "FleetView.h"

namespace vexlo {

// PREFIX/rollout/accepts: the vehicle takes orders signed by these keys.
struct RolloutAccepts {
    std::vector<std::string> keys;  // "SHA256:" + 64 lower-case hex digits each
    int64_t sequence = 0;           // the last order it took; 0: none yet
    int64_t maxWritesPerDay = 0;    // 0: not said
};

// One row of a result: what happened to one setting.
struct RolloutSettingRow {
    std::string name, before, asked, stored, outcome;
};

// The vehicle's word on an order, as its state says it.
enum class VehicleVerdict {
    InProgress,    // "in progress"
    Applied,       // "applied"
    Unchanged,     // "unchanged": it held the profile already
    Refused,       // "refused": nothing written
    Reverted,      // "failed and reverted"
    RevertFailed,  // "revert failed"
};

// PREFIX/rollout/result: the vehicle's last result.
struct RolloutResult {
    std::string rollout;
    int64_t sequence = 0;
    VehicleVerdict verdict = VehicleVerdict::InProgress;
    std::string code;    // empty for applied, unchanged and in progress
    std::string reason;  // printable UTF-8
    std::vector<RolloutSettingRow> settings;
    std::string time;
};

// PREFIX/rollout/order: the header of the order waiting there (read, never trusted: only
// which rollout it says it is).
struct RolloutOrderSeen {
    std::string rollout;
    int64_t sequence = 0;
};

struct RolloutVehicleState {
    std::optional<RolloutAccepts> accepts;
    std::optional<RolloutResult> result;
    std::optional<RolloutOrderSeen> order;
    std::vector<FleetProblem> problems;  // leaf "accepts", "result" or "order"; one each at most
};

class RolloutView {
public:
    // Longer payloads are refused unread: an order is bounded by the vehicle at 16 KB, a result
    // of 256 settings stays well below this.
    static constexpr std::size_t kMaxPayloadBytes = 64 * 1024;
    // More keys than this is no vehicle's accepts.
    static constexpr std::size_t kMaxKeys = 32;
    // A result with more rows than this is no vehicle's.
    static constexpr std::size_t kMaxSettingRows = 256;
    // Texts of a result (names, values, code, time) longer than this are refused.
    static constexpr std::size_t kMaxTextBytes = 128;
    // A reason may quote the rule it breaks: longer than a text, still bounded.
    static constexpr std::size_t kMaxReasonBytes = 2048;
    // A rollout id is 1 to this many of [A-Za-z0-9._-].
    static constexpr std::size_t kMaxRolloutIdBytes = 64;

    // root: the topic level(s) above the vehicles' names, without a trailing '/'.
    explicit RolloutView(std::string root);

    // Takes one message; anything but ROOT/NAME/rollout/{accepts,result,order} is ignored. An
    // empty payload clears what the leaf said (a retained message deleted).
    void Apply(std::string_view topic, std::string_view payload);

    // By the vehicle's topic level, as FleetView keys them.
    const std::unordered_map<std::string, RolloutVehicleState>& Vehicles() const {
        return m_vehicles;
    }
    const RolloutVehicleState* Find(const std::string& name) const;

private:
    std::string m_prefix;  // ROOT + '/'
    std::unordered_map<std::string, RolloutVehicleState> m_vehicles;
};

// Whether text is a rollout id: 1 to 64 of [A-Za-z0-9._-].
bool IsRolloutId(std::string_view text);
// "in progress", "applied", ... for a verdict; nothing for another text.
std::optional<VehicleVerdict> VerdictOf(std::string_view text);
const char* VerdictText(VehicleVerdict verdict);

}  // namespace vexlo
