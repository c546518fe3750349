/*
 * Judges the settings a controller would hold after a write, against its present readings and
 * against each other, and gathers a breach for each rule that fails. MergeSettings lays the asked
 * entries over the present settings. JudgeProfile takes that merged list and the present one,
 * indexes both by EEPROM address, and passes them through small range and order checks that write
 * into one shared list. It does not stop at the first breach, so a caller gets them together, in
 * judging order. A rule whose parameters are missing from the settings stays silent.
 */
#include "ProfileRules.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "ParamLookup.h"
#include "ParamTables.h"
#include "ValueConversion.h"

namespace vexlo {

namespace {

// The EEPROM addresses of the parameters the rules speak of.
enum Address : int {
    // For the ignition and both rails the upper limit has the lower address, while the VIN
    // minimums come before their maximum. Swapping a pair would turn its rule round.
    kIgnHigh = 0,
    kIgnLow = 1,
    kVinStartup = 4,
    kVinRunning = 5,
    kVinStandby = 6,
    kVinMax = 7,
    kRail5Max = 8,
    kRail5Min = 9,
    kRail3Max = 10,
    kRail3Min = 11,
    kPowerSwitchTime = 16,
    kStartTries = 18,
};

// Off-delay and hard-off of each mode: the rails go off first, the 5 V standby after them.
struct ModeTimers {
    int mode;
    // An EEPROM address, like hardOff, not a time; the value is looked up when the rule is judged.
    int offDelay;
    int hardOff;
};
constexpr ModeTimers kModeTimers[] = {
    {0, 40, 42}, {1, 36, 38}, {2, 32, 34}, {3, 28, 30}, {4, 44, 46},
};

// Codes and texts for display only: JudgeProfile does not read them but repeats each code as a
// literal. A rule that is added, renamed or moved must be changed in both places, in the same
// order.
const std::vector<RuleDescription> kRules = {
    {"ign-order", "Ignition LOW limit below Ignition HIGH limit"},
    {"ign-low-now",
     "while the ignition is on (IGN at or above the present Ignition LOW limit), the new Ignition "
     "LOW limit below the present IGN: else the ignition counts as off and the PC shuts down"},
    {"ign-high-vin",
     "Ignition HIGH limit below the present VIN: an ignition line carries no more than the "
     "battery, so a higher limit never sees the ignition on and the PC never starts"},
    {"vin-startup-now",
     "Min. VIN voltage at PSU startup below the present VIN: else the PC cannot start now"},
    {"vin-running-now",
     "Min. VIN voltage while all rails ON below the present VIN: else the rails go off now"},
    {"vin-standby-now",
     "Min. VIN voltage while 5VSB=ON below the present VIN: else the standby rail goes off"},
    {"vin-max-now",
     "Max. allowed VIN voltage above the present VIN: else the high shutdown switches off now"},
    {"vin-min-max", "each minimum VIN voltage below Max. allowed VIN voltage"},
    {"vin-running-startup",
     "Min. VIN voltage while all rails ON not above Min. VIN voltage at PSU startup: else the "
     "PC starts where it must stop at once"},
    {"rail5-order", "Min. limit for 5V below Max. limit for 5V"},
    {"rail5-now", "while the 5 V rail is on, its present value between its new limits"},
    {"rail3-order", "Min. limit for 3.3V below Max. limit for 3.3V"},
    {"rail3-now", "while the 3.3 V rail is on, its present value between its new limits"},
    {"start-tries", "Try to turn ON the PSU for N time at least 1: else the PC never starts"},
    {"pwrsw-time", "PWRSW \"push-down\" time above 0: else the motherboard never sees its button"},
    {"hard-off-order",
     "each mode's Hard-off not below its Off-delay: the 5 V standby goes after the rails, "
     "never before them"},
};

// Two decimals are for the message only. The rules compare the unrounded values, so two limits
// that differ by a few millivolts can print alike.
std::string Volts(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f V", value);
    return text;
}

// The settings by EEPROM address.
class Settings {
public:
    explicit Settings(const std::vector<ParamReading>& readings) {
        for (const ParamReading& reading : readings) {
            if (reading.rowIndex >= 0 &&
                static_cast<std::size_t>(reading.rowIndex) < EepromParamTable.size()) {
                // Keyed by address, so that the rules need no row numbers. If two readings share
                // an address, the later one wins.
                m_raw[ParamRow(reading.rowIndex).address] = reading.Raw();
            }
        }
    }
    // The value in the row's unit (volts, or whole counts scaled), if the settings hold it.
    std::optional<double> Value(int address) const {
        // Empty when the settings lack the address or when no listed row gives its scale. A value
        // returned here therefore proves that the row exists, which Margin and Name rely on.
        const auto found = m_raw.find(address);
        const int row = FindListedRowByAddress(address);
        if (found == m_raw.end() || row < 0) {
            return std::nullopt;
        }
        return found->second * ParamRow(row).scale;
    }
    std::optional<unsigned> Raw(int address) const {
        const auto found = m_raw.find(address);
        // The explicit optional type is needed, because nullopt and a plain unsigned have no
        // common type in a conditional expression.
        return found == m_raw.end() ? std::nullopt : std::optional<unsigned>(found->second);
    }

private:
    std::map<int, unsigned> m_raw;
};

double Margin(int address) {
    // The margin follows the parameter's own resolution: a scale of 0.05 V per count would give
    // 0.10 V. The address must have a listed row, so callers test the optional from Value first.
    return kRuleMarginCounts * ParamRow(FindListedRowByAddress(address)).scale;
}

std::string Name(int address) {
    return ParamName(FindListedRowByAddress(address));
}

// Holds a reference to the caller's list, which must outlive it; breaches stay in the order of the
// calls.
class Judge {
public:
    explicit Judge(std::vector<RuleBreach>& breaches) : m_breaches(breaches) {}
    void Breach(const char* rule, std::string text) {
        m_breaches.push_back({rule, std::move(text)});
    }

private:
    std::vector<RuleBreach>& m_breaches;
};

// A minimum threshold that must stay below a present reading by the margin.
void BelowReading(Judge& judge, const char* rule, const Settings& after, int address,
                  double reading, const char* readingName) {
    const std::optional<double> limit = after.Value(address);
    // Equality counts as a breach. With a reading of 12.00 V and a margin of 0.10 V, a limit of
    // 11.95 V is refused and 11.85 V passes. The test of limit must come first, since Margin needs
    // a listed row.
    if (limit && *limit >= reading - Margin(address)) {
        judge.Breach(rule, Name(address) + " " + Volts(*limit) + " is not below the present " +
                               readingName + " " + Volts(reading) + " by more than " +
                               Volts(Margin(address)));
    }
}

// A minimum that must be below its maximum.
void MinBelowMax(Judge& judge, const char* rule, const Settings& after, int minAddress,
                 int maxAddress) {
    const std::optional<double> low = after.Value(minAddress);
    const std::optional<double> high = after.Value(maxAddress);
    // Compared in scaled units, so the two rows may have different scales. Equal limits are
    // refused too, as they leave no range between them.
    if (low && high && *low >= *high) {
        judge.Breach(rule, Name(minAddress) + " " + Volts(*low) + " is not below " +
                               Name(maxAddress) + " " + Volts(*high));
    }
}

void RailNow(Judge& judge, const char* rule, const Settings& after, int minAddress, int maxAddress,
             double reading, const char* railName) {
    // An off rail reads near zero, so any useful minimum would be above it and every order would
    // be refused while the PC is off.
    if (reading < kRailOnVolts) {
        return;
    }
    const std::optional<double> low = after.Value(minAddress);
    const std::optional<double> high = after.Value(maxAddress);
    // The two sides are judged separately, so one rail can give two breaches under the same code.
    if (low && *low >= reading - Margin(minAddress)) {
        judge.Breach(rule, Name(minAddress) + " " + Volts(*low) + " is not below the present " +
                               railName + " " + Volts(reading) + " by more than " +
                               Volts(Margin(minAddress)));
    }
    if (high && *high <= reading + Margin(maxAddress)) {
        judge.Breach(rule, Name(maxAddress) + " " + Volts(*high) + " is not above the present " +
                               railName + " " + Volts(reading) + " by more than " +
                               Volts(Margin(maxAddress)));
    }
}

}  // namespace

const std::vector<RuleDescription>& ProfileRuleList() {
    return kRules;
}

std::vector<ParamReading> MergeSettings(const std::vector<ParamReading>& present,
                                        const std::vector<SettingsEntry>& entries) {
    // Works on a copy, because JudgeProfile needs the untouched present settings beside the merged
    // ones.
    std::vector<ParamReading> merged = present;
    for (const SettingsEntry& entry : entries) {
        const ParamReading asked{entry.rowIndex, entry.value.high, entry.value.low};
        const auto held = std::find_if(merged.begin(), merged.end(), [&](const ParamReading& r) {
            return r.rowIndex == entry.rowIndex;
        });
        if (held == merged.end()) {
            // An added entry is found by later passes of the loop, so when a row is asked twice
            // the last value stands.
            merged.push_back(asked);
        } else {
            *held = asked;
        }
    }
    return merged;
}

std::vector<RuleBreach> JudgeProfile(const PresentReadings& now,
                                     const std::vector<ParamReading>& present,
                                     const std::vector<ParamReading>& resulting) {
    std::vector<RuleBreach> breaches;
    Judge judge(breaches);
    const Settings before(present);
    const Settings after(resulting);

    MinBelowMax(judge, "ign-order", after, kIgnLow, kIgnHigh);
    // The present limit, not the asked one, decides whether the ignition counts as on now. With
    // the new limit, an order that raises it above IGN would make the ignition look off and escape
    // the rule.
    const std::optional<double> lowBefore = before.Value(kIgnLow);
    if (lowBefore && now.ign >= *lowBefore) {
        BelowReading(judge, "ign-low-now", after, kIgnLow, now.ign, "IGN");
    }
    BelowReading(judge, "ign-high-vin", after, kIgnHigh, now.vin, "VIN");

    BelowReading(judge, "vin-startup-now", after, kVinStartup, now.vin, "VIN");
    BelowReading(judge, "vin-running-now", after, kVinRunning, now.vin, "VIN");
    BelowReading(judge, "vin-standby-now", after, kVinStandby, now.vin, "VIN");
    const std::optional<double> vinMax = after.Value(kVinMax);
    // The mirror of BelowReading: at a VIN of 14.00 V and a margin of 0.10 V, a maximum of 14.05 V
    // is refused and 14.25 V passes.
    if (vinMax && *vinMax <= now.vin + Margin(kVinMax)) {
        judge.Breach("vin-max-now", Name(kVinMax) + " " + Volts(*vinMax) +
                                        " is not above the present VIN " + Volts(now.vin) +
                                        " by more than " + Volts(Margin(kVinMax)));
    }
    // Each minimum is judged by itself, so this rule can be breached up to three times.
    for (int address : {kVinStartup, kVinRunning, kVinStandby}) {
        MinBelowMax(judge, "vin-min-max", after, address, kVinMax);
    }
    const std::optional<double> running = after.Value(kVinRunning);
    const std::optional<double> startup = after.Value(kVinStartup);
    // Equal values pass here, unlike in MinBelowMax: a PC that starts exactly at the running limit
    // is not yet below it.
    if (running && startup && *running > *startup) {
        judge.Breach("vin-running-startup", Name(kVinRunning) + " " + Volts(*running) +
                                                " is above " + Name(kVinStartup) + " " +
                                                Volts(*startup));
    }

    MinBelowMax(judge, "rail5-order", after, kRail5Min, kRail5Max);
    RailNow(judge, "rail5-now", after, kRail5Min, kRail5Max, now.rail5v, "5 V rail");
    MinBelowMax(judge, "rail3-order", after, kRail3Min, kRail3Max);
    RailNow(judge, "rail3-now", after, kRail3Min, kRail3Max, now.rail3v3, "3.3 V rail");

    // Raw counts are enough for a test against zero and need no scale. The value is unsigned, so
    // below 1 means exactly 0, as the text says.
    if (const std::optional<unsigned> tries = after.Raw(kStartTries); tries && *tries < 1) {
        judge.Breach("start-tries", Name(kStartTries) + " is 0");
    }
    if (const std::optional<unsigned> press = after.Raw(kPowerSwitchTime); press && *press == 0) {
        judge.Breach("pwrsw-time", Name(kPowerSwitchTime) + " is 0 ms");
    }
    for (const ModeTimers& mode : kModeTimers) {
        const std::optional<unsigned> offDelay = after.Raw(mode.offDelay);
        const std::optional<unsigned> hardOff = after.Raw(mode.hardOff);
        // Compares raw counts, which relies on both timers of a mode having the same unit. Equal
        // times pass.
        if (offDelay && hardOff && *hardOff < *offDelay) {
            const int offRow = FindListedRowByAddress(mode.offDelay);
            const int hardRow = FindListedRowByAddress(mode.hardOff);
            // Splits the count back into its two bytes so that ParamReading can format it with its
            // row: 300 becomes high 1 and low 44.
            const ParamReading off{offRow, static_cast<uint8_t>(*offDelay >> 8),
                                   static_cast<uint8_t>(*offDelay & 0xFF)};
            const ParamReading hard{hardRow, static_cast<uint8_t>(*hardOff >> 8),
                                    static_cast<uint8_t>(*hardOff & 0xFF)};
            judge.Breach("hard-off-order", ParamName(hardRow) + " " + hard.Value() + " is below " +
                                               ParamName(offRow) + " " + off.Value());
        }
    }
    return breaches;
}

}  // namespace vexlo
