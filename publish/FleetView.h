// The fleet as the broker holds it: one vehicle for every ROOT/NAME/... that vexlo publish
// writes, built from messages that come from vehicles nobody here controls. A payload that is
// not what publish sends marks the vehicle unreadable, with the reason, and harms nothing else.
// Not thread-safe: the caller serialises Apply and the reads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexlo {

enum class Presence {
    Unknown,  // nothing retained on the topic
    Online,
    Offline,
};

// One sample of the four readings, as PREFIX/readings and PREFIX/last carry it.
struct FleetSample {
    std::string time;     // as sent (ISO 8601 with the vehicle's offset)
    int64_t epochMs = 0;  // the same instant, to tell which of two samples is newer
    double vin = 0.0;     // volts
    double ign = 0.0;
    double rail5v = 0.0;
    double rail3v3 = 0.0;
};

// Why part of a vehicle cannot be read: the topic's last level (or "topic") and the reason.
struct FleetProblem {
    std::string leaf;
    std::string reason;
};

struct FleetVehicle {
    std::string name;  // the topic level, exactly as received (maybe not printable)
    Presence publisher = Presence::Unknown;
    Presence controller = Presence::Unknown;
    std::string identification;  // printable UTF-8
    bool haveSettings = false;
    std::vector<uint32_t> settings;      // a value id per setting column; kNoValue if absent
    std::optional<FleetSample> sample;   // the newest of PREFIX/last and PREFIX/readings
    std::vector<FleetProblem> problems;  // one per leaf at most

    // Whether nothing of the vehicle is left (every retained message cleared).
    bool Empty() const;
};

// A setting's name as the vehicles send it, and every value seen for it, each kept once: the
// vehicles hold ids, so that 100,000 vehicles with 30 settings cost little memory.
struct SettingColumn {
    std::string name;
    std::string unit;
    std::vector<std::string> values;
    std::unordered_map<std::string, uint32_t> ids;
};

class FleetView {
public:
    static constexpr uint32_t kNoValue = UINT32_MAX;
    // Longer payloads are refused unread: publish's longest, the settings, is about 2.5 KB.
    static constexpr std::size_t kMaxPayloadBytes = 64 * 1024;
    // A settings array with more entries than this is no vehicle's.
    static constexpr std::size_t kMaxSettings = 256;
    // Texts inside payloads (names, values, identification, time) longer than this are refused.
    static constexpr std::size_t kMaxTextBytes = 128;

    // root: the topic level(s) above the vehicles' names, without a trailing '/'.
    explicit FleetView(std::string root);

    // Takes one message; anything outside ROOT/NAME/LEAF with a known leaf is ignored. An empty
    // payload clears what the leaf said (a retained message deleted).
    void Apply(std::string_view topic, std::string_view payload);

    const std::unordered_map<std::string, FleetVehicle>& Vehicles() const { return m_vehicles; }
    const std::vector<SettingColumn>& Columns() const { return m_columns; }
    // Rises with every change that shows.
    uint64_t Version() const { return m_version; }

private:
    enum class Leaf { Status, Controller, Identification, Settings, Readings, Last, Other };

    void ApplyLeaf(FleetVehicle& vehicle, Leaf leaf, std::string_view payload);
    std::optional<std::string> ReadSettings(FleetVehicle& vehicle, std::string_view payload);
    uint32_t Column(const std::string& name, const std::string& unit);

    std::string m_prefix;  // ROOT + '/'
    std::unordered_map<std::string, FleetVehicle> m_vehicles;
    std::vector<SettingColumn> m_columns;
    std::unordered_map<std::string, uint32_t> m_columnOfName;
    uint64_t m_version = 0;
};

// A topic under ROOT/ (prefix: ROOT and '/') split into the vehicle's name (its first level)
// and the rest (the leaf, maybe of several levels); nothing for a topic outside the prefix or
// without a level under the name.
struct VehicleTopic {
    std::string_view name;
    std::string_view leaf;
};
std::optional<VehicleTopic> SplitVehicleTopic(std::string_view prefix, std::string_view topic);

// Milliseconds since 1970 of an ISO 8601 time such as 2024-05-01T12:00:00.000+02:00 (the
// fraction optional, Z or an offset required); nothing for any other text.
std::optional<int64_t> ParseIsoTime(std::string_view text);

}  // namespace vexlo
