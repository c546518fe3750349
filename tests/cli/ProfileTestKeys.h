// Operator keys for the tests of remote profiles (made once with `openssl genpkey -algorithm
// ed25519`), and an order that openssl alone signed with the first, as the manual says to.
#pragma once

namespace vexlo::test {

inline constexpr const char* kOperatorKeyA =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIOdRk2lI7gRycfpuLsboFUE7ZNJ0Z5m52j0D9RsblmVe\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr const char* kOperatorPublicA =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAaiTt8jUDq92it2/4IvLIt+SnpjL5A7XvYHRNz72v+PA=\n"
    "-----END PUBLIC KEY-----\n";
// `openssl pkey -pubin -in a.pub -outform DER | sha256sum`
inline constexpr const char* kFingerprintA =
    "SHA256:97674975bc3f215a875ee350ba02710240d9f47bbb42e44edfcfc25451e205a6";

inline constexpr const char* kOperatorKeyB =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEICiplIjOgtBSMk4kYP5/RuwnxBx7L5t3kUDQLNL3pbLo\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr const char* kOperatorPublicB =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAn9sanftXtoZS86WojSFkZ2LrOaI21i5r+SaJ4M2ffsY=\n"
    "-----END PUBLIC KEY-----\n";

// A key that no test accepts.
inline constexpr const char* kOperatorKeyC =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEICGCzRtEUuTxk8pcy5IAS5ECWURMnTWVPHG5pChu6iAc\n"
    "-----END PRIVATE KEY-----\n";

// A P-256 key: a public key, but no Ed25519 one.
inline constexpr const char* kEcPublic =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE57Z7t2wATMA0nV3m1/pGbuiZpoov\n"
    "S0WxRh6mzkpiazXCeFFnpDRZ3YrYXj1tRGByfZ1jez/g6jH7uA9FTOg6Qg==\n"
    "-----END PUBLIC KEY-----\n";

// Signed with `openssl pkeyutl -sign -inkey a.pem -rawin -in order.txt | base64 -w0`.
inline constexpr const char* kOpensslSignedOrder =
    "vexlo-order 1\n"
    "rollout: golden-1\n"
    "sequence: 7\n"
    "expires: 2030-01-01T00:00:00Z\n"
    "vehicle: vexlo/car1\n"
    "identification: VexloSim v1.0.0\n"
    "key: SHA256:97674975bc3f215a875ee350ba02710240d9f47bbb42e44edfcfc25451e205a6\n"
    "\n"
    "# a comment\n"
    "THUMP Timeout = 3000\n"
    "signature: "
    "XvzdBZ0lfg0y5dK6UpG/G8Z55XaLEuiZw2jdsLKvsqhBnGRLRVgQknl17XfdPlou9JuBh7O2SRWXp7r7aay9DQ==\n";

}  // namespace vexlo::test
