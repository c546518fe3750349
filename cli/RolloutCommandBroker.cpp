// rollout plan, start and status: what the broker holds about the fleet, read through one
// subscription to ROOT/#, and (start only) the orders written through a second client.
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "BoundedText.h"
#include "BrokerOptions.h"
#include "Commands.h"
#include "FleetReader.h"
#include "FleetReport.h"
#include "MqttSubscriber.h"
#include "ParamLookup.h"
#include "ParamReading.h"
#include "ProfileFile.h"
#include "ProfileOrder.h"
#include "ProgressLine.h"
#include "RolloutCommand.h"
#include "RolloutEngine.h"
#include "RolloutPlan.h"
#include "RolloutSender.h"
#include "RolloutView.h"
#include "SettingsFile.h"
#include "TextRules.h"

namespace vexlo {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// How long the start may take: connection, login and the acknowledged subscription.
constexpr std::chrono::seconds kStartBound{15};
// How often the waits look at the clock and at what came.
constexpr std::chrono::milliseconds kPoll{50};
// How long the broker may take to acknowledge a wave's orders, or their withdrawal.
constexpr std::chrono::seconds kSendBound{30};
// The id a profile's rollout gets when none is named: its settings' digest, so that a second
// start with the same profile is the same rollout and goes on where the first ended.
constexpr std::size_t kProfileIdHexDigits = 16;
// The full id is this prefix and the first 16 hex digits of the digest, 24 characters in all.
// Changing either constant gives the same profile another id, so a second start would no longer
// count as the same rollout.
constexpr const char* kProfileIdPrefix = "profile-";

// Lower-case hex of the SHA-256 of the text.
std::string Sha256Hex(const std::string& text) {
    // The buffer fits the largest digest OpenSSL knows. EVP_Digest sets size to what it wrote, 32
    // bytes for SHA-256, so the loop yields 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // High half of the byte first: 0x3A becomes "3a".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

// Everything the broker holds under the root, fed by the subscriber's network thread.
struct BrokerViews {
    explicit BrokerViews(const std::string& root) : fleet(root), rollouts(root) {}
    // Guards both views. It must be held to touch them as long as the reader runs; once the reader
    // is stopped, the thread that stopped it may read them without it. lastRetained is atomic, so
    // the quiet loop can read it without this lock.
    std::mutex mutex;
    FleetView fleet;
    RolloutView rollouts;
    // When the last retained message came (Clock ticks); written by the network thread.
    std::atomic<Clock::rep> lastRetained{0};
};

// The one reader of the broker (the fleet's reader): everything the broker holds under the
// root, read in steps that no broker's per-client queue overflows, then --wait of quiet; the
// reader goes on feeding the views with what vehicles send later (live: rollout start waits
// for their results). Null after reporting why (*status holds the exit status): no vehicle
// under the root is status 13. When the broker did not give all it holds, stderr says what is
// known to be missing and *incomplete is set: the vehicles not read are in no plan and are
// sent nothing.
std::unique_ptr<FleetReader> ReadFleet(const CliContext& context, FleetReader::Options options,
                                       BrokerViews& views, int* status, bool* incomplete) {
    // The callback keeps a reference to views, so the views must outlive the reader. The callers
    // declare views before the reader for this reason: locals are destroyed in reverse order.
    auto reader = std::make_unique<FleetReader>(
        std::move(options),
        [&views](std::string_view topic, std::string_view payload, FleetReader::Source source) {
            // One lock spans both Apply calls, so that another thread sees a message in both views
            // or in neither.
            std::lock_guard lock(views.mutex);
            views.fleet.Apply(topic, payload);
            views.rollouts.Apply(topic, payload);
            // Only messages that belong to the read push the quiet time back. What vehicles send
            // live still feeds the views, but a busy fleet cannot keep the wait from ending.
            if (source == FleetReader::Source::Read) {
                views.lastRetained.store(Clock::now().time_since_epoch().count());
            }
        });
    const MqttSubscriber::StartResult started = reader->Start(kStartBound);
    if (started.failure != MqttSubscriber::Failure::None) {
        *status = context.Report(CliError{SubscriberFailureStatus(started.failure), started.text});
        return nullptr;
    }
    // Three outcomes are told apart: an interruption or a lost connection ends the command here,
    // while a read that merely did not get everything goes on with *incomplete set.
    const FleetCompleteness verdict = reader->Read(context.interrupted);
    if (verdict.interrupted) {
        *status = context.Report(CliError{kExitFailure, "interrupted before the fleet was read"});
        return nullptr;
    }
    if (verdict.connectionLost) {
        *status = context.Report(CliError{
            kExitFailure, "the connection to the broker was lost before the fleet was read"});
        return nullptr;
    }
    // The quiet time after the last step, for a broker that would answer out of order.
    const auto quiet = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(context.line.waitSeconds));
    // The quiet time counts from the later of this moment and the last retained message.
    // lastRetained starts at 0, so if nothing came, this moment decides. With a wait of 2 s, a
    // read ending at 10 s and a message at 11.5 s, the loop ends at about 13.5 s.
    const Clock::time_point readEnd = Clock::now();
    for (;;) {
        const Clock::time_point last =
            std::max(readEnd, Clock::time_point(Clock::duration(views.lastRetained.load())));
        // A wait of 0 ends the loop on its first turn, before the interruption is looked at.
        if (Clock::now() - last >= quiet) {
            break;
        }
        if (context.interrupted != nullptr && context.interrupted->load()) {
            *status =
                context.Report(CliError{kExitFailure, "interrupted before the fleet was read"});
            return nullptr;
        }
        std::this_thread::sleep_for(kPoll);
    }
    std::size_t vehicles = 0;
    {
        // The reader is still running and may be applying a message, so even this count needs the
        // lock.
        std::lock_guard lock(views.mutex);
        vehicles = views.fleet.Vehicles().size();
    }
    *incomplete = !verdict.Whole();
    // Tested before the empty fleet: when the read was incomplete, finding no vehicle proves
    // nothing about the topic root. The reader is then returned with zero vehicles, and the
    // caller's exit status tells of the gap.
    if (*incomplete) {
        context.Note("the fleet is incomplete (" + std::to_string(vehicles) +
                     " vehicles read): " + verdict.Text() +
                     "; the vehicles not read are in no plan and are sent nothing");
    } else if (vehicles == 0) {
        *status = context.Report(CliError{
            kExitNoVehicles, "no vehicle found under " + PrintableUtf8(context.line.topicRoot) +
                                 "/ (is --topic-root right, and may the account read it?)"});
        return nullptr;
    }
    // Handed over still running. Plan and status stop it at once; start keeps it until the waves
    // are over, since the results come in through it.
    return reader;
}

// The same settings in two forms: values is what the plan compares with the fleet, text is what
// gets signed and sent. The default id is made from text, so a change to how text is built also
// changes the ids.
struct RolloutProfile {
    FleetProfile values;  // name -> value as the vehicles publish it
    std::string text;     // the settings as the order carries them: "NAME = VALUE" lines
    std::string id;       // the rollout's id
};

// --profile: read whole with the rules of load; a file with any problem is refused whole.
std::optional<int> ReadProfile(const CliContext& context, RolloutProfile& profile) {
    const std::string& path = context.line.profileFile;
    if (path.empty()) {
        return context.UsageError("give --profile FILE: the settings to roll out");
    }
    if (std::optional<int> status = ReadProfileFile(context, "nothing was sent", profile.values)) {
        return status;
    }
    // Two settings A and B give "A = 1\nB = 2\n". The digest covers these exact bytes, so the
    // order of this loop and the line format are part of the rollout's identity.
    for (const auto& [name, value] : profile.values.values) {
        profile.text += name + " = " + value + "\n";
    }
    // An id given on the command line wins and is used as it stands. Otherwise the id follows from
    // the settings alone: changing one value makes it another rollout.
    profile.id = context.line.rolloutId.empty()
                     ? kProfileIdPrefix + Sha256Hex(profile.text).substr(0, kProfileIdHexDigits)
                     : context.line.rolloutId;
    return std::nullopt;
}

// Reads the key named by --signing-key: the private key to sign with (start), or either half
// to judge which vehicles accept it (plan). Nothing when it is read; else the exit status.
std::optional<int> ReadKey(const CliContext& context, OrderSigningKey* key,
                           std::string& fingerprint) {
    // A null key means the caller only wants the fingerprint, and then a missing --signing-key is
    // no error: fingerprint stays empty. With a key to fill, the option is required.
    const std::string& path = context.line.signingKeyFile;
    if (path.empty()) {
        if (key != nullptr) {
            return context.UsageError(
                "give --signing-key FILE: the operator's key (vexlo rollout keygen makes one)");
        }
        return std::nullopt;
    }
    OrderSigningKey own;
    // For plan, a private key is read into a local that ends with this function; only its
    // fingerprint leaves.
    OrderSigningKey& signing = key != nullptr ? *key : own;
    const std::string error = ReadOrderSigningKey(path, signing);
    if (error.empty()) {
        fingerprint = signing.Fingerprint();
        return std::nullopt;
    }
    // Only plan may fall back to a public key, as start has to sign. If this attempt fails too,
    // the message reported below is the one from the first attempt, reading the file as a private
    // key.
    if (key == nullptr) {
        std::vector<OrderPublicKey> keys;
        if (ReadOrderPublicKeys(path, keys).empty()) {
            if (keys.size() != 1) {
                return context.UsageError("--signing-key " + PrintableUtf8(path) +
                                          " holds several public keys: give one");
            }
            fingerprint = keys.front().fingerprint;
            return std::nullopt;
        }
    }
    return context.Report(CliError{kExitFailure, "--signing-key " + PrintableUtf8(error)});
}

// The input holds pointers to the views and the profile, not copies. Both must stay alive and
// unchanged until PlanRollout returns, so start makes this call under the views' lock and plan
// makes it after stopping the reader.
RolloutPlanInput PlanInput(const CliContext& context, const BrokerViews& views,
                           const RolloutProfile& profile, const std::string& fingerprint) {
    RolloutPlanInput input;
    input.fleet = &views.fleet;
    input.rollouts = &views.rollouts;
    input.profile = &profile.values;
    input.rolloutId = profile.id;
    // An empty fingerprint means that no key was named. keyFingerprint is then left unset rather
    // than set to an empty text, which would look like a key to compare with.
    if (!fingerprint.empty()) {
        input.keyFingerprint = fingerprint;
    }
    input.onlyVehicles = context.line.vehicles;
    input.judge = VehicleSafetyRules();
    return input;
}

// Flushed first because a write error, such as a full disk, may show only when the buffer is
// written out. Without the flush the command could end with success and half a report.
std::optional<int> CheckOutput(const CliContext& context) {
    context.io.out.flush();
    if (!context.io.out) {
        return context.Report(CliError{kExitFailure, "cannot write to standard output"});
    }
    return std::nullopt;
}

// One row to a line, so that the output is one valid array and still easy to read by line. No rows
// give "[]"; two rows give "[", two indented lines with a comma after the first, and "]".
void WriteJsonRows(std::ostream& out, const std::vector<Json>& rows) {
    out << '[';
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // An indent of -1 keeps each row on one line. The replace handler matters for values that
        // come from vehicles: with the default handler, a byte that is not valid UTF-8 would make
        // dump throw.
        out << (r == 0 ? "\n  " : ",\n  ")
            << rows[r].dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    out << (rows.empty() ? "]\n" : "\n]\n");
}

// Starts as an explicit array so that no changes give [] and not null. Each braced list of name
// and value pairs becomes one object, because every pair begins with a string.
Json ChangesJson(const std::vector<SettingChange>& changes) {
    Json array = Json::array();
    for (const SettingChange& change : changes) {
        array.push_back(
            {{"name", change.name}, {"before", change.before}, {"asked", change.asked}});
    }
    return array;
}

// ---- plan ----

int WritePlan(const CliContext& context, const std::vector<PlannedVehicle>& planned,
              const std::vector<WaveStep>& waves) {
    // Counted ahead of the rows, since WaveSizes needs the total before the first vehicle can be
    // given a wave.
    std::size_t targets = 0;
    for (const PlannedVehicle& vehicle : planned) {
        targets += vehicle.target ? 1 : 0;
    }
    // The wave each target would be in, in the order start sends them.
    std::vector<int> waveOf;
    // Waves count from 1, which leaves 0 free to mean "not sent". Sizes 1 and 3 give waveOf = {1,
    // 2, 2, 2}; a fifth target would find no entry and so get wave 0.
    int wave = 1;
    for (std::size_t size : WaveSizes(waves, targets)) {
        waveOf.insert(waveOf.end(), size, wave++);
    }
    std::size_t next = 0;
    OutputTable table;
    table.columns = {{"VEHICLE", "vehicle"},
                     {"WAVE", "wave", true},
                     {"PLAN", "plan"},
                     {"CHANGES", "changes"},
                     {"REASON", "reason"}};
    std::vector<Json> rows;
    for (const PlannedVehicle& vehicle : planned) {
        int vehicleWave = 0;
        std::string reason = vehicle.reason;
        if (vehicle.target) {
            // The position among the targets, not among all planned vehicles, selects the wave.
            // This relies on the planned list being in the order in which start hands its targets
            // to the engine.
            vehicleWave = next < waveOf.size() ? waveOf[next] : 0;
            if (vehicleWave == 0) {
                reason = "past the last wave (--waves)";
            }
            ++next;
        }
        const char* plan = vehicleWave > 0 ? "send" : "left out";
        const std::string shown = PrintableUtf8(vehicle.name);
        table.rows.push_back({shown, vehicleWave > 0 ? std::to_string(vehicleWave) : "", plan,
                              ChangesText(vehicle.changes), reason});
        // Json is the ordered kind, so the keys are printed in the order they are set here.
        Json row = Json::object();
        row["vehicle"] = shown;
        row["wave"] = vehicleWave;
        row["plan"] = plan;
        row["changes"] = ChangesJson(vehicle.changes);
        row["reason"] = reason;
        rows.push_back(std::move(row));
    }
    if (context.Format() == OutputFormat::Json) {
        WriteJsonRows(context.io.out, rows);
    } else {
        WriteTable(context.io.out, table, context.Format());
    }
    // A failed write returns before the summary, so no count is given for a report that did not
    // get out.
    if (std::optional<int> failure = CheckOutput(context)) {
        return *failure;
    }
    context.Note(std::to_string(next) + " to send, " + std::to_string(planned.size() - next) +
                 " left out");
    return kExitOk;
}

// ---- start ----

// Milliseconds since 1970: the sequence of a rollout's orders, which rises from one start to
// the next as the clock does.
int64_t NowMs() {
    // The system clock and not Clock: sequences are compared with those of earlier runs, perhaps
    // from another machine, and a steady clock's zero point means nothing outside its own host.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What one run of the waves works on. The references must outlive it. It is filled by position in
// RunRolloutStart, so a field added or moved here must be added or moved there too.
struct StartRun {
    const CliContext& context;
    BrokerViews& views;
    RolloutSender& sender;
    RolloutEngine& engine;
    const RolloutProfile& profile;
    const OrderSigningKey& key;
    std::map<std::string, std::string> identifications;  // by vehicle name
    // Stays empty. It gives WriteStartReport something lasting to refer to for vehicles that have
    // no entry in changes.
    std::vector<SettingChange> noChanges;
    std::map<std::string, std::vector<SettingChange>> changes;  // by vehicle name
    // Keeps the first failure only and is not cleared by a later success. Once set, start ends
    // with kExitRolloutStopped, or with the write error if the report failed too.
    std::string withdrawFailure;  // empty while every withdrawal went through

    // Sending and withdrawing both take the topic from here and must keep doing so: an empty
    // message clears an order only on the very same topic. Root "fleet" and vehicle "van1" give
    // fleet/van1/rollout/order.
    std::string OrderTopic(const RolloutVehicle& vehicle) const {
        return context.line.topicRoot + "/" + vehicle.name + "/rollout/order";
    }

    // Sends the wave's orders; false (after stopping) when the broker did not take them.
    bool SendWave(const std::vector<std::size_t>& wave) {
        // All orders of the wave are signed before the first is published, so a signing error
        // leaves none of this wave on the broker.
        std::vector<std::pair<std::string, std::string>> messages;
        // In whole seconds, while sequences are in milliseconds. It is worked out anew for each
        // wave, so a late wave gets as much time as the first: at 5500 ms with 60 s allowed, the
        // orders expire at second 65.
        const int64_t expires = NowMs() / 1000 + static_cast<int64_t>(context.line.expiresSeconds);
        for (std::size_t index : wave) {
            const RolloutVehicle& vehicle = engine.Vehicles()[index];
            OrderFields fields;
            fields.rollout = engine.RolloutId();
            fields.sequence = static_cast<uint64_t>(vehicle.sequence);
            fields.expires = expires;
            fields.vehicle = context.line.topicRoot + "/" + vehicle.name;
            // RunRolloutStart fills this map for every target. For a name without an entry,
            // operator[] would quietly add an empty text and sign that.
            fields.identification = identifications[vehicle.name];
            fields.key = key.Fingerprint();
            fields.settings = profile.text;
            std::string order;
            if (const std::string error = SignOrder(MakeOrderText(fields), key, order);
                !error.empty()) {
                // Stop returns the indexes of the vehicles whose orders are to be taken back, and
                // Withdraw clears them at once.
                Withdraw(engine.Stop("cannot sign an order: " + error));
                return false;
            }
            messages.emplace_back(OrderTopic(vehicle), order);
        }
        std::string error;
        // Blocks this thread for up to kSendBound. Reports that arrive meanwhile are kept in the
        // views by the reader's thread and picked up by the next TakeReports.
        if (!sender.PublishRetained(messages, kSendBound, &error)) {
            // Orders the broker may hold all the same are cleared with the rest.
            Withdraw(engine.Stop("the broker did not take the orders: " + error));
            return false;
        }
        return true;
    }

    // Clears orders by publishing an empty retained message, which in MQTT removes the retained
    // one from its topic. An empty list returns without sending, so callers can pass on whatever
    // the engine gives, on every turn.
    void Withdraw(const std::vector<std::size_t>& indexes) {
        if (indexes.empty()) {
            return;
        }
        std::vector<std::pair<std::string, std::string>> messages;
        for (std::size_t index : indexes) {
            messages.emplace_back(OrderTopic(engine.Vehicles()[index]), std::string());
        }
        std::string error;
        if (sender.PublishRetained(messages, kSendBound, &error)) {
            // Marked only after the broker took the whole batch. When the publish fails none is
            // marked, even if some of the messages went through.
            for (std::size_t index : indexes) {
                engine.MarkWithdrawn(index);
            }
        } else if (withdrawFailure.empty()) {
            withdrawFailure = error;
        }
    }

    // What the vehicles of the waves so far have said, into the engine.
    void TakeReports() {
        // Held for the whole pass because state points into the view. The engine needs no lock:
        // only this thread uses it.
        std::lock_guard lock(views.mutex);
        for (std::size_t i = 0; i < engine.Vehicles().size(); ++i) {
            const RolloutVehicle& vehicle = engine.Vehicles()[i];
            // No order of this run has been sent to such a vehicle, so whatever it retains is
            // about an earlier one.
            if (vehicle.wave == 0 || vehicle.state == RolloutState::Queued) {
                continue;
            }
            const RolloutVehicleState* state = views.rollouts.Find(vehicle.name);
            if (state == nullptr) {
                continue;
            }
            // Run calls this on every turn, so the same acceptance and the same result are handed
            // over again and again until a newer one replaces them. OnTaken and OnReport must put
            // up with repeats. Both carry a sequence, which tells this order from an older one.
            if (state->accepts) {
                engine.OnTaken(i, state->accepts->sequence);
            }
            if (state->result) {
                engine.OnReport(i, *state->result);
            }
        }
    }

    bool AnyInProgress() const {
        const auto& vehicles = engine.Vehicles();
        return std::any_of(vehicles.begin(), vehicles.end(), [](const RolloutVehicle& v) {
            return v.state == RolloutState::InProgress;
        });
    }

    bool Interrupted() const {
        return context.interrupted != nullptr && context.interrupted->load();
    }

    void Run() {
        std::string shownLabel;
        std::size_t shownFinished = 0;
        bool shownOnce = false;
        ProgressLine progress(context.io.err, context.ShowProgress(),
                              "rollout " + engine.RolloutId());
        for (;;) {
            // Looked at before the next wave is started, so that a Ctrl-C during the sleep sends
            // no further orders.
            if (Interrupted()) {
                Withdraw(engine.Stop("interrupted (Ctrl-C)"));
            }
            if (engine.CurrentPhase() == RolloutEngine::Phase::Ready) {
                const std::vector<std::size_t> wave = engine.StartNextWave(Clock::now());
                // False means SendWave has already stopped the engine and withdrawn. The break
                // still leads to the last withdrawal after the loop.
                if (!wave.empty() && !SendWave(wave)) {
                    break;
                }
            }
            // The order of these three steps matters: reports are taken in first, then the wave is
            // judged by them, and only then is the timeout applied. A result that arrived just
            // before the deadline thus counts as a result.
            TakeReports();
            Withdraw(engine.CheckWave());
            Withdraw(engine.OnWaveTimeout(Clock::now()));
            const RolloutEngine::Phase phase = engine.CurrentPhase();
            if (phase == RolloutEngine::Phase::Done) {
                break;
            }
            // Stopped: an order being applied finishes or reverts on its vehicle; its word is
            // awaited until the wave's time is out (not after Ctrl-C: the operator wants out).
            if (phase == RolloutEngine::Phase::Stopped &&
                (!AnyInProgress() || Interrupted() || Clock::now() >= engine.Deadline())) {
                break;
            }
            // Drawn again only when it says something new.
            const std::string label = "rollout " + engine.RolloutId() + " wave " +
                                      std::to_string(engine.CurrentWave()) + "/" +
                                      std::to_string(engine.WaveCount()) + ", " +
                                      std::to_string(engine.Failures()) + " failed,";
            const std::size_t finished = engine.Finished();
            if (label != shownLabel || finished != shownFinished || !shownOnce) {
                progress.SetLabel(label);
                progress.Update(static_cast<int>(finished), static_cast<int>(engine.Targets()));
                // Stays false until the line has really been drawn, so the update is repeated on
                // each turn until then, even with nothing new to say.
                shownOnce = progress.Shown();
                shownLabel = label;
                shownFinished = finished;
            }
            std::this_thread::sleep_for(kPoll);
        }
        progress.Clear();
        // No order is left behind: those taken are harmless, but cleared all the same.
        Withdraw(engine.OrdersOnBroker());
    }
};

int WriteStartReport(const CliContext& context, const StartRun& run) {
    const RolloutEngine& engine = run.engine;
    OutputTable table;
    table.columns = {{"VEHICLE", "vehicle"},
                     {"WAVE", "wave", true},
                     {"STATE", "state"},
                     {"CHANGES", "changes"},
                     {"REASON", "reason"}};
    std::vector<Json> rows;
    // Pointers are sorted instead of the engine's list, whose positions are the indexes the engine
    // works with. They hold only while that list does not change, which is so once Run has ended.
    std::vector<const RolloutVehicle*> ordered;
    for (const RolloutVehicle& vehicle : engine.Vehicles()) {
        ordered.push_back(&vehicle);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->name < b->name; });
    for (const RolloutVehicle* vehicle : ordered) {
        const auto found = run.changes.find(vehicle->name);
        const std::vector<SettingChange>& changes =
            found == run.changes.end() ? run.noChanges : found->second;
        const std::string shown = PrintableUtf8(vehicle->name);
        const std::string reason = PrintableUtf8(vehicle->reason);
        // A vehicle that was in no wave has a blank cell in the table but the number 0 in JSON.
        // Code, rollout and sequence are given in JSON only.
        table.rows.push_back({shown, vehicle->wave > 0 ? std::to_string(vehicle->wave) : "",
                              StateText(vehicle->state), ChangesText(changes), reason});
        Json row = Json::object();
        row["vehicle"] = shown;
        row["wave"] = vehicle->wave;
        row["state"] = StateText(vehicle->state);
        row["changes"] = ChangesJson(changes);
        row["reason"] = reason;
        row["code"] = vehicle->code;
        row["rollout"] = engine.RolloutId();
        row["sequence"] = vehicle->sequence;
        rows.push_back(std::move(row));
    }
    if (context.Format() == OutputFormat::Json) {
        WriteJsonRows(context.io.out, rows);
    } else {
        WriteTable(context.io.out, table, context.Format());
    }
    return CheckOutput(context).value_or(kExitOk);
}

// ---- status ----

// Where the vehicle stands with the order it was last sent, from what it retains.
std::string StatusState(const RolloutVehicleState& state) {
    // A result older than the order says nothing about it. With order 200 and result 150, the
    // state is "taken" if the vehicle accepted 200 and "order waiting" if it accepted 150 or
    // nothing. With result 200, the order is answered and the verdict below is shown.
    if (state.order && (!state.result || state.result->sequence < state.order->sequence)) {
        return state.accepts && state.accepts->sequence >= state.order->sequence ? "taken"
                                                                                 : "order waiting";
    }
    if (state.result) {
        return VerdictText(state.result->verdict);
    }
    // Without an order or a result, a problem means that something was there but could not be
    // read.
    return state.problems.empty() ? "no order" : "unreadable";
}

// Lists only what really changed: a row with no stored value, or one stored as it was before, is
// skipped. Before 5 and stored 7 gives "NAME: 5 -> 7"; several are joined with "; ".
std::string ResultChanges(const RolloutResult& result) {
    std::string text;
    for (const RolloutSettingRow& row : result.settings) {
        if (!row.stored.empty() && row.stored != row.before) {
            text += (text.empty() ? "" : "; ") + row.name + ": " + row.before + " -> " + row.stored;
        }
    }
    return text;
}

}  // namespace

int RunRolloutPlan(const CliContext& context) {
    const CommandLine& line = context.line;
    // The one argument is the word "plan" itself.
    if (line.arguments.size() != 1) {
        return context.UsageError("'rollout plan' takes no arguments");
    }
    // Waves, options, profile and key are all checked before connecting, so a mistake on the
    // command line costs no read of the fleet.
    const WavePlan waves = ParseWaves(line.waves);
    if (!waves.error.empty()) {
        return context.UsageError("invalid --waves " + PrintableUtf8(waves.error));
    }
    FleetReader::Options options;
    if (CliOutcome failure = ReadFleetReaderOptions(line, false, options)) {
        return failure->exitStatus == kExitUsage ? context.UsageError(failure->text)
                                                 : context.Report(*failure);
    }
    RolloutProfile profile;
    if (std::optional<int> status = ReadProfile(context, profile)) {
        return *status;
    }
    std::string fingerprint;
    if (std::optional<int> status = ReadKey(context, nullptr, fingerprint)) {
        return *status;
    }
    BrokerViews views(line.topicRoot);
    int status = kExitFailure;
    bool incomplete = false;
    std::unique_ptr<FleetReader> reader =
        ReadFleet(context, std::move(options), views, &status, &incomplete);
    if (!reader) {
        return status;
    }
    reader->Stop();
    // The network thread has ended: the views are this thread's alone now.
    const std::vector<PlannedVehicle> planned =
        PlanRollout(PlanInput(context, views, profile, fingerprint));
    const int written = WritePlan(context, planned, waves.steps);
    // The gap in the fleet is reported only if the plan itself got out; a write error takes
    // precedence.
    return written == kExitOk && incomplete ? kExitIncomplete : written;
}

int RunRolloutStart(const CliContext& context) {
    const CommandLine& line = context.line;
    if (line.arguments.size() != 1) {
        return context.UsageError("'rollout start' takes no arguments");
    }
    const WavePlan waves = ParseWaves(line.waves);
    if (!waves.error.empty()) {
        return context.UsageError("invalid --waves " + PrintableUtf8(waves.error));
    }
    if (line.expiresSeconds < line.waveTimeoutSeconds) {
        return context.UsageError(
            "--expires must not be shorter than --wave-timeout: an order would die before its "
            "wave's time is out");
    }
    FleetReader::Options options;
    if (CliOutcome failure = ReadFleetReaderOptions(line, true, options)) {
        return failure->exitStatus == kExitUsage ? context.UsageError(failure->text)
                                                 : context.Report(*failure);
    }
    RolloutProfile profile;
    if (std::optional<int> status = ReadProfile(context, profile)) {
        return *status;
    }
    OrderSigningKey key;
    std::string fingerprint;
    if (std::optional<int> status = ReadKey(context, &key, fingerprint)) {
        return *status;
    }
    BrokerViews views(line.topicRoot);
    int status = kExitFailure;
    bool incomplete = false;
    // Copied now because options is moved into the reader below, and the sender needs the same
    // broker settings for its own connection.
    const MqttSubscriber::Settings connection = options.broker;
    std::unique_ptr<FleetReader> reader =
        ReadFleet(context, std::move(options), views, &status, &incomplete);
    if (!reader) {
        return status;
    }
    // Connected only after the fleet was read. If this fails, the command ends with no order sent.
    RolloutSender sender(connection);
    if (const auto started = sender.Start(kStartBound);
        started.failure != MqttSubscriber::Failure::None) {
        return context.Report(CliError{SubscriberFailureStatus(started.failure), started.text});
    }
    std::vector<RolloutTarget> targets;
    std::vector<PlannedVehicle> leftOut;
    std::map<std::string, std::string> identifications;
    std::map<std::string, std::vector<SettingChange>> changes;
    {
        // The reader is still feeding the views, so the plan and the lookups of waiting orders are
        // made under one lock and see the same state.
        std::lock_guard lock(views.mutex);
        const int64_t now = NowMs();
        for (PlannedVehicle& vehicle :
             PlanRollout(PlanInput(context, views, profile, fingerprint))) {
            if (!vehicle.target) {
                leftOut.push_back(std::move(vehicle));
                continue;
            }
            // Above what it took and above any order waiting for it, so that it takes this one.
            int64_t sequence = std::max(now, vehicle.lastTaken + 1);
            // Matters when the clock is behind an earlier start. With now 1000, last taken 1200
            // and a waiting order 1300, the sequence goes to 1201 and then to 1301. On a normal
            // clock now is already the largest.
            if (const RolloutVehicleState* state = views.rollouts.Find(vehicle.name);
                state != nullptr && state->order) {
                sequence = std::max(sequence, state->order->sequence + 1);
            }
            targets.push_back({vehicle.name, sequence});
            identifications[vehicle.name] = vehicle.identification;
            changes[vehicle.name] = std::move(vehicle.changes);
        }
    }
    RolloutEngine::Options engineOptions;
    engineOptions.maxFailures = line.maxFailures;
    // Multiplied before the cast, so that a fraction of a second is kept down to the millisecond.
    engineOptions.waveTimeout =
        std::chrono::milliseconds(static_cast<int64_t>(line.waveTimeoutSeconds * 1000));
    RolloutEngine engine(profile.id, targets, waves.steps, engineOptions);
    // The engine knows only the targets so far. The others are added with their reasons, so that
    // the report lists them and the count below includes them.
    for (const PlannedVehicle& vehicle : leftOut) {
        engine.LeaveOut(vehicle.name, vehicle.reason);
    }
    // The two empty braces are noChanges and withdrawFailure. The maps are copied; the other
    // values are references to locals of this function.
    StartRun run{context, views, sender, engine, profile, key, identifications, {}, changes, {}};
    run.Run();
    // Not before Run has returned: the waves learn their results only through this reader. The
    // report below needs the engine alone, not the views.
    reader->Stop();
    sender.Stop();
    // The status is kept and not returned at once, because a failed withdrawal must be told even
    // when the report could not be written.
    const int written = WriteStartReport(context, run);
    if (!run.withdrawFailure.empty()) {
        context.Report(CliError{kExitRolloutStopped,
                                "orders may be left on the broker, withdraw them by hand "
                                "(an empty retained message on ROOT/NAME/rollout/order): " +
                                    run.withdrawFailure});
    }
    std::size_t succeeded = 0, leftOutCount = 0;
    for (const RolloutVehicle& vehicle : engine.Vehicles()) {
        succeeded += vehicle.state == RolloutState::Succeeded ? 1 : 0;
        leftOutCount += vehicle.state == RolloutState::LeftOut ? 1 : 0;
    }
    const bool stopped = engine.CurrentPhase() == RolloutEngine::Phase::Stopped;
    context.Note("rollout " + engine.RolloutId() + ": " + std::to_string(succeeded) + " of " +
                 std::to_string(engine.Targets()) + " succeeded, " +
                 std::to_string(engine.Failures()) + " failed, " + std::to_string(leftOutCount) +
                 " left out" + (stopped ? "; stopped: " + engine.StopReason() : ""));
    // A write error outranks the rollout's own outcome: a script that got no full report cannot
    // rely on it.
    if (written != kExitOk) {
        return written;
    }
    // A failure within --max-failures did not stop the waves, but not all was applied: a
    // script must not take it for success.
    if (stopped || engine.Failures() > 0 || !run.withdrawFailure.empty()) {
        return kExitRolloutStopped;
    }
    // Vehicles the broker did not give were left out too, unseen: never success.
    return leftOutCount > 0 || incomplete ? kExitRolloutLeftOut : kExitOk;
}

int RunRolloutStatus(const CliContext& context) {
    const CommandLine& line = context.line;
    if (line.arguments.size() != 1) {
        return context.UsageError("'rollout status' takes no arguments");
    }
    FleetReader::Options options;
    if (CliOutcome failure = ReadFleetReaderOptions(line, false, options)) {
        return failure->exitStatus == kExitUsage ? context.UsageError(failure->text)
                                                 : context.Report(*failure);
    }
    BrokerViews views(line.topicRoot);
    int status = kExitFailure;
    bool incomplete = false;
    std::unique_ptr<FleetReader> reader =
        ReadFleet(context, std::move(options), views, &status, &incomplete);
    if (!reader) {
        return status;
    }
    // From here on nothing changes the views, so they are read without the lock and the pointers
    // collected below stay valid.
    reader->Stop();
    std::vector<std::pair<std::string, const RolloutVehicleState*>> vehicles;
    for (const auto& [name, state] : views.rollouts.Vehicles()) {
        // An empty list of vehicles, like an empty rollout id below, lets every vehicle through.
        const bool named =
            line.vehicles.empty() ||
            std::find(line.vehicles.begin(), line.vehicles.end(), name) != line.vehicles.end();
        // Either the result or the order may match. A vehicle with a result of rollout A and a
        // newer order of rollout B is found under both ids, and its row then speaks of B.
        const bool ofRollout = line.rolloutId.empty() ||
                               (state.result && state.result->rollout == line.rolloutId) ||
                               (state.order && state.order->rollout == line.rolloutId);
        // A vehicle that has only said which sequence it accepts has nothing to show and gets no
        // row.
        if (named && ofRollout && (state.result || state.order || !state.problems.empty())) {
            vehicles.emplace_back(name, &state);
        }
    }
    std::sort(vehicles.begin(), vehicles.end());
    OutputTable table;
    table.columns = {{"VEHICLE", "vehicle"}, {"ROLLOUT", "rollout"}, {"SEQUENCE", "sequence", true},
                     {"STATE", "state"},     {"CODE", "code"},       {"CHANGES", "changes"},
                     {"REASON", "reason"},   {"TIME", "time"}};
    std::vector<Json> rows;
    for (const auto& [name, state] : vehicles) {
        // The same test as in StatusState. The two must agree, or the state would speak of one
        // order and the other columns of another.
        const bool orderNewer =
            state->order && (!state->result || state->result->sequence < state->order->sequence);
        const std::string rollout = orderNewer      ? state->order->rollout
                                    : state->result ? state->result->rollout
                                                    : "";
        const int64_t sequence = orderNewer      ? state->order->sequence
                                 : state->result ? state->result->sequence
                                                 : 0;
        std::string reason;
        for (const FleetProblem& problem : state->problems) {
            reason +=
                (reason.empty() ? "" : "; ") + problem.leaf + " unreadable: " + problem.reason;
        }
        // While a newer order is unanswered, the older result is left out altogether: its code,
        // changes, reason and time would seem to belong to the new order.
        const RolloutResult* result = orderNewer      ? nullptr
                                      : state->result ? &*state->result
                                                      : nullptr;
        // The vehicle's own reason comes first, then what could not be read, joined with "; ".
        if (result != nullptr && !result->reason.empty()) {
            reason = result->reason + (reason.empty() ? "" : "; " + reason);
        }
        const std::string shown = PrintableUtf8(name);
        const std::string changed = result != nullptr ? ResultChanges(*result) : "";
        table.rows.push_back({shown, rollout, sequence > 0 ? std::to_string(sequence) : "",
                              StatusState(*state), result != nullptr ? result->code : "", changed,
                              reason, result != nullptr ? result->time : ""});
        Json row = Json::object();
        row["vehicle"] = shown;
        row["rollout"] = rollout;
        row["sequence"] = sequence;
        row["state"] = StatusState(*state);
        row["code"] = result != nullptr ? result->code : "";
        // JSON carries every setting of the result with its outcome, where the table shows only
        // those that changed. Without a result it is an empty array, so the key is present in each
        // row.
        Json settingsRows = Json::array();
        if (result != nullptr) {
            for (const RolloutSettingRow& setting : result->settings) {
                settingsRows.push_back({{"name", setting.name},
                                        {"before", setting.before},
                                        {"asked", setting.asked},
                                        {"stored", setting.stored},
                                        {"outcome", setting.outcome}});
            }
        }
        row["settings"] = std::move(settingsRows);
        row["reason"] = reason;
        row["time"] = result != nullptr ? result->time : "";
        rows.push_back(std::move(row));
    }
    if (context.Format() == OutputFormat::Json) {
        WriteJsonRows(context.io.out, rows);
    } else {
        WriteTable(context.io.out, table, context.Format());
    }
    const int written = CheckOutput(context).value_or(kExitOk);
    // As in plan, a write error comes before the note that the fleet was not read whole.
    return written == kExitOk && incomplete ? kExitIncomplete : written;
}

}  // namespace vexlo
