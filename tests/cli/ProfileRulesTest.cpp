#include "ProfileRules.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ParamLookup.h"

namespace vexlo {
namespace {

// A fresh controller's settings (the simulated controller's), as a dump has them.
constexpr const char* kPresentSettings =
    "Ignition HIGH limit = 9.02\n"
    "Ignition LOW limit = 5.97\n"
    "Delay before PSU startup = 3\n"
    "Min. VIN voltage at PSU startup = 11.24\n"
    "Min. VIN voltage while all rails ON = 7.02\n"
    "Min. VIN voltage while 5VSB=ON = 11.24\n"
    "Max. allowed VIN voltage = 29.86\n"
    "Max. limit for 5V = 5.50\n"
    "Min. limit for 5V = 4.49\n"
    "Max. limit for 3.3V = 3.63\n"
    "Min. limit for 3.3V = 2.97\n"
    "PWRSW \"push-down\" time = 500\n"
    "Try to turn ON the PSU for N time = 3\n"
    "Off-delay MODE 0 = 00:00:05\n"
    "Hard-off MODE 0 = 00:01:00\n"
    "Off-delay MODE 3 = 01:00:00\n"
    "Hard-off MODE 3 = 02:00:00\n";

std::vector<SettingsEntry> Entries(const std::string& text) {
    std::istringstream in(text);
    const ParsedSettings parsed = ParseSettingsFile(in);
    EXPECT_TRUE(parsed.problems.empty()) << text;
    return parsed.entries;
}

std::vector<ParamReading> Present() {
    return MergeSettings({}, Entries(kPresentSettings));
}

// A running vehicle on a 13.8 V battery, as the simulated controller reads it.
constexpr PresentReadings kRunning{13.82, 13.70, 5.00, 3.30};

std::string Codes(const std::vector<RuleBreach>& breaches) {
    std::string codes;
    for (const RuleBreach& breach : breaches) {
        codes += (codes.empty() ? "" : " ") + breach.rule;
    }
    return codes;
}

// The rules as cases: readings now, settings asked, the breaches.
TEST(ProfileRulesTest, Verdicts) {
    struct Case {
        const char* name;
        PresentReadings now;
        const char* asked;
        const char* breaches;
    };
    const PresentReadings parked{12.6, 0.12, 5.00, 3.30};
    const PresentReadings bench{13.82, 13.70, 0.0, 0.0};
    const Case cases[] = {
        {"nothing asked", kRunning, "", ""},
        {"the present values again", kRunning, kPresentSettings, ""},
        {"timers only", kRunning, "THUMP Timeout = 3000\nDelay before PSU startup = 5\n", ""},
        // Ignition.
        {"IGN LOW equal to HIGH", kRunning, "Ignition LOW limit = 9.02\n", "ign-order"},
        {"IGN LOW just below HIGH", kRunning, "Ignition LOW limit = 8.90\n", ""},
        {"IGN LOW above the ignition now", kRunning,
         "Ignition HIGH limit = 14.5\nIgnition LOW limit = 13.8\n", "ign-low-now ign-high-vin"},
        {"IGN LOW within the margin of the ignition now", kRunning, "Ignition LOW limit = 13.47\n",
         "ign-order ign-low-now"},
        {"IGN LOW just past the margin", kRunning,
         "Ignition HIGH limit = 13.5\nIgnition LOW limit = 13.35\n", ""},
        {"IGN LOW above the ignition while parked: it stays off", parked,
         "Ignition HIGH limit = 12.0\nIgnition LOW limit = 11.0\n", ""},
        {"IGN HIGH at the battery", kRunning, "Ignition HIGH limit = 13.82\n", "ign-high-vin"},
        {"IGN HIGH at the battery while parked", parked, "Ignition HIGH limit = 12.6\n",
         "ign-high-vin"},
        // VIN thresholds against VIN now, at the margin and one count past it.
        {"running zone at VIN", kRunning,
         "Min. VIN voltage while all rails ON = 13.82\nMin. VIN voltage at PSU startup = 13.82\n",
         "vin-startup-now vin-running-now"},
        {"running zone a count below VIN", kRunning,
         "Min. VIN voltage while all rails ON = 13.70\nMin. VIN voltage at PSU startup = 13.70\n",
         "vin-startup-now vin-running-now"},
        {"running zone three counts below VIN", kRunning,
         "Min. VIN voltage while all rails ON = 13.47\nMin. VIN voltage at PSU startup = 13.47\n",
         ""},
        {"standby zone above VIN", kRunning, "Min. VIN voltage while 5VSB=ON = 14.0\n",
         "vin-standby-now"},
        {"high shutdown at VIN", kRunning, "Max. allowed VIN voltage = 13.82\n", "vin-max-now"},
        {"high shutdown three counts above VIN", kRunning, "Max. allowed VIN voltage = 14.17\n",
         ""},
        {"high shutdown below the minima", kRunning, "Max. allowed VIN voltage = 11.0\n",
         "vin-max-now vin-min-max vin-min-max"},
        {"running zone above the start-up zone", kRunning,
         "Min. VIN voltage while all rails ON = 12.0\n", "vin-running-startup"},
        // Rails.
        {"5 V limits crossed", kRunning, "Max. limit for 5V = 4.4\n", "rail5-order rail5-now"},
        {"5 V min above the rail", kRunning, "Min. limit for 5V = 5.1\n", "rail5-now"},
        {"5 V max at the rail", kRunning, "Max. limit for 5V = 5.0\n", "rail5-now"},
        {"3.3 V min above the rail", kRunning, "Min. limit for 3.3V = 3.3\n", "rail3-now"},
        {"3.3 V max just above the margin", kRunning, "Max. limit for 3.3V = 3.35\n", ""},
        {"3.3 V limits crossed", kRunning, "Max. limit for 3.3V = 3.0\nMin. limit for 3.3V = 3.1\n",
         "rail3-order rail3-now"},
        {"rails off: limits judged against each other only", bench,
         "Min. limit for 5V = 5.1\nMax. limit for 3.3V = 3.0\nMin. limit for 3.3V = 3.1\n",
         "rail3-order"},
        // Starting and stopping.
        {"no start-up tries", kRunning, "Try to turn ON the PSU for N time = 0\n", "start-tries"},
        {"one start-up try", kRunning, "Try to turn ON the PSU for N time = 1\n", ""},
        {"no button press", kRunning, "PWRSW \"push-down\" time = 0\n", "pwrsw-time"},
        {"hard-off before off-delay", kRunning, "Hard-off MODE 3 = 00:59:59\n", "hard-off-order"},
        {"hard-off with off-delay", kRunning, "Hard-off MODE 0 = 00:00:05\n", ""},
        {"off-delay past hard-off", kRunning, "Off-delay MODE 0 = 00:01:01\n", "hard-off-order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ParamReading> present = Present();
        const std::vector<RuleBreach> breaches =
            JudgeProfile(c.now, present, MergeSettings(present, Entries(c.asked)));
        EXPECT_EQ(Codes(breaches), c.breaches);
        for (const RuleBreach& breach : breaches) {
            EXPECT_FALSE(breach.text.empty());
        }
    }
}

// A breach names the parameter and both values, so that the operator sees what to change.
TEST(ProfileRulesTest, BreachTextNamesTheValues) {
    const std::vector<ParamReading> present = Present();
    const std::vector<RuleBreach> breaches = JudgeProfile(
        kRunning, present, MergeSettings(present, Entries("Max. allowed VIN voltage = 13.82\n")));
    ASSERT_FALSE(breaches.empty());
    EXPECT_EQ(breaches.front().text,
              "Max. allowed VIN voltage 13.82 V is not above the present VIN 13.82 V by more than "
              "0.23 V");
}

// Every code JudgeProfile gives is in the list the manual shows.
TEST(ProfileRulesTest, ListHoldsEveryRule) {
    std::vector<std::string> listed;
    for (const RuleDescription& rule : ProfileRuleList()) {
        listed.push_back(rule.rule);
    }
    for (const char* code :
         {"ign-order", "ign-low-now", "ign-high-vin", "vin-startup-now", "vin-running-now",
          "vin-standby-now", "vin-max-now", "vin-min-max", "vin-running-startup", "rail5-order",
          "rail5-now", "rail3-order", "rail3-now", "start-tries", "pwrsw-time", "hard-off-order"}) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), code), listed.end()) << code;
    }
}

TEST(ProfileRulesTest, MergeReplacesAndAdds) {
    const std::vector<ParamReading> present = MergeSettings({}, Entries("THUMP Timeout = 3000\n"));
    const std::vector<ParamReading> merged =
        MergeSettings(present, Entries("Delay before PSU startup = 4\nTHUMP Timeout = 200\n"));
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(ParamName(merged[0].rowIndex), "THUMP Timeout");
    EXPECT_EQ(merged[0].Value(), "200");
    EXPECT_EQ(merged[1].Value(), "4");
}

}  // namespace
}  // namespace vexlo
