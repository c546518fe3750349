/*
 * Turns samples, identification, setting readings and events into compact JSON texts, and builds
 * the topics they belong to; nothing is sent or stored here. Each builder fills an ordered JSON
 * value, so members come out in the order they are assigned, and ends in one shared dump step. The
 * details builders return JSON text rather than objects: a caller hands that text to the event
 * builder, which parses it and merges its members. The discovery messages point at the same topics
 * and member names that the readings use, so the two must change together.
 */
#include "PublishPayloads.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "ParamLookup.h"
#include "TextRules.h"

namespace vexlo {

namespace {

using Json = nlohmann::ordered_json;

// Every text is UTF-8 already; a stray byte is replaced rather than thrown at.
std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "13.81" as a number; null for a text that is none.
Json Volts(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "13.81 V" stops at the blank and gives null, as does an
    // empty text.
    if (error != std::errc() || end != text.data() + text.size()) {
        return nullptr;
    }
    return value;
}

// "[V]" -> "V": the brackets are the table's way of showing a unit.
std::string BareUnit(int rowIndex) {
    std::string unit = ParamUnit(rowIndex);
    // The size check comes first because front() and back() need a non-empty string; a unit
    // without both brackets is returned unchanged.
    if (unit.size() >= 2 && unit.front() == '[' && unit.back() == ']') {
        unit = unit.substr(1, unit.size() - 2);
    }
    return unit;
}

std::string TrimmedIdentification(const std::string& identification) {
    return std::string(TrimBlanks(PrintableWin1252ToUtf8(identification)));
}

}  // namespace

PublishTopics::PublishTopics(std::string prefixText)
    : prefix(std::move(prefixText)),
      status(prefix + "/status"),
      identification(prefix + "/identification"),
      readings(prefix + "/readings"),
      settings(prefix + "/settings"),
      event(prefix + "/event"),
      controller(prefix + "/controller"),
      last(prefix + "/last") {}

std::string ReadingsPayload(const std::vector<std::string>& sample) {
    static const char* const kKeys[] = {"vin", "ign", "rail_5v", "rail_3v3"};
    Json json;
    json["time"] = sample.empty() ? std::string() : sample.front();
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        // Element 0 is the time, so key i reads element i + 1. A sample of three elements fills
        // vin and ign and leaves both rails null: all four keys are there even for an empty
        // sample.
        json[kKeys[i]] = i + 1 < sample.size() ? Volts(sample[i + 1]) : Json(nullptr);
    }
    return Dump(json);
}

std::string IdentificationPayload(const std::string& identification, const std::string& port,
                                  const std::string& time) {
    Json json;
    json["identification"] = TrimmedIdentification(identification);
    json["port"] = port;
    json["time"] = time;
    return Dump(json);
}

std::string SettingsPayload(const std::vector<ParamReading>& readings) {
    // Starting as an array makes an empty list come out as [] and not null.
    Json json = Json::array();
    for (const ParamReading& reading : readings) {
        json.push_back({{"name", ParamName(reading.rowIndex)},
                        {"value", reading.Value()},
                        {"unit", BareUnit(reading.rowIndex)}});
    }
    return Dump(json);
}

std::string EventPayload(const std::string& time, const std::string& event,
                         const std::string& details) {
    Json json;
    json["time"] = time;
    json["event"] = event;
    if (!details.empty()) {
        // Parsing throws on malformed text and update throws on anything but an object. A member
        // named "time" or "event" in details would replace the one set above.
        json.update(Json::parse(details));
    }
    return Dump(json);
}

std::string ReasonDetails(const std::string& text) {
    return Dump(Json{{"reason", text}});
}

std::string CountDetails(long count) {
    return Dump(Json{{"count", count}});
}

std::string SettingsChangeDetails(const std::vector<ParamReading>& before,
                                  const std::vector<ParamReading>& after) {
    Json changes = Json::array();
    for (const ParamReading& now : after) {
        for (const ParamReading& then : before) {
            // Rows are paired by index and compared by Raw(), so a change is listed even if both
            // values read alike. A row found in only one of the lists is skipped.
            if (then.rowIndex == now.rowIndex && then.Raw() != now.Raw()) {
                changes.push_back({{"name", ParamName(now.rowIndex)},
                                   {"old", then.Value()},
                                   {"new", now.Value()},
                                   {"unit", BareUnit(now.rowIndex)}});
            }
        }
    }
    if (changes.empty()) {
        // An empty text, not an empty changes list, is what EventPayload accepts as no details.
        return {};
    }
    return Dump(Json{{"changes", changes}});
}

std::vector<std::pair<std::string, std::string>> HomeAssistantDiscovery(
    const PublishTopics& topics, const std::string& nodeId, const std::string& identification) {
    const Json device = {{"identifiers", Json::array({nodeId})},
                         {"name", TrimmedIdentification(identification)},
                         {"model", "Vexlo power-supply controller"}};
    // The members every entity shares. The same device block in each is what groups them into one
    // device, and the status topic marks them all unavailable when it says "offline".
    const auto common = [&](const std::string& object, const std::string& name) {
        return Json{{"name", name},
                    {"unique_id", nodeId + "_" + object},
                    {"object_id", nodeId + "_" + object},
                    {"availability_topic", topics.status},
                    {"payload_available", "online"},
                    {"payload_not_available", "offline"},
                    {"device", device}};
    };
    struct Reading {
        const char* key;
        const char* name;
    };
    // The keys must match those of ReadingsPayload, because the value template picks the member by
    // this name.
    static const Reading kReadings[] = {
        {"vin", "VIN"}, {"ign", "IGN"}, {"rail_5v", "5V rail"}, {"rail_3v3", "3.3V rail"}};
    std::vector<std::pair<std::string, std::string>> messages;
    for (const Reading& reading : kReadings) {
        Json config = common(reading.key, reading.name);
        config["device_class"] = "voltage";
        config["state_class"] = "measurement";
        config["unit_of_measurement"] = "V";
        config["state_topic"] = topics.readings;
        // For vin this gives "{{ value_json.vin }}".
        config["value_template"] = std::string("{{ value_json.") + reading.key + " }}";
        messages.emplace_back("homeassistant/sensor/" + nodeId + "/" + reading.key + "/config",
                              Dump(config));
    }
    Json presence = common("controller", "Controller");
    presence["device_class"] = "connectivity";
    presence["state_topic"] = topics.controller;
    presence["payload_on"] = "online";
    presence["payload_off"] = "offline";
    messages.emplace_back("homeassistant/binary_sensor/" + nodeId + "/controller/config",
                          Dump(presence));
    return messages;
}

}  // namespace vexlo
