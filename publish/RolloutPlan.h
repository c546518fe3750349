// Which vehicles a profile would go to, and why each of the others is left out: the one
// judgement that `rollout plan` shows and `rollout start` acts on, made from what the broker
// holds (the fleet's model and the vehicles' rollout topics), so that the operator sees a
// refusal before anything is sent.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FleetReport.h"
#include "FleetView.h"
#include "RolloutView.h"

namespace vexlo {

// What the vehicle's safety rules say of the settings that would result (its present ones with
// the profile's over them) at its last readings: one text per rule broken, none when safe.
// Settings by name, their values as the vehicles publish them.
using SafetyJudge = std::function<std::vector<std::string>(
    const FleetSample& readings, const std::map<std::string, std::string>& present,
    const std::map<std::string, std::string>& resulting)>;

// The vehicles' own safety rules (ProfileRules.h), judged on the settings as the vehicles publish
// them: "TEXT (RULE)" for each breach. A setting whose value does not read as load reads it is
// left out of the judgement, so the rules that need it are not judged.
SafetyJudge VehicleSafetyRules();

struct SettingChange {
    std::string name;
    std::string before;  // "(none)" when the vehicle sends none
    std::string asked;
};

struct PlannedVehicle {
    std::string name;            // the topic level, exactly as received
    std::string identification;  // printable; empty when unknown
    bool target = false;
    std::string reason;  // why it is left out; empty for a target
    std::vector<SettingChange> changes;
    int64_t lastTaken = 0;  // the last sequence it says it took
};

struct RolloutPlanInput {
    const FleetView* fleet = nullptr;
    const RolloutView* rollouts = nullptr;
    const FleetProfile* profile = nullptr;
    std::string rolloutId;
    std::optional<std::string> keyFingerprint;  // nothing: the key is not judged (plan)
    std::vector<std::string> onlyVehicles;      // empty: every vehicle under the root
    SafetyJudge judge;                          // may be empty: no rule is judged
};

// Targets and left-out vehicles together, by name.
std::vector<PlannedVehicle> PlanRollout(const RolloutPlanInput& input);

// "Max. allowed VIN voltage: 30.00 -> 29.50; ..." for a report's cell.
std::string ChangesText(const std::vector<SettingChange>& changes);

}  // namespace vexlo
