// What the fleet view tells the operator: the reference each setting is held against (a
// profile's value, or the value most vehicles have), and one row per vehicle with the reasons
// it needs a visit, in the order the rows are shown (visits first, then by name).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FleetView.h"
#include "SettingsFile.h"

namespace vexlo {

// The settings of a profile (a file as vexlo dump writes it): name -> the value as the
// window shows it, so that it compares with what the vehicles publish.
struct FleetProfile {
    std::map<std::string, std::string> values;
};

// A profile from a settings file that ParseSettingsFile found without problems.
FleetProfile ProfileFromSettings(const ParsedSettings& parsed);

struct SettingReference {
    std::string name;
    std::optional<std::string> value;  // nothing when values tie for the majority
    std::vector<std::string> tied;     // the values that tie, each held by the most vehicles
    // "3000", or "tie: 3000 | 3100".
    std::string Text() const;
};

struct SettingDifference {
    std::string name;
    std::string value;      // as the vehicle sends it; "(none)" when it sends none
    std::string reference;  // SettingReference::Text
};

struct FleetRow {
    const FleetVehicle* vehicle = nullptr;
    std::vector<std::string> visit;  // why it needs a visit, in a fixed order; empty if not
    std::vector<SettingDifference> differences;
    std::vector<std::string> limitNotes;  // "vin 31.20 V above 29.86 V"
    bool NeedsVisit() const { return !visit.empty(); }
};

struct FleetReport {
    std::vector<SettingReference> references;  // the profile's, else one per setting seen
    std::vector<FleetRow> rows;
    std::size_t needVisit = 0;
};

// profile: nothing for the majority rule.
FleetReport BuildFleetReport(const FleetView& view, const FleetProfile* profile);

// The name as it may be shown: control characters and bytes that are no UTF-8 as '?'.
std::string ShownName(const FleetVehicle& vehicle);
// "online", "offline" or "" for Presence.
const char* PresenceText(Presence presence);
// A reading in volts with two decimals, as monitor shows it.
std::string VoltsText(double volts);

}  // namespace vexlo
