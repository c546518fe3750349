/*
 * Turns a FleetView into the rows an operator reads. BuildFleetReport first settles one reference
 * per setting, from the profile or by counting what the vehicles hold, then takes the numeric
 * references as voltage limits and finds each reference's column in the view. RowOf holds one
 * vehicle against both and collects its reasons for a visit, and a final sort puts those rows
 * first. The rows point at the vehicles inside the view, so the view must outlive the report and
 * stay unchanged while it is used.
 */
#include "FleetReport.h"

#include <algorithm>
#include <charconv>

#include "ParamLookup.h"
#include "ParamReading.h"
#include "TextRules.h"

namespace vexlo {

namespace {

// Display text only: a missing setting is recognised by ValueOf's null pointer, not by comparing
// with this.
constexpr const char* kNoSetting = "(none)";

// The settings that bound the readings: a sample outside them needs a visit. IGN has none
// (its limits say when the ignition counts as on, not what is safe).
struct ReadingLimit {
    const char* reading;  // the key of the reading
    double FleetSample::*value;
    const char* minimum;  // the setting's name, or null
    const char* maximum;
};
// The setting names must match the reference names exactly, because RowOf looks them up by text; a
// misspelt one would silently switch that side of the check off.
constexpr ReadingLimit kLimits[] = {
    {"vin", &FleetSample::vin, "Min. VIN voltage while all rails ON", "Max. allowed VIN voltage"},
    {"rail_5v", &FleetSample::rail5v, "Min. limit for 5V", "Max. limit for 5V"},
    {"rail_3v3", &FleetSample::rail3v3, "Min. limit for 3.3V", "Max. limit for 3.3V"},
};

// Accepts the text only when the whole of it is a number: "29.86" gives 29.86, while "29.86 V", "
// 29.86" and an empty text give nothing. from_chars ignores the locale, so the decimal sign is
// '.'.
std::optional<double> NumberOf(const std::string& text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The value most vehicles hold for each setting; the values that tie when no one leads.
std::vector<SettingReference> MajorityReferences(const FleetView& view) {
    const std::vector<SettingColumn>& columns = view.Columns();
    std::vector<std::vector<std::size_t>> counts(columns.size());
    // counts[c][v] runs parallel to columns[c].values[v], so a vehicle's value id serves directly
    // as the index of its vote.
    for (std::size_t c = 0; c < columns.size(); ++c) {
        counts[c].assign(columns[c].values.size(), 0);
    }
    for (const auto& [key, vehicle] : view.Vehicles()) {
        if (!vehicle.haveSettings) {
            continue;
        }
        // A vehicle that lacks a setting casts no vote on it. If one vehicle alone holds a
        // setting, its value becomes the reference and the other vehicles with settings differ by
        // "(none)".
        for (std::size_t c = 0; c < vehicle.settings.size(); ++c) {
            if (vehicle.settings[c] != FleetView::kNoValue) {
                ++counts[c][vehicle.settings[c]];
            }
        }
    }
    std::vector<SettingReference> references;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::size_t most =
            counts[c].empty() ? 0 : *std::max_element(counts[c].begin(), counts[c].end());
        // Without this skip, a setting with all counts at zero would make its old values tie with
        // each other.
        if (most == 0) {
            continue;  // held by no vehicle any more
        }
        SettingReference reference{columns[c].name, std::nullopt, {}};
        // With 3000 held by three vehicles, 3100 by three and 3200 by one, most is 3 and tied
        // becomes 3000 and 3100. Had 3100 only two, 3000 alone would remain and move into value.
        for (std::size_t v = 0; v < counts[c].size(); ++v) {
            if (counts[c][v] == most) {
                reference.tied.push_back(columns[c].values[v]);
            }
        }
        if (reference.tied.size() == 1) {
            reference.value = reference.tied.front();
            reference.tied.clear();
        } else {
            // Sorted as text, so the order doesn't depend on the order of the column's values;
            // "10" comes before "9".
            std::sort(reference.tied.begin(), reference.tied.end());
        }
        references.push_back(std::move(reference));
    }
    return references;
}

std::vector<SettingReference> ProfileReferences(const FleetProfile& profile) {
    std::vector<SettingReference> references;
    for (const auto& [name, value] : profile.values) {
        references.push_back({name, value, {}});
    }
    return references;
}

// The vehicle's value in a setting column, or nothing.
const std::string* ValueOf(const FleetView& view, const FleetVehicle& vehicle, int column) {
    // Covers both a reference without a column (-1) and a vehicle whose list is shorter than the
    // view's columns. The pointer returned leads into the view.
    if (column < 0 || static_cast<std::size_t>(column) >= vehicle.settings.size()) {
        return nullptr;
    }
    const uint32_t id = vehicle.settings[column];
    return id == FleetView::kNoValue ? nullptr : &view.Columns()[column].values[id];
}

// Each reference with the column of the vehicles' values (-1: no vehicle sends it).
using ReferenceColumns = std::vector<std::pair<const SettingReference*, int>>;

FleetRow RowOf(const FleetView& view, const FleetVehicle& vehicle,
               const ReferenceColumns& references, const std::map<std::string, double>& limits) {
    FleetRow row;
    row.vehicle = &vehicle;
    if (vehicle.haveSettings) {
        // Only settings that have a reference are compared: with a profile, one it doesn't name is
        // never reported.
        for (const auto& [reference, column] : references) {
            const std::string* value = ValueOf(view, vehicle, column);
            // A tie has no value to agree with: whoever holds one of the tied values is
            // shown, so that someone decides which is right.
            if (!value || !reference->value || *value != *reference->value) {
                row.differences.push_back(
                    {reference->name, value ? *value : kNoSetting, reference->Text()});
            }
        }
    }
    // The limits come from the references, not from the vehicle's own settings. A limit that is
    // tied, absent or not a number is missing from the map, and that side goes unchecked. A
    // reading equal to its limit passes.
    if (vehicle.sample) {
        for (const ReadingLimit& limit : kLimits) {
            const double reading = (*vehicle.sample).*limit.value;
            const auto low = limits.find(limit.minimum);
            const auto high = limits.find(limit.maximum);
            if (low != limits.end() && reading < low->second) {
                // The comparison uses the unrounded numbers, the note two decimals: a reading of
                // 29.861 over a limit of 29.86 shows as "29.86 V above 29.86 V".
                row.limitNotes.push_back(std::string(limit.reading) + " " + VoltsText(reading) +
                                         " V below " + VoltsText(low->second) + " V");
            }
            if (high != limits.end() && reading > high->second) {
                row.limitNotes.push_back(std::string(limit.reading) + " " + VoltsText(reading) +
                                         " V above " + VoltsText(high->second) + " V");
            }
        }
    }
    if (vehicle.publisher != Presence::Online) {
        row.visit.push_back(vehicle.publisher == Presence::Offline ? "offline" : "no status");
    }
    if (vehicle.controller == Presence::Offline) {
        row.visit.push_back("controller lost");
    }
    // A publisher keeps these retained and sends them on every connection: one missing (and
    // not merely unreadable) is a state the broker lost or never got, and nothing to trust.
    const auto unreadable = [&](const char* leaf) {
        // Lets a part that came but could not be read count as "unreadable" below, not as "no
        // state" too.
        return std::any_of(vehicle.problems.begin(), vehicle.problems.end(),
                           [&](const FleetProblem& p) { return p.leaf == leaf; });
    };
    if ((vehicle.controller == Presence::Unknown && !unreadable("controller")) ||
        (vehicle.identification.empty() && !unreadable("identification")) ||
        (!vehicle.haveSettings && !unreadable("settings"))) {
        row.visit.push_back("no state");
    }
    if (!row.differences.empty()) {
        row.visit.push_back("settings");
    }
    if (!row.limitNotes.empty()) {
        row.visit.push_back("limits");
    }
    if (!vehicle.problems.empty()) {
        row.visit.push_back("unreadable");
    }
    return row;
}

}  // namespace

FleetProfile ProfileFromSettings(const ParsedSettings& parsed) {
    FleetProfile profile;
    for (const SettingsEntry& entry : parsed.entries) {
        const ParamReading reading{entry.rowIndex, entry.value.high, entry.value.low};
        // The value passes through ParamReading because references are compared as text: the raw
        // high and low parts would not match what vehicles publish. A later entry of the same name
        // replaces the earlier one.
        profile.values[ParamName(entry.rowIndex)] = reading.Value();
    }
    return profile;
}

std::string SettingReference::Text() const {
    if (value) {
        return *value;
    }
    std::string text = "tie:";
    for (std::size_t i = 0; i < tied.size(); ++i) {
        text += (i == 0 ? " " : " | ") + tied[i];
    }
    return text;
}

FleetReport BuildFleetReport(const FleetView& view, const FleetProfile* profile) {
    FleetReport report;
    report.references = profile ? ProfileReferences(*profile) : MajorityReferences(view);
    std::map<std::string, double> limits;
    for (const SettingReference& reference : report.references) {
        if (reference.value) {
            if (const std::optional<double> number = NumberOf(*reference.value)) {
                limits[reference.name] = *number;
            }
        }
    }
    ReferenceColumns columns;
    for (const SettingReference& reference : report.references) {
        // Stays -1 for a profile setting that no column carries; each vehicle with settings then
        // shows it as "(none)".
        int column = -1;
        for (std::size_t c = 0; c < view.Columns().size(); ++c) {
            if (view.Columns()[c].name == reference.name) {
                column = static_cast<int>(c);
            }
        }
        // Keeps a pointer into report.references, which must therefore not grow or be reordered
        // until the rows are built.
        columns.emplace_back(&reference, column);
    }
    report.rows.reserve(view.Vehicles().size());
    for (const auto& [key, vehicle] : view.Vehicles()) {
        report.rows.push_back(RowOf(view, vehicle, columns, limits));
        report.needVisit += report.rows.back().NeedsVisit() ? 1 : 0;
    }
    // Afterwards the first needVisit rows are the ones to visit. Names compare by their raw bytes,
    // not by the form ShownName gives.
    std::sort(report.rows.begin(), report.rows.end(), [](const FleetRow& a, const FleetRow& b) {
        if (a.NeedsVisit() != b.NeedsVisit()) {
            return a.NeedsVisit();
        }
        return a.vehicle->name < b.vehicle->name;
    });
    return report;
}

std::string ShownName(const FleetVehicle& vehicle) {
    return PrintableUtf8(vehicle.name);
}

const char* PresenceText(Presence presence) {
    switch (presence) {
    case Presence::Online:
        return "online";
    case Presence::Offline:
        return "offline";
    case Presence::Unknown:
        break;
    }
    return "";
}

std::string VoltsText(double volts) {
    // to_chars ignores the locale: the tool always shows '.'.
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, volts, std::chars_format::fixed, 2);
    // to_chars writes no terminating zero, so the text ends at the returned pointer: 31.2 gives
    // "31.20". A number too long for the buffer, such as 1e300, gives "?".
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace vexlo
