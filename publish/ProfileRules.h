// ProfileRules: the one set of rules that decides whether settings may be written to a running
// controller from afar, judged against what it measures now and against each other. A threshold
// that would switch the PC off now, keep it from starting at the voltage it sees, or contradict
// another threshold is refused. The vehicle (publish --accept-profiles) judges an order with
// them just before writing, and `vexlo rollout plan` judges it before sending, with the same
// code. The rules come from the parameter table and the controller's behaviour as its
// descriptions give it; cli/README.md lists them.
#pragma once

#include <string>
#include <vector>

#include "ParamReading.h"
#include "SettingsFile.h"

namespace vexlo {

// The controller's readings in volts (RAM addresses 0 to 3).
struct PresentReadings {
    double vin = 0;
    double ign = 0;
    double rail5v = 0;
    double rail3v3 = 0;
};

// A reading is noisy by a count or so: a threshold within this many counts of the present
// reading (on the converter's scale) is judged on the wrong side of it.
constexpr int kRuleMarginCounts = 2;
// A rail that reads below this is off (the PC is off or the controller is on the bench): its
// limits are then judged against each other only.
constexpr double kRailOnVolts = 1.0;

struct RuleBreach {
    std::string rule;  // a code of its own: "vin-running-now"
    std::string text;  // for the operator, with the values: "Min. VIN voltage while ..."
};

// Every breach of the rules by the settings that would result (resulting: the controller's
// present settings with the asked ones in their place), judged against the present readings and
// the present settings (whether the ignition counts as on now). A rule whose parameters are not
// all among the settings is not judged. Empty: safe to write.
std::vector<RuleBreach> JudgeProfile(const PresentReadings& now,
                                     const std::vector<ParamReading>& present,
                                     const std::vector<ParamReading>& resulting);

// The present settings with each entry's value in place of its parameter's (entries for rows
// not among the present ones are added).
std::vector<ParamReading> MergeSettings(const std::vector<ParamReading>& present,
                                        const std::vector<SettingsEntry>& entries);

// The rules' codes and what each says, in the order JudgeProfile judges them, for the manual
// and for the operator's tools.
struct RuleDescription {
    const char* rule;
    const char* text;
};
const std::vector<RuleDescription>& ProfileRuleList();

}  // namespace vexlo
