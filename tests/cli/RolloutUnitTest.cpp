// The rollout's logic without a broker: the waves' text and sizes, the wave engine driven by
// scripts of events (a table), the plan's reasons for each vehicle, and the model of what the
// vehicles retain under hostile payloads.
#include <gtest/gtest.h>

#include <sstream>

#include "FleetReport.h"
#include "FleetView.h"
#include "RolloutEngine.h"
#include "RolloutPlan.h"
#include "RolloutView.h"
#include "SettingsFile.h"

namespace vexlo {
namespace {

using Clock = std::chrono::steady_clock;

// A fingerprint in the shape RolloutView takes: "SHA256:" and 64 lower-case hex digits. The two
// keys differ in their digits alone, so a vehicle with the other one is left out for the key and
// not for its form.
const std::string kKey = "SHA256:" + std::string(64, 'a');
const std::string kOtherKey = "SHA256:" + std::string(64, 'b');

// A step is a running total, not a wave's own size. "1,10%,100%" on 50 targets reaches 1, 5 and 50
// vehicles, so the waves hold 1, 4 and 45.
TEST(RolloutWaves, TextAndSizes) {
    struct Case {
        const char* name;
        const char* text;
        std::size_t targets;
        std::vector<std::size_t> sizes;  // empty with error
        bool error;
    };
    // Shares round up: 10% of 5 is 0.5 and becomes 1. After a first step of 1 that same share adds
    // nothing, and its wave disappears instead of staying with size 0. Totals must rise as
    // written, so "10,5" is refused whatever the number of targets.
    const Case cases[] = {
        {"the default", "1,10%,100%", 50, {1, 4, 45}, false},
        {"a share rounds up", "10%,100%", 5, {1, 4}, false},
        {"a wave that adds nothing is dropped", "1,10%,100%", 5, {1, 4}, false},
        {"counts past the targets stop at them", "2,100", 3, {2, 1}, false},
        {"past the last wave is in none", "1,2", 10, {1, 1}, false},
        {"no targets, no wave", "1,100%", 0, {}, false},
        {"100% alone", "100%", 7, {7}, false},
        {"bound: 100% is the most", "101%", 1, {}, true},
        {"bound: 1000000 vehicles at most", "1000000", 2, {2}, false},
        {"bound: one past", "1000001", 2, {}, true},
        {"zero", "0", 2, {}, true},
        {"a share of zero", "0%", 2, {}, true},
        {"empty entry", "1,,100%", 2, {}, true},
        {"empty text", "", 2, {}, true},
        {"not rising", "10,5", 20, {}, true},
        {"not rising shares", "50%,50%", 20, {}, true},
        {"after 100%", "100%,5", 20, {}, true},
        {"not a number", "one", 2, {}, true},
        {"negative", "-1", 2, {}, true},
        {"fraction", "1.5", 2, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WavePlan plan = ParseWaves(c.text);
        // Text is refused by a non-empty error, and the message is printed when the expectation
        // fails. Sizes are compared for accepted text alone, as refused text has no steps worth
        // measuring.
        EXPECT_EQ(!plan.error.empty(), c.error) << plan.error;
        if (!c.error) {
            EXPECT_EQ(WaveSizes(plan.steps, c.targets), c.sizes);
        }
    }
    // 100 waves at most, and 101 is refused.
    std::string hundred, more;
    // Builds "1,2,...,100" in one string and ",101" in the other. The totals rise throughout, so
    // nothing but the number of waves can have the joined text refused.
    for (int i = 1; i <= 101; ++i) {
        (i <= 100 ? hundred : more) += (i == 1 ? "" : ",") + std::to_string(i);
    }
    EXPECT_TRUE(ParseWaves(hundred).error.empty());
    EXPECT_FALSE(ParseWaves(hundred + more).error.empty());
}

// One step of a script the engine is driven by.
struct Event {
    // Report reads the vehicle, the verdict and the sequence; Taken reads the vehicle; the other
    // kinds use none of the fields below.
    enum Kind { Wave, Report, Taken, Timeout, Stop } kind;
    std::size_t vehicle = 0;
    VehicleVerdict verdict = VehicleVerdict::Applied;
    int64_t sequence = 0;  // 0: the vehicle's own
};

Event SendWave() {
    return {Event::Wave};
}
Event Says(std::size_t v, VehicleVerdict verdict) {
    return {Event::Report, v, verdict};
}
// The targets in the scripts are numbered from 1000, so sequence 1 belongs to no order of this
// rollout and the engine has to ignore the refusal.
Event SaysOld(std::size_t v) {
    return {Event::Report, v, VehicleVerdict::Refused, 1};
}
Event Took(std::size_t v) {
    return {Event::Taken, v};
}
Event TimeOut() {
    return {Event::Timeout};
}
Event Interrupt() {
    return {Event::Stop};
}

using S = RolloutState;
using V = VehicleVerdict;
using P = RolloutEngine::Phase;

TEST(RolloutEngine, Scripts) {
    struct Case {
        const char* name;
        std::size_t targets;
        const char* waves;
        // How many failures are put up with, not the number that stops the rollout: with 1 the
        // engine goes on after the first and stops at the second, with 0 it stops at the first.
        long maxFailures;
        std::vector<Event> events;
        std::vector<RolloutState> states;
        P phase;
        std::vector<std::size_t> withdrawn;  // in the order asked
        long failures;
    };
    // Withdrawing depends on whether the vehicle took its order. In the time-out script both
    // vehicles of the wave end as TimedOut and count as failures, giving 2, but vehicle 0 had
    // taken its order, so the list holds vehicle 1 alone. Vehicles of a wave not yet sent stay
    // Queued and are not withdrawn, as they have no order on the broker.
    const Case cases[] = {
        {"all applied, wave by wave",
         3,
         "1,100%",
         0,
         {SendWave(), Says(0, V::Applied), SendWave(), Says(1, V::Unchanged), Says(2, V::Applied)},
         {S::Succeeded, S::Succeeded, S::Succeeded},
         P::Done,
         {},
         0},
        {"the next wave waits for the last word of this one",
         3,
         "1,100%",
         0,
         {SendWave(), Says(0, V::InProgress), SendWave()},
         {S::InProgress, S::Queued, S::Queued},
         P::Waiting,
         {},
         0},
        {"a refusal stops: later waves never sent, the untaken withdrawn",
         4,
         "2,100%",
         0,
         {SendWave(), Says(0, V::Refused), SendWave()},
         {S::Rejected, S::Withdrawn, S::Queued, S::Queued},
         P::Stopped,
         {1},
         1},
        {"an order taken is not withdrawn: it finishes on its vehicle",
         4,
         "3,100%",
         0,
         {SendWave(), Took(1), Says(2, V::InProgress), Says(0, V::Reverted)},
         {S::Failed, S::InProgress, S::InProgress, S::Queued},
         P::Stopped,
         {},
         1},
        {"a revert that failed is a failure",
         2,
         "100%",
         0,
         {SendWave(), Took(1), Says(0, V::RevertFailed), Says(1, V::Applied)},
         {S::Failed, S::Succeeded},
         P::Stopped,
         {},
         1},
        {"--max-failures 1 goes on past one",
         3,
         "1,100%",
         1,
         {SendWave(), Says(0, V::Refused), SendWave(), Says(1, V::Applied), Says(2, V::Applied)},
         {S::Rejected, S::Succeeded, S::Succeeded},
         P::Done,
         {},
         1},
        {"--max-failures 1 stops at the second",
         3,
         "1,100%",
         1,
         {SendWave(), Says(0, V::Refused), SendWave(), Says(1, V::Reverted)},
         {S::Rejected, S::Failed, S::Withdrawn},
         P::Stopped,
         {2},
         2},
        {"a time-out counts: the untaken timed out and withdrawn",
         3,
         "2,100%",
         0,
         {SendWave(), Took(0), TimeOut()},
         {S::TimedOut, S::TimedOut, S::Queued},
         P::Stopped,
         {1},
         2},
        {"a time-out within --max-failures goes on",
         2,
         "1,100%",
         1,
         {SendWave(), TimeOut(), SendWave(), Says(1, V::Applied)},
         {S::TimedOut, S::Succeeded},
         P::Done,
         {0},
         1},
        {"a late word changes the row, not the count",
         2,
         "1,100%",
         1,
         {SendWave(), TimeOut(), Says(0, V::Applied), SendWave(), Says(1, V::Applied)},
         {S::Succeeded, S::Succeeded},
         P::Done,
         {0},
         1},
        {"Ctrl-C stops as a failure does",
         3,
         "2,100%",
         5,
         {SendWave(), Says(0, V::Applied), Interrupt(), SendWave()},
         {S::Succeeded, S::Withdrawn, S::Queued},
         P::Stopped,
         {1},
         0},
        {"a result of another order is no word on this one",
         1,
         "100%",
         0,
         {SendWave(), SaysOld(0)},
         {S::Sent},
         P::Waiting,
         {},
         0},
        {"a stop before the first wave sends nothing",
         2,
         "1,100%",
         0,
         {Interrupt(), SendWave()},
         {S::Queued, S::Queued},
         P::Stopped,
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RolloutTarget> targets;
        for (std::size_t i = 0; i < c.targets; ++i) {
            // Sequences are 1000, 1001 and so on, so each vehicle has its own and none equals the
            // 1 that SaysOld sends.
            targets.push_back({"car" + std::to_string(i), 1000 + static_cast<int64_t>(i)});
        }
        const WavePlan plan = ParseWaves(c.waves);
        ASSERT_TRUE(plan.error.empty());
        // The second option is the wave's time limit, 10 seconds, which the Timeout event below
        // counts from start.
        RolloutEngine engine("r1", targets, plan.steps, {c.maxFailures, std::chrono::seconds(10)});
        // The engine is handed its times by the caller, so a script passes 10 seconds by adding to
        // this value and the test does not sleep.
        const Clock::time_point start = Clock::now();
        std::vector<std::size_t> withdrawn;
        // Gathers the indexes to withdraw from time-outs, stops and wave checks in the order they
        // are asked for. It is a list and not a set, so a vehicle asked for twice would show up
        // twice and fail the comparison.
        const auto take = [&](const std::vector<std::size_t>& indexes) {
            withdrawn.insert(withdrawn.end(), indexes.begin(), indexes.end());
        };
        for (const Event& event : c.events) {
            switch (event.kind) {
            case Event::Wave:
                // Scripts also call this when no wave may start, while one is still waiting or
                // after a stop. The call must then change nothing, which the vehicles left Queued
                // show.
                engine.StartNextWave(start);
                break;
            case Event::Report: {
                RolloutResult result;
                result.rollout = "r1";
                // The result must carry both this rollout's id and the vehicle's own sequence to
                // count. A script's 0 stands for that own sequence, such as 1001 for vehicle 1.
                result.sequence = event.sequence != 0 ? event.sequence
                                                      : engine.Vehicles()[event.vehicle].sequence;
                result.verdict = event.verdict;
                engine.OnReport(event.vehicle, result);
                break;
            }
            case Event::Taken:
                engine.OnTaken(event.vehicle, engine.Vehicles()[event.vehicle].sequence);
                break;
            case Event::Timeout:
                take(engine.OnWaveTimeout(start + std::chrono::seconds(9)));  // not yet
                // The limit itself counts as passed: the wave must have timed out once exactly 10
                // seconds are over.
                take(engine.OnWaveTimeout(start + std::chrono::seconds(10)));
                break;
            case Event::Stop:
                take(engine.Stop("interrupted"));
                break;
            }
            // Runs after every event, as a report by itself only changes the vehicle. This call
            // weighs the failures and the finished vehicles, moves the phase on and names the
            // orders to withdraw: after the refusal in a wave of two it returns vehicle 1.
            take(engine.CheckWave());
        }
        std::vector<RolloutState> states;
        for (const RolloutVehicle& vehicle : engine.Vehicles()) {
            states.push_back(vehicle.state);
        }
        // Compared as text so that a failure prints the states' names and not bare enum values.
        std::vector<std::string> shown, wanted;
        for (RolloutState s : states) shown.push_back(StateText(s));
        for (RolloutState s : c.states) wanted.push_back(StateText(s));
        EXPECT_EQ(shown, wanted);
        EXPECT_EQ(engine.CurrentPhase(), c.phase);
        EXPECT_EQ(withdrawn, c.withdrawn);
        EXPECT_EQ(engine.Failures(), c.failures);
    }
}

TEST(RolloutEngine, OrdersOnBrokerUntilWithdrawnAndPastTheLastWaveLeftOut) {
    const WavePlan plan = ParseWaves("1,2");
    // The waves reach 2 of the 3 targets, so "c" is left out by the engine itself, with a reason
    // that names the option.
    RolloutEngine engine("r1", {{"a", 1}, {"b", 2}, {"c", 3}}, plan.steps, {});
    // Added after the targets, so it takes index 3 and the indexes of "a", "b" and "c" do not
    // shift.
    engine.LeaveOut("d", "offline");
    ASSERT_EQ(engine.Vehicles().size(), 4u);
    EXPECT_EQ(engine.Vehicles()[2].state, S::LeftOut);
    EXPECT_EQ(engine.Vehicles()[2].reason, "past the last wave (--waves)");
    EXPECT_EQ(engine.Vehicles()[3].reason, "offline");
    // Counts the vehicles that are in a wave: neither "c", past the last one, nor "d" is among
    // them.
    EXPECT_EQ(engine.Targets(), 2u);
    engine.StartNextWave(Clock::now());
    // The first wave holds "a" alone. "b" is in the second wave, which has not been sent, so it
    // has no order on the broker yet.
    EXPECT_EQ(engine.OrdersOnBroker(), std::vector<std::size_t>{0});
    // Marking the order withdrawn is what takes it off the list; no result from the vehicle is
    // needed.
    engine.MarkWithdrawn(0);
    EXPECT_TRUE(engine.OrdersOnBroker().empty());
}

// ---- the vehicles' rollout topics ----

TEST(RolloutView, HostilePayloads) {
    const std::string accepts = R"({"keys": [")" + kKey + R"("], "sequence": 5, "time": "x"})";
    const std::string result =
        R"({"rollout": "r1", "sequence": 7, "state": "applied", "code": "", "reason": "",)"
        R"( "settings": [{"name": "THUMP Timeout", "before": "2000", "asked": "3000",)"
        R"( "stored": "3000", "outcome": "written"}], "time": "t"})";
    struct Case {
        const char* name;
        const char* leaf;
        std::string payload;
        // True when the payload must be held with no problem noted, false when it must be noted as
        // a problem and not held.
        bool readable;
    };
    // Bounds come in pairs, the last value taken and the first refused: 9223372036854775807 is the
    // largest int64_t, and one more has to be refused instead of wrapping to a negative number.
    // The control character is written as a JSON escape, so the payload parses and it is the
    // decoded text that has to be refused. An order's sequence starts at 1, so 0 is unreadable
    // there.
    const Case cases[] = {
        {"accepts", "accepts", accepts, true},
        {"accepts: not JSON", "accepts", "{", false},
        {"accepts: an array", "accepts", "[]", false},
        {"accepts: a key not a fingerprint", "accepts",
         R"({"keys": ["SHA256:xyz"], "sequence": 1})", false},
        {"accepts: upper-case hex", "accepts",
         R"({"keys": ["SHA256:)" + std::string(64, 'A') + R"("], "sequence": 1})", false},
        {"accepts: a negative sequence", "accepts", R"({"keys": [], "sequence": -1})", false},
        {"accepts: a sequence past 2^63-1", "accepts",
         R"({"keys": [], "sequence": 9223372036854775808})", false},
        {"accepts: the largest sequence", "accepts",
         R"({"keys": [], "sequence": 9223372036854775807})", true},
        {"accepts: a fraction", "accepts", R"({"keys": [], "sequence": 1.5})", false},
        {"result", "result", result, true},
        {"result: an unknown state", "result",
         R"({"rollout": "r1", "sequence": 7, "state": "done"})", false},
        {"result: a bad rollout id", "result",
         R"({"rollout": "r 1", "sequence": 7, "state": "applied"})", false},
        {"result: a rollout id at its bound", "result",
         R"({"rollout": ")" + std::string(RolloutView::kMaxRolloutIdBytes, 'r') +
             R"(", "sequence": 7, "state": "applied"})",
         true},
        {"result: a rollout id one past", "result",
         R"({"rollout": ")" + std::string(RolloutView::kMaxRolloutIdBytes + 1, 'r') +
             R"(", "sequence": 7, "state": "applied"})",
         false},
        {"result: a control character in the reason", "result",
         R"({"rollout": "r1", "sequence": 7, "state": "refused", "reason": "a\u001bb"})", false},
        {"result: a refusal says null for what was not stored", "result",
         R"({"rollout": "r1", "sequence": 7, "state": "refused", "code": "safety", "settings":)"
         R"( [{"name": "A", "before": "1", "asked": "2", "stored": null, "outcome": "refused"}]})",
         true},
        {"result: a setting row not an object", "result",
         R"({"rollout": "r1", "sequence": 7, "state": "applied", "settings": [1]})", false},
        {"result: a reason at its bound", "result",
         R"({"rollout": "r1", "sequence": 7, "state": "refused", "reason": ")" +
             std::string(RolloutView::kMaxReasonBytes, 'x') + "\"}",
         true},
        {"result: a reason one past", "result",
         R"({"rollout": "r1", "sequence": 7, "state": "refused", "reason": ")" +
             std::string(RolloutView::kMaxReasonBytes + 1, 'x') + "\"}",
         false},
        {"order", "order", "vexlo-order 1\nrollout: r1\nsequence: 9\nkey: k\n\nA = 1\n", true},
        {"order: another first line", "order", "order 1\nrollout: r1\nsequence: 9\n", false},
        {"order: no sequence", "order", "vexlo-order 1\nrollout: r1\n", false},
        {"order: sequence 0", "order", "vexlo-order 1\nrollout: r1\nsequence: 0\n", false},
        {"a payload past the bound", "result", std::string(RolloutView::kMaxPayloadBytes + 1, ' '),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each case, so that no problem or value is left over from the one before.
        RolloutView view("vexlo");
        view.Apply(std::string("vexlo/car1/rollout/") + c.leaf, c.payload);
        const RolloutVehicleState* state = view.Find("car1");
        // An unreadable payload still leaves an entry for the vehicle, which is where its problem
        // is kept. The assertion ends the test here because the pointer is read right after it.
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->problems.empty(), c.readable);
        // Looks at the one value the case's topic fills: accepts, result or, for the remaining
        // leaf, order.
        const bool have = std::string(c.leaf) == "accepts"  ? state->accepts.has_value()
                          : std::string(c.leaf) == "result" ? state->result.has_value()
                                                            : state->order.has_value();
        EXPECT_EQ(have, c.readable);
        // An empty payload clears it, and the vehicle with it.
        view.Apply(std::string("vexlo/car1/rollout/") + c.leaf, "");
        // Looked up again and not read through state, since the entry that pointed to has been
        // removed.
        EXPECT_EQ(view.Find("car1"), nullptr);
    }
}

TEST(RolloutView, OtherTopicsChangeNothing) {
    RolloutView view("vexlo");
    // Readable as accepted keys, so if the view keeps nothing, the topic is the reason. The topics
    // are one level short, one level too long, under another root, without a vehicle, and outside
    // the rollout branch.
    const std::string accepts = R"({"keys": [], "sequence": 1})";
    for (const char* topic :
         {"vexlo/car1/rollout", "vexlo/car1/rollout/accepts/x", "other/car1/rollout/accepts",
          "vexlo/rollout/accepts", "vexlo/car1/status"}) {
        view.Apply(topic, accepts);
    }
    EXPECT_TRUE(view.Vehicles().empty());
}

// ---- the plan ----

struct PlanFixture {
    // Both models are given the same root, and Vehicle feeds them topics under it. A different
    // root in either would have its messages ignored.
    FleetView fleet{"vexlo"};
    RolloutView rollouts{"vexlo"};
    FleetProfile profile;

    PlanFixture() { profile.values = {{"THUMP Timeout", "3000"}}; }

    // The defaults make a vehicle that would be sent the profile: online, holding 2000 where 3000
    // is asked, accepting kKey and with readings. A test changes one argument to get one reason.
    void Vehicle(const std::string& name, const std::string& thump = "2000",
                 const std::string& key = kKey, bool online = true, bool accepts = true,
                 bool readings = true) {
        const std::string prefix = "vexlo/" + name + "/";
        fleet.Apply(prefix + "status", online ? "online" : "offline");
        fleet.Apply(prefix + "controller", "online");
        fleet.Apply(prefix + "settings",
                    R"([{"name": "THUMP Timeout", "value": ")" + thump + R"(", "unit": "ms"}])");
        // Without this message the vehicle has no readings at all, which is not the same as
        // readings that break a rule.
        if (readings) {
            fleet.Apply(prefix + "last", R"({"time": "2026-12-18T08:00:00Z", "vin": 13.8,)"
                                         R"( "ign": 13.7, "rail_5v": 5.0, "rail_3v3": 3.3})");
        }
        if (accepts) {
            rollouts.Apply(prefix + "rollout/accepts",
                           R"({"keys": [")" + key + R"("], "sequence": 10})");
        }
    }

    std::map<std::string, std::string> Reasons(SafetyJudge judge = {},
                                               std::vector<std::string> only = {}) {
        // Holds pointers to the fixture's own models and profile, so the plan always sees their
        // present contents, including what a test applied after Vehicle. The list of names and the
        // judge are moved in.
        RolloutPlanInput input{&fleet, &rollouts,       &profile,        "r1",
                               kKey,   std::move(only), std::move(judge)};
        std::map<std::string, std::string> reasons;
        for (const PlannedVehicle& vehicle : PlanRollout(input)) {
            // Puts both outcomes into one text, so a single map comparison covers them: a target
            // shows as "send" with its changes, a vehicle left out shows its reason.
            reasons[vehicle.name] =
                vehicle.target ? "send " + ChangesText(vehicle.changes) : vehicle.reason;
        }
        return reasons;
    }
};

TEST(RolloutPlan, EachVehicleSentOrLeftOutWithItsReason) {
    PlanFixture f;
    f.Vehicle("ready");
    f.Vehicle("holds", "3000");
    f.Vehicle("offline", "2000", kKey, false);
    f.Vehicle("optless", "2000", kKey, true, false);
    f.Vehicle("otherkey", "2000", kOtherKey);
    f.Vehicle("noreadings", "2000", kKey, true, true, false);
    f.Vehicle("applied");
    // The id "r1" is the one Reasons plans for. That match makes this an order already carried
    // out, although the vehicle's published settings still say 2000.
    f.rollouts.Apply("vexlo/applied/rollout/result",
                     R"({"rollout": "r1", "sequence": 9, "state": "applied"})");
    f.Vehicle("unreadable");
    // Replaces the readable message Vehicle has just applied. The plan must then name the payload
    // as unreadable and not say that the vehicle does not accept profiles.
    f.rollouts.Apply("vexlo/unreadable/rollout/accepts", "junk");
    const std::map<std::string, std::string> expected = {
        {"ready", "send THUMP Timeout: 2000 -> 3000"},
        {"holds", "already holds the profile"},
        {"offline", "offline"},
        {"optless", "does not accept profiles"},
        {"otherkey", "does not accept this key"},
        {"noreadings", "send THUMP Timeout: 2000 -> 3000"},  // no rules to judge: sent
        {"applied", "already applied this rollout"},
        {"unreadable", "its rollout/accepts is unreadable: not a JSON object"},
    };
    // No judge is passed, so the vehicle without readings is sent the profile as well; the next
    // test gives it one and gets the opposite.
    EXPECT_EQ(f.Reasons(), expected);
}

TEST(RolloutPlan, TheRulesLeaveOutWhatTheVehicleWouldRefuse) {
    PlanFixture f;
    f.Vehicle("low");
    f.Vehicle("high");
    f.Vehicle("noreadings", "2000", kKey, true, true, false);
    // The judge sees the vehicle's readings and the settings that would result.
    const SafetyJudge judge = [](const FleetSample& readings,
                                 const std::map<std::string, std::string>& present,
                                 const std::map<std::string, std::string>& resulting) {
        // The first map is what the vehicle holds now, the second the same settings with the
        // profile laid over them: 2000 becomes 3000.
        EXPECT_EQ(present.at("THUMP Timeout"), "2000");
        EXPECT_EQ(resulting.at("THUMP Timeout"), "3000");
        // An empty list means no objection. The 13.8 that Vehicle publishes is above 13.0 and gets
        // one; the 12.0 applied below does not.
        return readings.vin > 13.0 ? std::vector<std::string>{"VIN above"}
                                   : std::vector<std::string>{};
    };
    // Replaces the readings "low" got from Vehicle, so it differs from "high" in its VIN and the
    // time of the reading. It has to come before Reasons, which plans from what the models hold at
    // that moment.
    f.fleet.Apply("vexlo/low/last", R"({"time": "2026-12-18T09:00:00Z", "vin": 12.0,)"
                                    R"( "ign": 13.7, "rail_5v": 5.0, "rail_3v3": 3.3})");
    const auto reasons = f.Reasons(judge);
    EXPECT_EQ(reasons.at("low"), "send THUMP Timeout: 2000 -> 3000");
    EXPECT_EQ(reasons.at("high"), "would refuse it at its last readings: VIN above");
    // With a judge but no readings the vehicle is left out, since the profile can't be judged
    // there.
    EXPECT_EQ(reasons.at("noreadings"), "no readings known to judge the profile at");
}

// The vehicle's own rules, on what the vehicles publish: a maximum VIN at or below the VIN
// measured now would switch the PC off there.
TEST(RolloutPlan, TheVehiclesOwnRulesJudgeThePublishedSettings) {
    // The fixture's VIN is 13.8, so a maximum of 20.00 leaves it inside the range and 12.00 puts
    // it outside.
    const struct {
        const char* name;
        const char* maxVin;
        bool sent;
    } cases[] = {
        {"above the VIN now", "20.00", true},
        {"below the VIN now", "12.00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanFixture f;
        f.profile.values = {{"Max. allowed VIN voltage", c.maxVin}};
        f.Vehicle("car");
        // Replaces the settings from Vehicle, which have no maximum VIN. The plan needs the
        // present value to show the change from 29.86.
        f.fleet.Apply("vexlo/car/settings",
                      R"([{"name": "Max. allowed VIN voltage", "value": "29.86", "unit": "V"}])");
        const std::string reason = f.Reasons(VehicleSafetyRules()).at("car");
        if (c.sent) {
            EXPECT_EQ(reason, std::string("send Max. allowed VIN voltage: 29.86 -> ") + c.maxVin);
        } else {
            // Checks the opening words and the rule's id and leaves the wording between them free
            // to change.
            EXPECT_NE(reason.find("would refuse it at its last readings: "), std::string::npos)
                << reason;
            EXPECT_NE(reason.find("(vin-max-now)"), std::string::npos) << reason;
        }
    }
}

TEST(RolloutPlan, OnlyTheNamedVehicles) {
    PlanFixture f;
    f.Vehicle("a");
    f.Vehicle("b");
    // A name the broker does not know still gets a row with its reason, while "a", known but not
    // named, gets no row at all. That makes two rows.
    const auto reasons = f.Reasons({}, {"b", "missing"});
    EXPECT_EQ(reasons.size(), 2u);
    EXPECT_EQ(reasons.at("missing"), "not on the broker");
    EXPECT_EQ(reasons.count("a"), 0u);
}

}  // namespace
}  // namespace vexlo
