/*
 * Turns the retained rollout messages of vehicles into per-vehicle state held in a map. Apply
 * picks the leaf from the topic, finds or creates the vehicle's entry and hands the payload to
 * ApplyLeaf, which empties that leaf's slot, parses into a local and stores it only if every check
 * passed. The readers report failure as an optional string: no value means success, a string is
 * the reason. SetProblem then files that reason under the leaf's name, so after a non-empty
 * payload a leaf has either a value or a problem.
 */
#include "RolloutView.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "FleetView.h"
#include "TextRules.h"

namespace vexlo {

namespace {

using Json = nlohmann::json;

// Picks the reader, the slot in RolloutVehicleState and the name in the problem list; a new leaf
// needs a case in LeafName, Clear and ApplyLeaf and a topic in Apply.
enum class Leaf { Accepts, Result, Order };

constexpr std::string_view kOrderMagic = "vexlo-order 1";
// The order's header ends within these lines: its fields come before the settings.
constexpr int kOrderHeaderLines = 16;
constexpr std::size_t kFingerprintHexDigits = 64;
constexpr std::string_view kFingerprintPrefix = "SHA256:";

struct VerdictName {
    VehicleVerdict verdict;
    std::string_view text;
};
// Read in both directions, by VerdictOf and VerdictText. An enumerator without a row here would be
// refused on input and shown as an empty text.
constexpr VerdictName kVerdicts[] = {
    {VehicleVerdict::InProgress, "in progress"},
    {VehicleVerdict::Applied, "applied"},
    {VehicleVerdict::Unchanged, "unchanged"},
    {VehicleVerdict::Refused, "refused"},
    {VehicleVerdict::Reverted, "failed and reverted"},
    {VehicleVerdict::RevertFailed, "revert failed"},
};

// SetProblem matches entries by this text, so it must stay the same for a leaf between calls.
const char* LeafName(Leaf leaf) {
    switch (leaf) {
    case Leaf::Accepts:
        return "accepts";
    case Leaf::Result:
        return "result";
    case Leaf::Order:
        break;
    }
    return "order";
}

bool IsFingerprint(std::string_view text) {
    // The length is settled first, 7 + 64 = 71 bytes, so the prefix comparison and the loop below
    // work on text of known size.
    if (text.size() != kFingerprintPrefix.size() + kFingerprintHexDigits ||
        text.substr(0, kFingerprintPrefix.size()) != kFingerprintPrefix) {
        return false;
    }
    for (char c : text.substr(kFingerprintPrefix.size())) {
        // Upper-case digits are refused, which leaves one spelling per fingerprint.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The member as a printable string of at most `bound` bytes, or the reason why not.
std::optional<std::string> Text(const Json& object, const char* key, std::string& text,
                                std::size_t bound = RolloutView::kMaxTextBytes) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::string("no '") + key + "'";
    }
    if (!found->is_string()) {
        return std::string("'") + key + "' is not a string";
    }
    const std::string& value = found->get_ref<const std::string&>();
    // The bound counts bytes, not characters, and is checked before the text is scanned.
    if (value.size() > bound) {
        return std::string("'") + key + "' is longer than " + std::to_string(bound) + " bytes";
    }
    // PrintableUtf8 serves as a test here: a text that it would change is refused whole, not
    // stored in an altered form.
    if (PrintableUtf8(value) != value) {
        return std::string("'") + key + "' has control characters or is not UTF-8";
    }
    // Written on success only; after a problem the caller's string is as it was.
    text = value;
    return std::nullopt;
}

// A whole number from 0 to 2^63-1.
std::optional<std::string> Count(const Json& object, const char* key, int64_t& number) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::string("no '") + key + "'";
    }
    // The JSON library keeps a parsed non-negative integer as unsigned, so this is the usual path.
    // 2^63 fails the limit here, and in the next branch it converts to a negative number and is
    // refused there too. 5.0 is a floating-point number to the library and is refused as well.
    if (found->is_number_unsigned() && found->get<uint64_t>() <= INT64_MAX) {
        number = static_cast<int64_t>(found->get<uint64_t>());
    } else if (found->is_number_integer() && found->get<int64_t>() >= 0) {
        number = found->get<int64_t>();
    } else {
        return std::string("'") + key + "' is not a whole number from 0 to 2^63-1";
    }
    return std::nullopt;
}

std::optional<std::string> ReadAccepts(const Json& json, RolloutAccepts& accepts) {
    const auto keys = json.find("keys");
    if (keys == json.end() || !keys->is_array()) {
        return std::string("'keys' is not an array");
    }
    // Checked before the loop, so an oversized array is refused without copying a key.
    if (keys->size() > RolloutView::kMaxKeys) {
        return std::to_string(keys->size()) + " keys (more than " +
               std::to_string(RolloutView::kMaxKeys) + ")";
    }
    for (const Json& key : *keys) {
        if (!key.is_string() || !IsFingerprint(key.get_ref<const std::string&>())) {
            return std::string("a key is not SHA256: and 64 lower-case hex digits");
        }
        // Keys read before a bad one stay in accepts; that is harmless because ApplyLeaf drops the
        // whole object when a problem is returned.
        accepts.keys.push_back(key.get<std::string>());
    }
    if (auto problem = Count(json, "sequence", accepts.sequence)) {
        return problem;
    }
    // The member may be absent, which leaves 0, but when present it must be a valid count: null
    // makes the whole payload unreadable.
    if (json.contains("max_writes_per_day")) {
        if (auto problem = Count(json, "max_writes_per_day", accepts.maxWritesPerDay)) {
            return problem;
        }
    }
    return std::nullopt;
}

// Stops at the first problem, leaving result partly filled; ApplyLeaf then discards it. The
// rollout, sequence and state members are required, the others optional.
std::optional<std::string> ReadResult(const Json& json, RolloutResult& result) {
    std::string state;
    std::optional<std::string> problem;
    if ((problem = Text(json, "rollout", result.rollout))) {
        return problem;
    }
    if (!IsRolloutId(result.rollout)) {
        return std::string("'rollout' is not a rollout id");
    }
    if ((problem = Count(json, "sequence", result.sequence)) ||
        (problem = Text(json, "state", state))) {
        return problem;
    }
    // The match is exact, so "Applied" or a trailing blank is refused.
    const std::optional<VehicleVerdict> verdict = VerdictOf(state);
    if (!verdict) {
        return "'state' is none of the states a vehicle reports";
    }
    result.verdict = *verdict;
    // Absent is accepted and leaves the text empty; null is not, unlike in the rows of 'settings'
    // below.
    if (json.contains("code") && (problem = Text(json, "code", result.code))) {
        return problem;
    }
    if (json.contains("reason") &&
        (problem = Text(json, "reason", result.reason, RolloutView::kMaxReasonBytes))) {
        return problem;
    }
    if (json.contains("time") && (problem = Text(json, "time", result.time))) {
        return problem;
    }
    if (const auto rows = json.find("settings"); rows != json.end()) {
        if (!rows->is_array() || rows->size() > RolloutView::kMaxSettingRows) {
            return std::string("'settings' is not an array of at most ") +
                   std::to_string(RolloutView::kMaxSettingRows) + " rows";
        }
        for (const Json& row : *rows) {
            if (!row.is_object()) {
                return std::string("a row of 'settings' is not an object");
            }
            RolloutSettingRow read;
            // Pairs each member name with the field it fills, so the five share one check. The
            // pointers refer to this turn's read, which is moved into the result only after the
            // loop.
            for (const auto& [key, text] :
                 {std::pair<const char*, std::string*>{"name", &read.name},
                  {"before", &read.before},
                  {"asked", &read.asked},
                  {"stored", &read.stored},
                  {"outcome", &read.outcome}}) {
                // A vehicle leaves out what it does not know (stored, for a refusal), or
                // says null.
                if (row.contains(key) && !row.at(key).is_null() &&
                    (problem = Text(row, key, *text))) {
                    return "a row of 'settings': " + *problem;
                }
            }
            result.settings.push_back(std::move(read));
        }
    }
    return std::nullopt;
}

// "NAME: VALUE" with VALUE's blanks around it removed; nothing for another line.
std::optional<std::string_view> Field(std::string_view line, std::string_view name) {
    // At least one character must follow the colon: "rollout:" is no field, while "rollout: "
    // gives an empty value, which the caller's own check then refuses.
    if (line.size() <= name.size() + 1 || line.substr(0, name.size()) != name ||
        line[name.size()] != ':') {
        return std::nullopt;
    }
    std::string_view value = line.substr(name.size() + 1);
    while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
    }
    // A view into the caller's line, valid only as long as the payload is.
    return value;
}

std::optional<std::string> ReadOrder(std::string_view text, RolloutOrderSeen& order) {
    bool haveRollout = false, haveSequence = false;
    // The count includes the first line, so at most 15 lines are searched for fields. Lines with
    // other names are passed over, and a repeated field overwrites the earlier one.
    for (int n = 0; n < kOrderHeaderLines && !text.empty(); ++n) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline must end the loop: npos + 1 would wrap to 0 and the same
        // text would be read again.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (n == 0) {
            if (line != kOrderMagic) {
                return std::string("not an order (its first line is not '") +
                       std::string(kOrderMagic) + "')";
            }
        } else if (const auto id = Field(line, "rollout")) {
            if (!IsRolloutId(*id)) {
                return std::string("its 'rollout' is not a rollout id");
            }
            order.rollout = std::string(*id);
            haveRollout = true;
        } else if (const auto sequence = Field(line, "sequence")) {
            const auto [at, error] = std::from_chars(
                sequence->data(), sequence->data() + sequence->size(), order.sequence);
            // from_chars stops at the first character that is no digit, so the end is compared
            // too: "12x" parses as 12 but leaves at on the 'x' and is refused. An empty value or
            // one beyond int64_t comes back as an error.
            if (error != std::errc() || at != sequence->data() + sequence->size() ||
                order.sequence < 1) {
                return std::string("its 'sequence' is not a whole number above 0");
            }
            haveSequence = true;
        }
    }
    if (!haveRollout || !haveSequence) {
        return std::string("no 'rollout' or 'sequence' in its header");
    }
    return std::nullopt;
}

void SetProblem(RolloutVehicleState& vehicle, Leaf leaf, std::optional<std::string> reason) {
    const std::string name = LeafName(leaf);
    // Removing the old entry first keeps at most one problem per leaf; without a reason this only
    // clears it.
    std::erase_if(vehicle.problems, [&](const FleetProblem& p) { return p.leaf == name; });
    if (reason) {
        vehicle.problems.push_back({name, std::move(*reason)});
    }
}

void Clear(RolloutVehicleState& vehicle, Leaf leaf) {
    switch (leaf) {
    case Leaf::Accepts:
        vehicle.accepts.reset();
        break;
    case Leaf::Result:
        vehicle.result.reset();
        break;
    case Leaf::Order:
        vehicle.order.reset();
        break;
    }
}

// Reads the payload of a leaf into the vehicle; what a bad payload replaced is no longer known.
std::optional<std::string> ApplyLeaf(RolloutVehicleState& vehicle, Leaf leaf,
                                     std::string_view payload) {
    // Done before any check, so each early return below leaves the slot empty instead of showing
    // an older message beside the new problem.
    Clear(vehicle, leaf);
    // Comes before parsing, so the size of a payload bounds the work spent on it.
    if (payload.size() > RolloutView::kMaxPayloadBytes) {
        return "a payload of " + std::to_string(payload.size()) + " bytes (more than " +
               std::to_string(RolloutView::kMaxPayloadBytes) + ")";
    }
    if (leaf == Leaf::Order) {
        RolloutOrderSeen order;
        auto problem = ReadOrder(payload, order);
        if (!problem) {
            vehicle.order = std::move(order);
        }
        return problem;
    }
    // No exception leaves: a vehicle's bytes must not end the command.
    const Json json = Json::parse(payload.begin(), payload.end(), nullptr, false);
    // With exceptions turned off, a syntax error comes back as a discarded value. Valid JSON such
    // as [] or 5 is refused as well, since the readers look up members by name.
    if (json.is_discarded() || !json.is_object()) {
        return std::string("not a JSON object");
    }
    if (leaf == Leaf::Accepts) {
        RolloutAccepts accepts;
        auto problem = ReadAccepts(json, accepts);
        if (!problem) {
            vehicle.accepts = std::move(accepts);
        }
        return problem;
    }
    RolloutResult result;
    auto problem = ReadResult(json, result);
    if (!problem) {
        vehicle.result = std::move(result);
    }
    return problem;
}

}  // namespace

bool IsRolloutId(std::string_view text) {
    if (text.empty() || text.size() > RolloutView::kMaxRolloutIdBytes) {
        return false;
    }
    for (char c : text) {
        // Plain ASCII ranges make the answer independent of the locale and refuse every byte of a
        // multi-byte character.
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

std::optional<VehicleVerdict> VerdictOf(std::string_view text) {
    for (const VerdictName& known : kVerdicts) {
        if (known.text == text) {
            return known.verdict;
        }
    }
    return std::nullopt;
}

const char* VerdictText(VehicleVerdict verdict) {
    for (const VerdictName& known : kVerdicts) {
        if (known.verdict == verdict) {
            // The table's texts are string literals, so data() is null-terminated and stays valid
            // for the whole run.
            return known.text.data();
        }
    }
    return "";
}

RolloutView::RolloutView(std::string root) : m_prefix(std::move(root) + "/") {}

// The pointer goes into the map: it survives the insertion of other vehicles, but an Apply that
// erases this one leaves it dangling.
const RolloutVehicleState* RolloutView::Find(const std::string& name) const {
    const auto found = m_vehicles.find(name);
    return found == m_vehicles.end() ? nullptr : &found->second;
}

void RolloutView::Apply(std::string_view topic, std::string_view payload) {
    const std::optional<VehicleTopic> split = SplitVehicleTopic(m_prefix, topic);
    if (!split) {
        return;
    }
    const std::string_view name = split->name;
    const std::string_view leafText = split->leaf;
    Leaf leaf;
    if (leafText == "rollout/accepts") {
        leaf = Leaf::Accepts;
    } else if (leafText == "rollout/result") {
        leaf = Leaf::Result;
    } else if (leafText == "rollout/order") {
        leaf = Leaf::Order;
    } else {
        return;
    }
    auto found = m_vehicles.find(std::string(name));
    if (found == m_vehicles.end()) {
        // A deletion for an unknown vehicle has nothing to clear and must not create an entry.
        if (payload.empty()) {
            return;
        }
        found = m_vehicles.emplace(std::string(name), RolloutVehicleState{}).first;
    }
    RolloutVehicleState& vehicle = found->second;
    // The argument is evaluated before the call, so the slot is already cleared or refilled when
    // the problem list is updated. An empty payload yields no reason and thus removes the leaf's
    // old problem too.
    SetProblem(
        vehicle, leaf,
        payload.empty() ? (Clear(vehicle, leaf), std::nullopt) : ApplyLeaf(vehicle, leaf, payload));
    // Only an empty payload can lead here, as any other leaves a value or a problem behind. The
    // vehicle reference is invalid after the erase.
    if (!vehicle.accepts && !vehicle.result && !vehicle.order && vehicle.problems.empty()) {
        m_vehicles.erase(found);  // every retained message of it was deleted
    }
}

}  // namespace vexlo
