// The signed order of one vehicle, as the vehicle reads it: the header fields, the settings in
// the format of dump, and the last line the Ed25519 signature over every byte before it.
#pragma once

#include <cstdint>
#include <string>

struct evp_pkey_st;

namespace vexlo {

struct RolloutOrderFields {
    std::string rollout;
    int64_t sequence = 0;
    std::string expires;         // "2026-12-19T08:00:00Z"
    std::string vehicle;         // its topic prefix
    std::string identification;  // empty: any controller
    std::string key;             // the signing key's fingerprint
    std::string settings;        // "NAME = VALUE" lines
};

// The whole order, signed; empty with *error on a failure.
std::string SignedOrderText(const RolloutOrderFields& fields, evp_pkey_st* key, std::string* error);

// Lower-case hex of the SHA-256 of the text.
std::string Sha256Hex(const std::string& text);

}  // namespace vexlo
