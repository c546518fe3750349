/*
 * Builds the per-vehicle verdict list behind a rollout. PlanRollout gathers the vehicles, all or
 * only those named, and passes each one found to Judge, which works out the settings the profile
 * would give and either marks a target or stores the reason it stays out. The safety judge is a
 * function supplied in the input; VehicleSafetyRules makes the one that turns published text into
 * readings and runs the profile rules on them. Nothing is sent from here.
 */
#include "RolloutPlan.h"

#include <algorithm>

#include <memory>
#include <sstream>
#include <unordered_map>

#include "ProfileRules.h"
#include "SettingsFile.h"
#include "TextRules.h"

namespace vexlo {

namespace {

// Stands in for a missing value in the report only; it never enters the settings that are judged.
constexpr const char* kNoSetting = "(none)";

// The vehicle's value of each setting it sends.
std::map<std::string, std::string> SettingsOf(const FleetView& fleet, const FleetVehicle& vehicle) {
    // A vehicle's settings entry c is an index into the distinct values of column c, not the value
    // itself. If column 0 holds 30.00 and 29.50, settings of 1 and kNoValue give one entry, 29.50.
    // A setting the vehicle does not send is absent from the map rather than empty, which Judge
    // relies on to show it as "(none)".
    std::map<std::string, std::string> values;
    for (std::size_t c = 0; c < vehicle.settings.size(); ++c) {
        if (vehicle.settings[c] != FleetView::kNoValue) {
            values[fleet.Columns()[c].name] = fleet.Columns()[c].values[vehicle.settings[c]];
        }
    }
    return values;
}

// An empty answer means no problem was recorded for this leaf, or nothing is known of the vehicle
// at all; Judge uses that to tell a vehicle that does not take profiles from one whose topic could
// not be read.
std::string ProblemOf(const RolloutVehicleState* state, const char* leaf) {
    if (state != nullptr) {
        for (const FleetProblem& problem : state->problems) {
            if (problem.leaf == leaf) {
                return problem.reason;
            }
        }
    }
    return {};
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : "; ") + part;
    }
    return text;
}

// The checks in the order they are made; the first that leaves the vehicle out says why.
void Judge(const RolloutPlanInput& input, const FleetVehicle& vehicle, PlannedVehicle& planned) {
    // May be null when the vehicle has no rollout topics; nothing below reads through it until the
    // accepts check has ruled that out.
    const RolloutVehicleState* state = input.rollouts->Find(vehicle.name);
    planned.identification = vehicle.identification;
    // A name that PrintableUtf8 would alter is refused, since the order's topic needs the exact
    // level as received.
    if (vehicle.name.empty() || PrintableUtf8(vehicle.name) != vehicle.name) {
        planned.reason = "its topic level is empty or not printable UTF-8";
        return;
    }
    if (vehicle.publisher != Presence::Online) {
        planned.reason =
            vehicle.publisher == Presence::Offline ? "offline" : "no status (offline?)";
        return;
    }
    // Only a controller known to be offline counts here; one with no known presence goes on to the
    // later checks.
    if (vehicle.controller == Presence::Offline) {
        planned.reason = "its controller is lost";
        return;
    }
    if (state == nullptr || !state->accepts) {
        const std::string problem = ProblemOf(state, "accepts");
        planned.reason = problem.empty() ? "does not accept profiles"
                                         : "its rollout/accepts is unreadable: " + problem;
        return;
    }
    // Set before the remaining checks, so a vehicle left out by one of them still carries its last
    // sequence.
    planned.lastTaken = state->accepts->sequence;
    const std::vector<std::string>& keys = state->accepts->keys;
    if (input.keyFingerprint &&
        std::find(keys.begin(), keys.end(), *input.keyFingerprint) == keys.end()) {
        planned.reason = "does not accept this key";
        return;
    }
    // Only success in this same rollout leaves the vehicle out. One that refused or failed it goes
    // on through the checks and can be a target again.
    if (state->result && state->result->rollout == input.rolloutId &&
        (state->result->verdict == VehicleVerdict::Applied ||
         state->result->verdict == VehicleVerdict::Unchanged)) {
        planned.reason = "already applied this rollout";
        return;
    }
    if (!vehicle.haveSettings) {
        planned.reason = "its settings are not known";
        return;
    }
    // Two copies are kept because the judge takes the settings both before and after the profile.
    const std::map<std::string, std::string> present = SettingsOf(*input.fleet, vehicle);
    std::map<std::string, std::string> resulting = present;
    for (const auto& [name, asked] : input.profile->values) {
        const auto present = resulting.find(name);
        // The comparison is of text, so 30.0 against 30.00 counts as a change.
        if (present == resulting.end() || present->second != asked) {
            planned.changes.push_back(
                {name, present == resulting.end() ? kNoSetting : present->second, asked});
            // Must follow the push_back: the iterator points into this same map, and writing first
            // would make the recorded old value equal to the asked one.
            resulting[name] = asked;
        }
    }
    if (planned.changes.empty()) {
        planned.reason = "already holds the profile";
        return;
    }
    if (input.judge) {
        // With a judge set, missing readings leave the vehicle out instead of letting it through
        // unjudged.
        if (!vehicle.sample) {
            planned.reason = "no readings known to judge the profile at";
            return;
        }
        const std::vector<std::string> breaches = input.judge(*vehicle.sample, present, resulting);
        if (!breaches.empty()) {
            planned.reason = "would refuse it at its last readings: " + Joined(breaches);
            return;
        }
    }
    // The only place a vehicle becomes a target; each earlier return leaves the flag false with a
    // reason set.
    planned.target = true;
}

// A published setting read with load's rules, once for each name and value: a fleet holds few
// distinct values, and reading them for each vehicle again was most of a plan's time.
class SettingReader {
public:
    // The setting as the controller holds it; nothing when load would refuse the line.
    const std::optional<ParamReading>& Read(const std::string& name, const std::string& value) {
        std::string key = name;
        // The NUL keeps pairs apart that would otherwise join to the same key, such as "ab" with
        // "c" and "a" with "bc".
        key += '\0';
        key += value;
        const auto found = m_read.find(key);
        if (found != m_read.end()) {
            return found->second;
        }
        std::istringstream in(name + " = " + value + "\n");
        const ParsedSettings parsed = ParseSettingsFile(in);
        std::optional<ParamReading> reading;
        // Exactly one entry is required, as a value containing a line break could otherwise bring
        // in a second setting.
        if (parsed.problems.empty() && parsed.entries.size() == 1) {
            const SettingsEntry& entry = parsed.entries.front();
            reading = ParamReading{entry.rowIndex, entry.value.high, entry.value.low};
        }
        // Refused values are stored too, as an empty optional, so they are not parsed again. The
        // returned reference outlives later insertions, because unordered_map does not move its
        // elements when it grows.
        return m_read.emplace(std::move(key), reading).first->second;
    }

    std::vector<ParamReading> ReadAll(const std::map<std::string, std::string>& settings) {
        std::vector<ParamReading> readings;
        for (const auto& [name, value] : settings) {
            if (const std::optional<ParamReading>& reading = Read(name, value)) {
                readings.push_back(*reading);
            }
        }
        return readings;
    }

private:
    std::unordered_map<std::string, std::optional<ParamReading>> m_read;
};

}  // namespace

SafetyJudge VehicleSafetyRules() {
    // Shared because std::function copies its callable: every copy of the judge then uses one
    // cache, which lives as long as the last copy. The cache has no lock, so copies must not run
    // at the same time.
    auto reader = std::make_shared<SettingReader>();
    return [reader](const FleetSample& sample, const std::map<std::string, std::string>& present,
                    const std::map<std::string, std::string>& resulting) {
        const PresentReadings now{sample.vin, sample.ign, sample.rail5v, sample.rail3v3};
        std::vector<std::string> texts;
        for (const RuleBreach& breach :
             JudgeProfile(now, reader->ReadAll(present), reader->ReadAll(resulting))) {
            texts.push_back(breach.text + " (" + breach.rule + ")");
        }
        return texts;
    };
}

// The fleet, rollouts and profile pointers must be set; they are used without a test.
std::vector<PlannedVehicle> PlanRollout(const RolloutPlanInput& input) {
    std::vector<PlannedVehicle> planned;
    const auto& vehicles = input.fleet->Vehicles();
    if (input.onlyVehicles.empty()) {
        for (const auto& [name, vehicle] : vehicles) {
            planned.push_back({name, {}, false, {}, {}, 0});
            Judge(input, vehicle, planned.back());
        }
    } else {
        for (const std::string& name : input.onlyVehicles) {
            planned.push_back({name, {}, false, {}, {}, 0});
            const auto found = vehicles.find(name);
            if (found == vehicles.end()) {
                // Kept in the list with a reason, so a mistyped name shows up in the plan instead
                // of vanishing.
                planned.back().reason = "not on the broker";
            } else {
                Judge(input, found->second, planned.back());
            }
        }
    }
    std::sort(planned.begin(), planned.end(),
              [](const PlannedVehicle& a, const PlannedVehicle& b) { return a.name < b.name; });
    // unique drops only neighbours, hence the sort first. Asking for B, A, B gives A, B, B after
    // sorting and A, B here; both B entries were judged from the same input.
    planned.erase(std::unique(planned.begin(), planned.end(),
                              [](const PlannedVehicle& a, const PlannedVehicle& b) {
                                  return a.name == b.name;
                              }),
                  planned.end());
    return planned;
}

std::string ChangesText(const std::vector<SettingChange>& changes) {
    std::string text;
    for (const SettingChange& change : changes) {
        text +=
            (text.empty() ? "" : "; ") + change.name + ": " + change.before + " -> " + change.asked;
    }
    return text;
}

}  // namespace vexlo
