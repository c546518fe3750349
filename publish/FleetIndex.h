// The fleet's index: one small retained message per vehicle that publish leaves under its
// root, ROOT/-vexlo-index-/BUCKET/NAME, so that a reader learns every vehicle's name through
// subscriptions that each match a few hundred messages at most. A broker such as mosquitto
// drops what one subscription brings beyond its per-client queue (1,000 packets by default),
// and no wildcard can split a topic level: the buckets are that split.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexlo {

// The topic level under the root that holds the index; no vehicle is named so.
inline constexpr std::string_view kFleetIndexLevel = "-vexlo-index-";
// The number of buckets. Fixed for ever, as publishers and readers of every version must agree:
// 1,024 buckets hold about 98 names each at 100,000 vehicles (the fullest, by the spread of a
// good hash, under 150), and stay under 1,000 up to about 800,000 vehicles.
inline constexpr uint32_t kFleetIndexBuckets = 1024;
// The payload of an index entry: any non-empty text marks the name (an empty retained
// message deletes the entry); readers look at the topic only.
inline constexpr std::string_view kFleetIndexPayload = "1";

// The bucket of a vehicle's name: FNV-1a (32 bits) of its bytes, modulo the bucket count.
uint32_t FleetIndexBucket(std::string_view name);
// The bucket's topic level: three lower-case hex digits, "000" to "3ff".
std::string FleetIndexBucketLevel(uint32_t bucket);
// The index entry of a publisher's topic prefix (ROOT/NAME): ROOT/-vexlo-index-/BUCKET/NAME;
// nothing when the prefix has a single level (no root to list it under).
std::optional<std::string> FleetIndexTopic(std::string_view prefix);
// The filter of one bucket's entries: ROOT/-vexlo-index-/BUCKET/+.
std::string FleetIndexFilter(std::string_view root, uint32_t bucket);

}  // namespace vexlo
