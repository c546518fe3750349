/*
 * Turns the broker's messages into a table of vehicles, one row per name under the root topic. A
 * message passes from Apply, which splits the topic and finds or makes the row, to ApplyLeaf,
 * which hands the payload to the reader for that leaf. The readers return nothing on success and
 * otherwise a reason, which is kept in the row under the leaf's name until a later payload of that
 * leaf replaces or clears it. Setting values are stored once in columns shared by the whole fleet,
 * and the rows hold indexes into them, so columns and values are only appended here, never removed
 * or reordered.
 */
#include "FleetView.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "TextRules.h"

namespace vexlo {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kOnline = "online";
constexpr std::string_view kOffline = "offline";
// Not one of the leaves Apply knows, so no payload can clear a problem filed under this name; it
// lasts as long as the row.
constexpr std::string_view kTopicProblem = "topic";

// A text from a vehicle, quoted in a reason: printable, and short.
std::string Quoted(std::string_view text) {
    constexpr std::size_t kShown = 24;
    std::string shown = PrintableUtf8(text.substr(0, kShown));
    // The dots depend on the raw length, not the cleaned one: 24 bytes are shown without them, 25
    // bytes as the first 24 and dots.
    return "'" + shown + (text.size() > kShown ? "...'" : "'");
}

// The member as a printable string of at most FleetView::kMaxTextBytes, or the reason why not.
std::optional<std::string> TextMember(const Json& object, const char* key, std::string& text) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::string("no '") + key + "'";
    }
    if (!found->is_string()) {
        return std::string("'") + key + "' is not a string";
    }
    // Taken by reference, so an overlong text is measured and refused without being copied.
    const std::string& value = found->get_ref<const std::string&>();
    if (value.size() > FleetView::kMaxTextBytes) {
        return std::string("'") + key + "' is longer than " +
               std::to_string(FleetView::kMaxTextBytes) + " bytes";
    }
    // Written only once every check has passed; on failure the caller's string keeps what it held.
    text = value;
    return std::nullopt;
}

// Integers pass as well as fractions, so 12 is read as 12.0, while "12" in quotes or null is
// refused. The number is left alone on failure.
std::optional<std::string> NumberMember(const Json& object, const char* key, double& number) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::string("no '") + key + "'";
    }
    if (!found->is_number() || !std::isfinite(found->get<double>())) {
        return std::string("'") + key + "' is not a number";
    }
    number = found->get<double>();
    return std::nullopt;
}

// The payload as JSON, or the reason it is none. No exception leaves: a vehicle's bytes must
// not end the command.
std::optional<std::string> ParseJson(std::string_view payload, Json& json) {
    // The null stands for no parser callback, and false turns exceptions off: a syntax error then
    // gives a discarded value, which is tested next.
    json = Json::parse(payload.begin(), payload.end(), nullptr, false);
    if (json.is_discarded()) {
        return std::string("not JSON");
    }
    return std::nullopt;
}

// The comparison is byte for byte, so "Online" or "online" with a line end is refused. On failure
// the presence is not touched; ApplyLeaf sets it to Unknown.
std::optional<std::string> ReadPresence(std::string_view payload, Presence& presence) {
    if (payload == kOnline) {
        presence = Presence::Online;
    } else if (payload == kOffline) {
        presence = Presence::Offline;
    } else {
        return "neither online nor offline: " + Quoted(payload);
    }
    return std::nullopt;
}

// All four readings and the time are required, and the first one missing or wrong decides the
// reason. The sample may be half filled on failure, so callers must pass one they can throw away,
// as ApplyLeaf does.
std::optional<std::string> ReadSample(std::string_view payload, FleetSample& sample) {
    Json json;
    if (auto problem = ParseJson(payload, json)) {
        return problem;
    }
    if (!json.is_object()) {
        return std::string("not a JSON object");
    }
    std::optional<std::string> problem = TextMember(json, "time", sample.time);
    if (problem) {
        return problem;
    }
    const std::optional<int64_t> epochMs = ParseIsoTime(sample.time);
    if (!epochMs) {
        return "'time' is not an ISO 8601 time: " + Quoted(sample.time);
    }
    sample.epochMs = *epochMs;
    // Pairs each JSON key with the field it fills; the keys are what the vehicles send and need
    // not match the field names.
    const std::pair<const char*, double*> readings[] = {{"vin", &sample.vin},
                                                        {"ign", &sample.ign},
                                                        {"rail_5v", &sample.rail5v},
                                                        {"rail_3v3", &sample.rail3v3}};
    for (const auto& [key, value] : readings) {
        if ((problem = NumberMember(json, key, *value))) {
            return problem;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ReadIdentification(std::string_view payload, std::string& text) {
    Json json;
    if (auto problem = ParseJson(payload, json)) {
        return problem;
    }
    if (!json.is_object()) {
        return std::string("not a JSON object");
    }
    std::string identification;
    if (auto problem = TextMember(json, "identification", identification)) {
        return problem;
    }
    // Control characters do not make the payload a problem here, unlike in ReadSettings: the text
    // is passed through PrintableUtf8 and kept. The length limit was applied to the text as sent.
    text = PrintableUtf8(identification);
    return std::nullopt;
}

void SetProblem(FleetVehicle& vehicle, std::string_view leaf, std::optional<std::string> reason) {
    auto& problems = vehicle.problems;
    // The old entry goes first, which keeps at most one problem per leaf; without a reason this is
    // all that happens. A renewed problem moves to the end of the list.
    std::erase_if(problems, [&](const FleetProblem& p) { return p.leaf == leaf; });
    if (reason) {
        problems.push_back({std::string(leaf), std::move(*reason)});
    }
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Howard Hinnant's days_from_civil: days since 1970-01-01 of a proleptic Gregorian date.
    y -= m <= 2;
    // Years are counted from March, so that a leap day comes last in its year. For 2024-05-01 the
    // era is 5, yoe 24, doy 61 and doe 8827, which gives 5 * 146097 + 8827 - 719468 = 19844 days.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

bool FleetVehicle::Empty() const {
    // A problem with the name itself does not keep a row alive: no payload ever clears it, so
    // otherwise such a vehicle could not be removed. A sample does keep the row, since nothing
    // here resets one.
    const bool onlyTopicProblem =
        problems.empty() || (problems.size() == 1 && problems[0].leaf == kTopicProblem);
    return publisher == Presence::Unknown && controller == Presence::Unknown &&
           identification.empty() && !haveSettings && !sample && onlyTopicProblem;
}

std::optional<int64_t> ParseIsoTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fff...](Z|+HH:MM|-HH:MM)
    const auto digits = [&](std::size_t at, std::size_t count, int& value) {
        // Tested before any character is read, so a text that ends early is refused rather than
        // read past its end.
        if (at + count > text.size()) {
            return false;
        }
        value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    // False beyond the end of the text, so callers may ask about a position without checking the
    // length.
    const auto is = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
    int year, month, day, hour, minute, second;
    if (!digits(0, 4, year) || !is(4, '-') || !digits(5, 2, month) || !is(7, '-') ||
        !digits(8, 2, day) || !(is(10, 'T') || is(10, ' ')) || !digits(11, 2, hour) ||
        !is(13, ':') || !digits(14, 2, minute) || !is(16, ':') || !digits(17, 2, second)) {
        return std::nullopt;
    }
    // Second 60 lets a leap second through; the sum below counts it as the first second of the
    // next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;
    int64_t millis = 0;
    if (is(at, '.')) {
        ++at;
        // Weight in milliseconds of the next digit: ".5" gives 500. After three digits it is 0, so
        // further ones are read but add nothing, and ".123456" gives 123.
        int scale = 100;
        const std::size_t start = at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            millis += (text[at] - '0') * scale;
            scale /= 10;
        }
        // A point with no digit after it is refused.
        if (at == start) {
            return std::nullopt;
        }
    }
    int64_t offsetMinutes = 0;
    if (is(at, 'Z')) {
        ++at;
    } else if (is(at, '+') || is(at, '-')) {
        int offsetHours, offsetMins;
        if (!digits(at + 1, 2, offsetHours) || !is(at + 3, ':') || !digits(at + 4, 2, offsetMins) ||
            offsetHours > 23 || offsetMins > 59) {
            return std::nullopt;
        }
        // The sign is still at this position, since it moves on only afterwards, by the six
        // characters of "+02:00".
        offsetMinutes = (offsetHours * 60 + offsetMins) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Anything after the zone, even a space, makes the whole text invalid.
    if (at != text.size()) {
        return std::nullopt;
    }
    const int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The offset is subtracted because local time runs ahead of UTC by it:
    // 2024-05-01T12:00:00+02:00 is 10:00 UTC, so 1714557600 seconds.
    const int64_t seconds = ((days * 24 + hour) * 60 + minute - offsetMinutes) * 60 + second;
    return seconds * 1000 + millis;
}

// With the prefix "fleet/", "fleet/a/status" gives "a" and "status", "fleet/a/x/y" gives "a" and
// "x/y", and "fleet/a" gives nothing. "fleet//status" gives an empty name, which Apply reports.
// Both parts are views into the topic and last only as long as it does.
std::optional<VehicleTopic> SplitVehicleTopic(std::string_view prefix, std::string_view topic) {
    if (topic.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    const std::string_view rest = topic.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    return VehicleTopic{rest.substr(0, slash), rest.substr(slash + 1)};
}

// The slash belongs to the prefix so that the root "fleet" does not match topics under "fleet2/".
FleetView::FleetView(std::string root) : m_prefix(std::move(root) + "/") {}

void FleetView::Apply(std::string_view topic, std::string_view payload) {
    const std::optional<VehicleTopic> split = SplitVehicleTopic(m_prefix, topic);
    if (!split) {
        return;
    }
    const std::string_view name = split->name;
    const std::string_view leafText = split->leaf;
    // The texts must stay the same as the names in ApplyLeaf, under which the problems are filed.
    static const std::pair<std::string_view, Leaf> kLeaves[] = {
        {"status", Leaf::Status},
        {"controller", Leaf::Controller},
        {"identification", Leaf::Identification},
        {"settings", Leaf::Settings},
        {"readings", Leaf::Readings},
        {"last", Leaf::Last},
    };
    Leaf leaf = Leaf::Other;
    for (const auto& [text, known] : kLeaves) {
        if (leafText == text) {
            leaf = known;
        }
    }
    if (leaf == Leaf::Other) {
        return;  // events, discovery and whatever else shares the root change no row
    }
    auto found = m_vehicles.find(std::string(name));
    if (found == m_vehicles.end()) {
        // Clearing a leaf of an unknown vehicle makes no row and leaves the version as it is.
        if (payload.empty()) {
            return;
        }
        // The row is made before the payload is read, so a vehicle whose first message is bad
        // still appears, with its problem.
        found = m_vehicles.emplace(std::string(name), FleetVehicle{}).first;
        found->second.name = std::string(name);
        // The name comes from the topic: a name that is not printable UTF-8 (which a broker
        // of MQTT's rules passes on only if it does not check) could steer the terminal.
        if (name.empty()) {
            SetProblem(found->second, kTopicProblem, "the vehicle's topic level is empty");
        } else if (PrintableUtf8(name) != name) {
            SetProblem(found->second, kTopicProblem,
                       "the vehicle's topic level has control characters or is not UTF-8");
        }
    }
    ApplyLeaf(found->second, leaf, payload);
    if (found->second.Empty()) {
        m_vehicles.erase(found);  // every retained message of it was deleted
    }
    // Counts each message that gets this far, even one that repeats what was known: an unchanged
    // version means unchanged rows, but a new one need not mean a difference.
    ++m_version;
}

void FleetView::ApplyLeaf(FleetVehicle& vehicle, Leaf leaf, std::string_view payload) {
    // Readings and last fill the same sample but keep separate names here, so a good payload on
    // one does not clear a problem of the other.
    const std::string_view leafName = leaf == Leaf::Status           ? "status"
                                      : leaf == Leaf::Controller     ? "controller"
                                      : leaf == Leaf::Identification ? "identification"
                                      : leaf == Leaf::Settings       ? "settings"
                                      : leaf == Leaf::Readings       ? "readings"
                                                                     : "last";
    if (payload.empty()) {
        // A retained message deleted: the leaf says nothing any more.
        switch (leaf) {
        case Leaf::Status:
            vehicle.publisher = Presence::Unknown;
            break;
        case Leaf::Controller:
            vehicle.controller = Presence::Unknown;
            break;
        case Leaf::Identification:
            vehicle.identification.clear();
            break;
        case Leaf::Settings:
            vehicle.haveSettings = false;
            vehicle.settings.clear();
            break;
        case Leaf::Readings:
        case Leaf::Last:
        case Leaf::Other:
            break;  // a sample stays the last one known
        }
        SetProblem(vehicle, leafName, std::nullopt);
        return;
    }
    if (payload.size() > kMaxPayloadBytes) {
        // Calls itself once, with an empty payload, to clear the leaf. The new problem must be set
        // after this, because clearing also removes the leaf's problem. A sample survives it.
        ApplyLeaf(vehicle, leaf, {});  // unread, so what it replaced is no longer known
        SetProblem(vehicle, leafName,
                   "a payload of " + std::to_string(payload.size()) + " bytes (more than " +
                       std::to_string(kMaxPayloadBytes) + ")");
        return;
    }
    std::optional<std::string> problem;
    switch (leaf) {
    // What a bad payload replaced is no longer known.
    case Leaf::Status:
        if ((problem = ReadPresence(payload, vehicle.publisher))) {
            vehicle.publisher = Presence::Unknown;
        }
        break;
    case Leaf::Controller:
        if ((problem = ReadPresence(payload, vehicle.controller))) {
            vehicle.controller = Presence::Unknown;
        }
        break;
    case Leaf::Identification:
        if ((problem = ReadIdentification(payload, vehicle.identification))) {
            vehicle.identification.clear();
        }
        break;
    case Leaf::Settings:
        if ((problem = ReadSettings(vehicle, payload))) {
            vehicle.haveSettings = false;
            vehicle.settings.clear();
        }
        break;
    case Leaf::Readings:
    case Leaf::Last: {
        // Read into a local, so that a bad or older payload leaves the sample already held whole.
        FleetSample sample;
        problem = ReadSample(payload, sample);
        // Live samples and the retained last one arrive in any order: the newer one stays.
        if (!problem && (!vehicle.sample || sample.epochMs >= vehicle.sample->epochMs)) {
            // Of two samples with the same instant the one that arrived later is kept.
            vehicle.sample = std::move(sample);
        }
        break;
    }
    case Leaf::Other:
        break;
    }
    // After a good payload the problem is empty, and this call removes the one an earlier payload
    // left. That holds for a sample too old to be kept as well.
    SetProblem(vehicle, leafName, std::move(problem));
}

// Works in two passes: the first checks every entry and copies it out, the second enters the
// values into the shared columns and the row. Returning early from the first leaves both the
// columns and the vehicle as they were.
std::optional<std::string> FleetView::ReadSettings(FleetVehicle& vehicle,
                                                   std::string_view payload) {
    Json json;
    if (auto problem = ParseJson(payload, json)) {
        return problem;
    }
    if (!json.is_array()) {
        return std::string("not a JSON array");
    }
    if (json.size() > kMaxSettings) {
        return std::to_string(json.size()) + " settings (more than " +
               std::to_string(kMaxSettings) + ")";
    }
    // Checked whole before anything is kept, so that a bad payload leaves no half.
    struct Entry {
        std::string name, value, unit;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const Json& item = json[i];
        // Counted from 1 for the reader: the entry at index 0 is "setting 1".
        const std::string where = "setting " + std::to_string(i + 1) + ": ";
        if (!item.is_object()) {
            return where + "not a JSON object";
        }
        Entry entry;
        for (const auto& [key, text] : {std::pair<const char*, std::string*>{"name", &entry.name},
                                        {"value", &entry.value},
                                        {"unit", &entry.unit}}) {
            if (auto problem = TextMember(item, key, *text)) {
                return where + *problem;
            }
            if (PrintableUtf8(*text) != *text) {
                return where + "'" + key + "' has control characters";
            }
        }
        entries.push_back(std::move(entry));
    }
    // Starts with no value in any column, so a setting missing from this payload does not keep its
    // old value. The row is as long as the columns known now; columns added later for other
    // vehicles do not lengthen it, so readers must treat an index past its end as kNoValue.
    vehicle.settings.assign(m_columns.size(), kNoValue);
    for (const Entry& entry : entries) {
        const uint32_t column = Column(entry.name, entry.unit);
        // True when Column has just added a column beyond the row's end.
        if (column >= vehicle.settings.size()) {
            vehicle.settings.resize(column + 1, kNoValue);
        }
        // Taken only after Column has returned, since adding a column may move the vector's
        // elements and leave an earlier reference dangling.
        SettingColumn& values = m_columns[column];
        auto id = values.ids.find(entry.value);
        if (id == values.ids.end()) {
            // The id is the index the value is about to get: with two values stored, a new one
            // gets id 2. The map entry and the append below must stay together, or ids would point
            // at the wrong text.
            id = values.ids.emplace(entry.value, static_cast<uint32_t>(values.values.size())).first;
            values.values.push_back(entry.value);
        }
        // If one payload names a setting twice, the later entry wins.
        vehicle.settings[column] = id->second;
    }
    vehicle.haveSettings = true;
    return std::nullopt;
}

// The name alone identifies a column. Its unit is the one that came with the first entry of that
// name; later calls do not change it.
uint32_t FleetView::Column(const std::string& name, const std::string& unit) {
    // Looked up before a node is made: nearly every call finds the column already there.
    if (const auto found = m_columnOfName.find(name); found != m_columnOfName.end()) {
        return found->second;
    }
    // The size before the append is the new column's index; the map and the vector must grow
    // together for it to stay true.
    const auto column = static_cast<uint32_t>(m_columns.size());
    m_columnOfName.emplace(name, column);
    m_columns.push_back(SettingColumn{name, unit, {}, {}});
    return column;
}

}  // namespace vexlo
