// The fleet view without a broker: hostile payloads and topics, the majority reference and its
// ties, a profile, the limits of the readings, the order of the rows, and which sample wins.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "FleetIndex.h"
#include "FleetReader.h"
#include "FleetReport.h"
#include "FleetView.h"
#include "SettingsFile.h"

namespace vexlo {
namespace {

// The sample shared by the good vehicles. Its VIN of 13.81 V lies under the 29.86 V that Settings
// gives by default but above the 13.47 V of the profile test, so the same reading is good in one
// test and a limit note in the other.
const std::string kSample =
    R"({"time": "2024-05-01T12:00:00.000+02:00", "vin": 13.81, "ign": 13.69, "rail_5v": 5.0,)"
    R"( "rail_3v3": 3.3})";

// Both values are written as JSON strings, the form the view demands. They are pasted in without
// escaping, so callers must pass text free of quotes and backslashes.
std::string Settings(const std::string& thump, const std::string& maxVin = "29.86") {
    return R"([{"name": "THUMP Timeout", "value": ")" + thump +
           R"(", "unit": "ms"}, {"name": "Max. allowed VIN voltage", "value": ")" + maxVin +
           R"(", "unit": "V"}])";
}

// A vehicle that needs nothing: online, its controller online, settings and a sample.
void AddGoodVehicle(FleetView& view, const std::string& name, const std::string& thump = "3000") {
    // The prefix is fixed, so the view must have been made with the root "vexlo". A test can apply
    // one further message afterwards to spoil or replace a single part of the vehicle.
    const std::string prefix = "vexlo/" + name + "/";
    view.Apply(prefix + "status", "online");
    view.Apply(prefix + "controller", "online");
    view.Apply(prefix + "identification", R"({"identification": "VexloSim v1.0.0"})");
    view.Apply(prefix + "settings", Settings(thump));
    view.Apply(prefix + "last", kSample);
}

// The pointer leads into report.rows, so the report must outlive it; null when no row has the
// name.
const FleetRow* RowNamed(const FleetReport& report, const std::string& name) {
    for (const FleetRow& row : report.rows) {
        if (row.vehicle->name == name) {
            return &row;
        }
    }
    return nullptr;
}

TEST(FleetViewTest, AHostilePayloadMarksOnlyItsVehicleUnreadable) {
    // 3 * 1024 * 1024 is 3145728, the byte count that the expected reason quotes.
    const std::string huge(3 * 1024 * 1024, 'x');
    // The brackets balance, so this is well-formed JSON 30000 levels deep. The outer level is an
    // array, as settings must be, but its one entry is an array again, which fits the expected
    // "not a JSON object".
    const std::string nested = std::string(30000, '[') + std::string(30000, ']');
    const struct {
        const char* name;
        std::string topic;
        std::string payload;
        const char* leaf;    // where the problem is reported
        const char* reason;  // a part of the reason
    } cases[] = {
        {"settings not JSON", "vexlo/bad/settings", "{not json", "settings", "not JSON"},
        {"settings of wrong types", "vexlo/bad/settings",
         R"([{"name": "THUMP Timeout", "value": 3000, "unit": "ms"}])", "settings",
         "'value' is not a string"},
        {"settings nested deeply", "vexlo/bad/settings", nested, "settings", "not a JSON object"},
        {"settings an object", "vexlo/bad/settings", R"({"a": 1})", "settings", "not a JSON array"},
        {"a sample of wrong types", "vexlo/bad/readings",
         R"({"time": "2024-05-01T12:00:00.000+02:00", "vin": "13.8", "ign": 1, "rail_5v": 5,)"
         R"( "rail_3v3": 3.3})",
         "readings", "'vin' is not a number"},
        {"a sample without a time", "vexlo/bad/last", R"({"vin": 1})", "last", "no 'time'"},
        {"a sample with a time of no form", "vexlo/bad/last",
         R"({"time": "yesterday", "vin": 1, "ign": 1, "rail_5v": 5, "rail_3v3": 3.3})", "last",
         "not an ISO 8601 time"},
        {"a payload of megabytes", "vexlo/bad/identification", huge, "identification",
         "a payload of 3145728 bytes"},
        {"a status of no meaning", "vexlo/bad/status", "maybe\x1b[2J", "status",
         "neither online nor offline"},
        {"identification not a string", "vexlo/bad/identification", R"({"identification": []})",
         "identification", "'identification' is not a string"},
        {"a topic level with a control character", "vexlo/ba\x1b[31md/status", "online", "topic",
         "control characters"},
        {"a topic level that is not UTF-8",
         "vexlo/b\xff\xfe"
         "d/status",
         "online", "topic", "not UTF-8"},
        {"an empty topic level", "vexlo//status", "online", "topic", "empty"},
        {"a topic level with a right-to-left override",
         "vexlo/bad\xE2\x80\xAE"
         "exe/status",
         "online", "topic", "control characters"},
        // Each text of a setting is checked: its name, its value and its unit.
        {"an escape in a setting's name", "vexlo/bad/settings",
         R"([{"name": "THUMP\u001b[2J", "value": "3000", "unit": "ms"}])", "settings",
         "setting 1: 'name' has control characters"},
        {"an escape in a setting's value", "vexlo/bad/settings",
         R"([{"name": "THUMP Timeout", "value": "3000\u001b[31m", "unit": "ms"}])", "settings",
         "setting 1: 'value' has control characters"},
        {"a control character in a setting's unit", "vexlo/bad/settings",
         R"([{"name": "THUMP Timeout", "value": "3000", "unit": "m\u0007s"}])", "settings",
         "setting 1: 'unit' has control characters"},
        {"a zero-width space in the second setting's value", "vexlo/bad/settings",
         R"([{"name": "A", "value": "1", "unit": ""}, {"name": "B", "value": "3\u200b", "unit": ""}])",
         "settings", "setting 2: 'value' has control characters"},
        {"a right-to-left override in a setting's unit", "vexlo/bad/settings",
         R"([{"name": "THUMP Timeout", "value": "3000", "unit": "\u202ems"}])", "settings",
         "setting 1: 'unit' has control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh view for each case keeps the problem count at one. Both vehicles start out good,
        // so whatever the report finds comes from the one message applied after them.
        FleetView view("vexlo");
        AddGoodVehicle(view, "good");
        AddGoodVehicle(view, "bad");
        view.Apply(c.topic, c.payload);
        const FleetReport report = BuildFleetReport(view, nullptr);
        ASSERT_FALSE(report.rows.empty());
        // The first row is examined, not the row named "bad", because the cases with a malformed
        // topic concern a different name. The troubled vehicle comes first either way, as rows
        // that need a visit precede the others.
        const FleetRow& first = report.rows.front();
        ASSERT_EQ(first.vehicle->problems.size(), 1u);
        EXPECT_EQ(first.vehicle->problems[0].leaf, c.leaf);
        EXPECT_NE(first.vehicle->problems[0].reason.find(c.reason), std::string::npos)
            << first.vehicle->problems[0].reason;
        // Only membership is checked, since a vehicle whose settings or status could not be read
        // may have further reasons for a visit.
        EXPECT_NE(std::find(first.visit.begin(), first.visit.end(), "unreadable"),
                  first.visit.end());
        // Nothing that reaches the table can steer the terminal.
        for (const FleetRow& row : report.rows) {
            // Escapes arrive by several ways: the status case carries one in its payload, a topic
            // case in the vehicle's name, and some settings cases in their texts. Hence the shown
            // name, the identification and the reasons of each row are all searched.
            const std::string shown = ShownName(*row.vehicle) + row.vehicle->identification;
            for (const FleetProblem& problem : row.vehicle->problems) {
                EXPECT_EQ(problem.reason.find('\x1b'), std::string::npos);
            }
            EXPECT_EQ(shown.find('\x1b'), std::string::npos);
        }
        const FleetRow* good = RowNamed(report, "good");
        ASSERT_NE(good, nullptr);
        // The neighbour must stay unaffected: a payload that could not be read must not change the
        // reference that "good" is compared with.
        EXPECT_FALSE(good->NeedsVisit()) << good->visit.size();
    }
}

TEST(FleetViewTest, AGoodPayloadAfterABadOneClearsTheProblem) {
    FleetView view("vexlo");
    AddGoodVehicle(view, "car1");
    view.Apply("vexlo/car1/settings", "garbage");
    ASSERT_EQ(view.Vehicles().at("car1").problems.size(), 1u);
    // The earlier good settings are dropped rather than kept beside the problem, so a report
    // cannot compare values that the broker no longer holds.
    EXPECT_FALSE(view.Vehicles().at("car1").haveSettings);
    view.Apply("vexlo/car1/settings", Settings("3000"));
    EXPECT_TRUE(view.Vehicles().at("car1").problems.empty());
    EXPECT_TRUE(view.Vehicles().at("car1").haveSettings);
}

TEST(FleetViewTest, DeletedRetainedMessagesRemoveTheVehicle) {
    FleetView view("vexlo");
    AddGoodVehicle(view, "car1");
    view.Apply("vexlo/car1/event", R"({"event": "controller lost"})");  // changes no row
    // An empty payload is how MQTT signals that a retained message was deleted. Four of the five
    // leaves go, and the sample under "last" alone keeps the vehicle in the view.
    for (const char* leaf : {"status", "controller", "identification", "settings"}) {
        view.Apply(std::string("vexlo/car1/") + leaf, "");
    }
    ASSERT_EQ(view.Vehicles().count("car1"), 1u);  // the last sample is still known
    // A deleted status means that nothing is known, which is different from a publisher that said
    // it is offline.
    EXPECT_EQ(view.Vehicles().at("car1").publisher, Presence::Unknown);
    // Here the status was the only thing known, so deleting it removes the vehicle altogether.
    FleetView other("vexlo");
    other.Apply("vexlo/car2/status", "online");
    other.Apply("vexlo/car2/status", "");
    EXPECT_TRUE(other.Vehicles().empty());
    // A topic under another root, or with one level too many, creates no vehicle, not even one
    // with a problem.
    other.Apply("elsewhere/car3/status", "online");
    other.Apply("vexlo/car3/deeper/status", "online");
    EXPECT_TRUE(other.Vehicles().empty());
}

TEST(FleetViewTest, TheNewerOfLiveAndRetainedSamplesStays) {
    const auto sample = [](const char* time, double vin) {
        return std::string(R"({"time": ")") + time + R"(", "vin": )" + std::to_string(vin) +
               R"(, "ign": 1, "rail_5v": 5, "rail_3v3": 3.3})";
    };
    FleetView view("vexlo");
    view.Apply("vexlo/car1/last", sample("2024-05-01T12:00:00.000+02:00", 12.0));
    // This live sample is from 10:00:01 UTC. The retained one after it is from 09:59:59.5 UTC, 1.5
    // seconds older, so 13.0 must stay although 11.0 was applied later.
    view.Apply("vexlo/car1/readings", sample("2024-05-01T12:00:01.000+02:00", 13.0));
    // A retained sample from before, in another offset: older, so it changes nothing.
    view.Apply("vexlo/car1/last", sample("2024-05-01T09:59:59.500Z", 11.0));
    EXPECT_DOUBLE_EQ(view.Vehicles().at("car1").sample->vin, 13.0);
    // One second newer than the live sample: 10:00:02 UTC against 10:00:01 UTC. Compared as text,
    // "10:00:02Z" would sort before "12:00:01.000+02:00" and lose, so this step shows that the
    // offsets are taken into account.
    view.Apply("vexlo/car1/last", sample("2024-05-01T10:00:02Z", 14.0));
    EXPECT_DOUBLE_EQ(view.Vehicles().at("car1").sample->vin, 14.0);
}

// The offset is subtracted to reach UTC: 01:00:00.250 at +01:00 is 250 ms after the epoch, and
// 23:59:59 at -00:30 on 29 February becomes 00:29:59 on 1 March. A time without an offset, a month
// 13, a point without digits and trailing text are refused.
TEST(FleetViewTest, IsoTimesAreReadWithTheirOffsets) {
    const struct {
        const char* text;
        std::optional<int64_t> epochMs;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T01:00:00.250+01:00", 250},
        {"2024-05-01T12:00:00.000+02:00", 1714557600000},
        {"2024-02-29T23:59:59-00:30", 1709252999000},
        {"2024-05-01T12:00:00", std::nullopt},
        {"2024-13-01T12:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00.Z", std::nullopt},
        {"2024-05-01T12:00:00Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing optionals keeps the epoch itself, which is 0, apart from a text that could not
        // be read.
        EXPECT_EQ(ParseIsoTime(c.text), c.epochMs);
    }
}

TEST(FleetReportTest, TheMajorityIsTheReferenceAndATieIsSaidAsSuch) {
    FleetView view("vexlo");
    AddGoodVehicle(view, "a", "3000");
    AddGoodVehicle(view, "b", "3000");
    AddGoodVehicle(view, "c", "3100");
    // Without a profile the fleet is its own reference: 3000 is held by two vehicles and 3100 by
    // one, so only "c" differs. The maximum VIN is the same in all three and adds no difference.
    const FleetReport report = BuildFleetReport(view, nullptr);
    ASSERT_EQ(report.needVisit, 1u);
    EXPECT_EQ(report.rows.front().vehicle->name, "c");
    ASSERT_EQ(report.rows.front().differences.size(), 1u);
    EXPECT_EQ(report.rows.front().differences[0].name, "THUMP Timeout");
    EXPECT_EQ(report.rows.front().differences[0].value, "3100");
    EXPECT_EQ(report.rows.front().differences[0].reference, "3000");
    // The rest by name.
    EXPECT_EQ(report.rows[1].vehicle->name, "a");
    EXPECT_EQ(report.rows[2].vehicle->name, "b");

    // Now two vehicles hold 3000 and two hold 3100. Neither value wins, so each of the four rows
    // gets the difference and its reference names both values.
    AddGoodVehicle(view, "d", "3100");
    const FleetReport tied = BuildFleetReport(view, nullptr);
    EXPECT_EQ(tied.needVisit, 4u);
    for (const FleetRow& row : tied.rows) {
        ASSERT_EQ(row.differences.size(), 1u) << row.vehicle->name;
        EXPECT_EQ(row.differences[0].reference, "tie: 3000 | 3100");
    }
    // With every row in need of a visit, the name alone decides the order.
    EXPECT_EQ(tied.rows.front().vehicle->name, "a");
}

TEST(FleetReportTest, AProfileIsTheReferenceAndItsLimitsBoundTheSamples) {
    std::istringstream file("# a dump\nTHUMP Timeout = 3100\nMax. allowed VIN voltage = 13.5\n");
    // The comment line at the top of the dump must be skipped without counting as a problem.
    const ParsedSettings parsed = ParseSettingsFile(file);
    ASSERT_TRUE(parsed.problems.empty());
    const FleetProfile profile = ProfileFromSettings(parsed);
    // Values compare as the window shows them: 13.5 V is held as 13.47 V (its step).
    EXPECT_EQ(profile.values.at("Max. allowed VIN voltage"), "13.47");

    FleetView view("vexlo");
    AddGoodVehicle(view, "a", "3100");
    // Replaces the settings from the helper, whose maximum VIN of 29.86 would differ from the
    // profile. Now both values match, and only the sample can give "a" a reason for a visit.
    view.Apply("vexlo/a/settings", Settings("3100", "13.47"));
    AddGoodVehicle(view, "b", "3000");
    const FleetReport report = BuildFleetReport(view, &profile);
    const FleetRow* a = RowNamed(report, "a");
    const FleetRow* b = RowNamed(report, "b");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->differences.empty());
    ASSERT_EQ(a->limitNotes.size(), 1u);  // VIN 13.81 V above the profile's 13.47 V
    EXPECT_EQ(a->limitNotes[0], "vin 13.81 V above 13.47 V");
    EXPECT_EQ(a->visit, std::vector<std::string>{"limits"});
    // Vehicle "b" differs in the timeout, 3000 against 3100, and in the maximum VIN, 29.86 against
    // 13.47. Its sample is judged by the profile's 13.47 V and not by its own 29.86 V, hence
    // "limits" as well, listed after "settings".
    EXPECT_EQ(b->differences.size(), 2u);
    EXPECT_EQ(b->visit, (std::vector<std::string>{"settings", "limits"}));
}

// Each limit at its value and one step past it: a reading exactly at a limit is within it.
TEST(FleetReportTest, AReadingAtALimitIsWithinItAndOnePastItIsNot) {
    // The only vehicle has these settings and no profile is given, so they are the limits that
    // apply, and no other vehicle can add a difference to the reasons for a visit.
    const std::string limits =
        R"([{"name": "Min. VIN voltage while all rails ON", "value": "7.02", "unit": "V"},)"
        R"( {"name": "Max. allowed VIN voltage", "value": "29.86", "unit": "V"},)"
        R"( {"name": "Min. limit for 5V", "value": "4.50", "unit": "V"},)"
        R"( {"name": "Max. limit for 5V", "value": "5.50", "unit": "V"},)"
        R"( {"name": "Min. limit for 3.3V", "value": "3.00", "unit": "V"},)"
        R"( {"name": "Max. limit for 3.3V", "value": "3.60", "unit": "V"}])";
    const struct {
        const char* name;
        const char* vin;
        const char* rail5v;
        const char* rail3v3;
        const char* note;  // the one limit note, or null for none
    } cases[] = {
        {"every reading inside", "13.81", "5.00", "3.30", nullptr},
        {"VIN at its minimum", "7.02", "5.00", "3.30", nullptr},
        {"VIN under its minimum", "7.01", "5.00", "3.30", "vin 7.01 V below 7.02 V"},
        {"VIN at its maximum", "29.86", "5.00", "3.30", nullptr},
        {"VIN over its maximum", "29.87", "5.00", "3.30", "vin 29.87 V above 29.86 V"},
        {"5V at its minimum", "13.81", "4.50", "3.30", nullptr},
        {"5V under its minimum", "13.81", "4.49", "3.30", "rail_5v 4.49 V below 4.50 V"},
        {"5V at its maximum", "13.81", "5.50", "3.30", nullptr},
        {"5V over its maximum", "13.81", "5.51", "3.30", "rail_5v 5.51 V above 5.50 V"},
        {"3.3V at its minimum", "13.81", "5.00", "3.00", nullptr},
        {"3.3V under its minimum", "13.81", "5.00", "2.99", "rail_3v3 2.99 V below 3.00 V"},
        {"3.3V at its maximum", "13.81", "5.00", "3.60", nullptr},
        {"3.3V over its maximum", "13.81", "5.00", "3.61", "rail_3v3 3.61 V above 3.60 V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FleetView view("vexlo");
        AddGoodVehicle(view, "car");
        view.Apply("vexlo/car/settings", limits);
        // The helper has already applied a sample with this very time, so the case depends on a
        // sample of equal time replacing the earlier one; otherwise 13.81 V would be judged each
        // time. The readings are pasted as text, so 7.02 is the same number here as in the limit.
        view.Apply("vexlo/car/last",
                   std::string(R"({"time": "2024-05-01T12:00:00.000+02:00", "vin": )") + c.vin +
                       R"(, "ign": 13.69, "rail_5v": )" + c.rail5v + R"(, "rail_3v3": )" +
                       c.rail3v3 + "}");
        const FleetReport report = BuildFleetReport(view, nullptr);
        ASSERT_EQ(report.rows.size(), 1u);
        const FleetRow& row = report.rows[0];
        if (c.note == nullptr) {
            // The note is read only when the check fails, and then the list is not empty, so the
            // index is valid.
            EXPECT_TRUE(row.limitNotes.empty()) << row.limitNotes[0];
            EXPECT_FALSE(row.NeedsVisit());
        } else {
            EXPECT_EQ(row.limitNotes, std::vector<std::string>{c.note});
            EXPECT_EQ(row.visit, std::vector<std::string>{"limits"});
        }
    }
}

// The topic is the root, the index level, the bucket as three hexadecimal digits and the name; the
// last slash of the prefix divides root from name, so a root may have several levels. The CJK name
// brings bytes above 0x7f, whose value as a plain char depends on the platform, and they must give
// the same bucket everywhere.
TEST(FleetIndexTest, EveryVersionPutsANameInTheSameBucket) {
    // Publishers and readers of every version must agree: these are fixed for ever.
    const struct {
        const char* name;
        std::string prefix;
        std::optional<std::string> topic;
    } cases[] = {
        {"a vehicle under the default root", "vexlo/car1", "vexlo/-vexlo-index-/370/car1"},
        {"a root of two levels", "fleet/north/bus100000",
         "fleet/north/-vexlo-index-/2b8/bus100000"},
        {"a name in CJK", "vexlo/h-\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97",
         "vexlo/-vexlo-index-/272/h-\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97"},
        {"a prefix of one level has no root", "car1", std::nullopt},
        {"an empty root", "/car1", std::nullopt},
        {"an empty name", "vexlo/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FleetIndexTopic(c.prefix), c.topic);
    }
    // The first and last filters pin the range and the zero padding: bucket 1023 is 3ff. The plus
    // sign matches one level, the vehicle's name.
    EXPECT_EQ(FleetIndexFilter("vexlo", 0), "vexlo/-vexlo-index-/000/+");
    EXPECT_EQ(FleetIndexFilter("vexlo", kFleetIndexBuckets - 1), "vexlo/-vexlo-index-/3ff/+");
}

TEST(FleetIndexTest, AHundredThousandNamesLeaveEveryBucketFarUnderAThousand) {
    std::vector<int> counts(kFleetIndexBuckets, 0);
    for (int i = 0; i < 100000; ++i) {
        // The bucket is used as an index, so it must lie below kFleetIndexBuckets.
        ++counts[FleetIndexBucket("bus" + std::to_string(100000 + i))];
    }
    // 100000 names over 1024 buckets make about 98 each. The bounds of 50 and 150 allow some
    // scatter but catch a hash that clusters consecutive names; the names are fixed, so the
    // outcome does not vary from run to run.
    EXPECT_LT(*std::max_element(counts.begin(), counts.end()), 150);
    EXPECT_GT(*std::min_element(counts.begin(), counts.end()), 50);
}

// Each verdict sets only the fields its case is about and leaves the others at their defaults. The
// named vehicles are the indexed and the discovered together, 1000 + 2 = 1002, and a skipped
// search alone still counts as whole.
TEST(FleetCompletenessTest, SaysWhatIsMissingAndIsWholeOnlyWhenNothingIs) {
    const struct {
        const char* name;
        FleetCompleteness verdict;
        bool whole;
        const char* text;  // a part of Text()
    } cases[] = {
        {"every end mark came", {}, true, ""},
        {"an older publisher's search was not safe", {.discoverySkipped = true}, true, ""},
        {"vehicles named but not read",
         {.indexed = 1000, .discovered = 2, .unread = 50},
         false,
         "50 vehicles of 1002 named were not read"},
        {"one vehicle", {.indexed = 1, .unread = 1}, false, "1 vehicle of 1 named"},
        {"index buckets",
         {.bucketsUnanswered = 3},
         false,
         "did not finish 3 of 1024 buckets of the fleet's index"},
        {"the search for older publishers",
         {.discoveryUnanswered = true},
         false,
         "search for vehicles whose publisher writes no index entry"},
        {"a lost connection", {.connectionLost = true}, false, "connection to the broker was lost"},
        {"interrupted", {.interrupted = true}, false, "interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.verdict.Whole(), c.whole);
        const std::string text = c.verdict.Text();
        // The text must be empty exactly when the verdict is whole. This check carries the whole
        // cases, because the search below finds an empty string in any text.
        EXPECT_EQ(text.empty(), c.whole) << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
}

// The names are chosen so that sorting by name alone would fail: "a" would come first but needs
// nothing and must be last. Among the three that need a visit the name decides, not the kind of
// trouble.
TEST(FleetReportTest, OfflineAndLostControllersComeFirst) {
    FleetView view("vexlo");
    AddGoodVehicle(view, "a");
    AddGoodVehicle(view, "z-offline");
    view.Apply("vexlo/z-offline/status", "offline");
    AddGoodVehicle(view, "m-lost");
    view.Apply("vexlo/m-lost/controller", "offline");
    // No controller, identification or settings on the broker: its state is not known.
    view.Apply("vexlo/n-new/status", "online");
    const FleetReport report = BuildFleetReport(view, nullptr);
    ASSERT_EQ(report.rows.size(), 4u);
    EXPECT_EQ(report.rows[0].vehicle->name, "m-lost");
    EXPECT_EQ(report.rows[0].visit, std::vector<std::string>{"controller lost"});
    EXPECT_EQ(report.rows[1].vehicle->name, "n-new");
    // A vehicle with only a status gets this single reason; its absent settings and sample do not
    // add "settings" or "limits".
    EXPECT_EQ(report.rows[1].visit, std::vector<std::string>{"no state"});
    EXPECT_EQ(report.rows[2].vehicle->name, "z-offline");
    EXPECT_EQ(report.rows[2].visit, std::vector<std::string>{"offline"});
    EXPECT_EQ(report.rows[3].vehicle->name, "a");
    EXPECT_EQ(report.needVisit, 3u);
}

}  // namespace
}  // namespace vexlo
