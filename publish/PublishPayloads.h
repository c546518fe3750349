// The JSON texts that publish sends: readings, identification, settings, events, and the
// Home Assistant discovery messages. All of them UTF-8, written with nlohmann/json.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ParamReading.h"

namespace vexlo {

// The topics under one prefix.
struct PublishTopics {
    explicit PublishTopics(std::string prefix);
    std::string prefix;
    std::string status;          // "online"/"offline" (the last will), retained
    std::string identification;  // retained
    std::string readings;        // one object per sample, QoS 1
    std::string settings;        // retained
    std::string event;           // one object per event
    std::string controller;      // "online"/"offline": whether the controller answers, retained
    std::string last;            // the latest sample as on readings, retained, once a minute
};

// A sample as ReadSample gives it (time, then the four readings as texts) as
// {"time": ..., "vin": 13.81, "ign": 13.69, "rail_5v": 5.0, "rail_3v3": 3.3}, numbers in volts.
std::string ReadingsPayload(const std::vector<std::string>& sample);

// {"identification": ..., "port": ..., "time": ...}; identification in Windows-1252.
std::string IdentificationPayload(const std::string& identification, const std::string& port,
                                  const std::string& time);

// [{"name": ..., "value": ..., "unit": ...}, ...] in the window's order, values as it shows them.
std::string SettingsPayload(const std::vector<ParamReading>& readings);

// {"time": ..., "event": ..., and the members of details}. details is a JSON object's text
// (or empty).
std::string EventPayload(const std::string& time, const std::string& event,
                         const std::string& details = {});
// {"reason": text}: why the controller was lost, as the messages on stderr say it.
std::string ReasonDetails(const std::string& text);
// {"count": count}: how many samples the full spool let go.
std::string CountDetails(long count);
// The details of a "settings changed" event: {"changes": [{"name", "old", "new", "unit"}]}.
// Empty when nothing changed.
std::string SettingsChangeDetails(const std::vector<ParamReading>& before,
                                  const std::vector<ParamReading>& after);

// The retained discovery messages (topic, payload) that make the four readings voltage
// sensors and the controller's presence a connectivity sensor of one device named by the
// identification. nodeId: letters, digits, '_' and '-' only.
std::vector<std::pair<std::string, std::string>> HomeAssistantDiscovery(
    const PublishTopics& topics, const std::string& nodeId, const std::string& identification);

}  // namespace vexlo
