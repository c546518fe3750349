#include "FleetIndex.h"

#include <cstdio>

namespace vexlo {

uint32_t FleetIndexBucket(std::string_view name) {
    uint32_t hash = 2166136261u;  // FNV-1a's offset basis and prime
    for (const char c : name) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash % kFleetIndexBuckets;
}

std::string FleetIndexBucketLevel(uint32_t bucket) {
    char text[8];
    std::snprintf(text, sizeof text, "%03x", static_cast<unsigned>(bucket % kFleetIndexBuckets));
    return text;
}

std::optional<std::string> FleetIndexTopic(std::string_view prefix) {
    const std::size_t slash = prefix.rfind('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == prefix.size()) {
        return std::nullopt;
    }
    const std::string_view name = prefix.substr(slash + 1);
    return std::string(prefix.substr(0, slash)) + "/" + std::string(kFleetIndexLevel) + "/" +
           FleetIndexBucketLevel(FleetIndexBucket(name)) + "/" + std::string(name);
}

std::string FleetIndexFilter(std::string_view root, uint32_t bucket) {
    return std::string(root) + "/" + std::string(kFleetIndexLevel) + "/" +
           FleetIndexBucketLevel(bucket) + "/+";
}

}  // namespace vexlo
