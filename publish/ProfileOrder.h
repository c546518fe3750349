// ProfileOrder: the signed document by which an operator asks one vehicle to take settings, as
// text, its strict and bounded reading, its signing and checking with Ed25519 through OpenSSL,
// and the operator keys (PEM) with their fingerprints. The vehicle (publish --accept-profiles)
// and the operator's side (rollout) share it, so that both read one format.
//
// The order is UTF-8 text with LF line ends; the signature covers every byte before its last
// line:
//
//   vexlo-order 1
//   rollout: ID                      1 to 64 of A-Z a-z 0-9 . _ -
//   sequence: N                      decimal, 1 to 2^63-1, no leading zero
//   expires: 2026-12-19T08:00:00Z    UTC, exactly this form
//   vehicle: vexlo/car1              the vehicle's topic prefix, exactly
//   identification: VexloSim v1.0.0  optional: the controller it is for
//   key: SHA256:<64 hex>             the fingerprint of the signing key
//   (an empty line)
//   THUMP Timeout = 3000             the settings, as `vexlo dump` writes them (load's rules)
//   signature: <base64 of the 64-byte Ed25519 signature>
//
// The header lines come in this order, each "name: value" with one blank after the colon and
// none at the end. The fingerprint is "SHA256:" and the lower-case hex of the SHA-256 of the
// key's DER SubjectPublicKeyInfo (`openssl pkey -pubin -in op.pub -outform DER | sha256sum`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SettingsFile.h"

namespace vexlo {

// An order is small: forty settings in the dump's format with their comments take about 4 KiB.
// Past this bound it is refused unread.
constexpr std::size_t kMaxOrderBytes = 16 * 1024;
constexpr std::size_t kMaxRolloutIdBytes = 64;
constexpr std::size_t kMaxVehicleBytes = 256;
constexpr std::size_t kMaxIdentificationBytes = 64;
// A key file holds a few public keys: more than this many is no key file.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;
constexpr std::size_t kMaxAcceptedKeys = 16;
constexpr std::uint64_t kMaxOrderSequence = 0x7FFFFFFFFFFFFFFFull;
constexpr std::string_view kOrderFirstLine = "vexlo-order 1";
constexpr std::string_view kSignaturePrefix = "signature: ";

// Why an order was refused or failed, by its code in the result (PREFIX/rollout/result). The
// order of the first ten is the order in which a vehicle checks: the first refusal wins.
enum class OrderCode {
    None,            // taken
    Size,            // "size": past kMaxOrderBytes
    Format,          // "format": not an order of this form
    Signature,       // "signature": no valid signature of an accepted key
    Vehicle,         // "vehicle": another vehicle's order
    Sequence,        // "sequence": not above the last one this vehicle took (a replay)
    Expired,         // "expired": by the vehicle's clock
    Identification,  // "identification": for another controller
    Settings,        // "settings": a settings text that load refuses
    Budget,          // "budget": would write a setting more often a day than allowed
    Safety,          // "safety": the safety rules (ProfileRules.h) refuse it
    Controller,      // "controller": the controller failed an exchange
    Stored,          // "stored": the controller stored another value than asked
    Lost,            // "lost": the controller went away in the middle
};

// The code as the result gives it ("" for None).
const char* OrderCodeName(OrderCode code);

struct OrderRefusal {
    OrderCode code = OrderCode::None;
    std::string reason;  // for the operator, UTF-8, texts from the order made printable

    explicit operator bool() const { return code != OrderCode::None; }
};

// What an order says, before or after it is signed.
struct OrderFields {
    std::string rollout;
    std::uint64_t sequence = 0;
    std::int64_t expires = 0;  // seconds since 1970-01-01T00:00:00Z
    std::string vehicle;
    std::string identification;  // empty: any controller
    std::string key;             // "SHA256:..." of the signing key
    std::string settings;        // the settings text, LF line ends
};

struct ProfileOrder {
    OrderFields fields;
    std::string signedText;  // every byte before the signature line
    std::string signature;   // the 64 bytes
};

// Reads the order's form: the bound, then every line of the envelope. The settings text is read
// apart (ParseOrderSettings), after the signature is checked.
OrderRefusal ParseProfileOrder(std::string_view payload, ProfileOrder& order);

// The settings text read with load's rules.
ParsedSettings ParseOrderSettings(const ProfileOrder& order);

// "2026-12-19T08:00:00Z" and back; nothing for any other text or a date that does not exist.
std::string FormatOrderTime(std::int64_t seconds);
bool ParseOrderTime(std::string_view text, std::int64_t& seconds);

// An operator's public key: its fingerprint and its DER SubjectPublicKeyInfo.
struct OrderPublicKey {
    std::string fingerprint;
    std::string der;
};

// The operator's private key, held as its 32 raw bytes (wiped when it goes).
class OrderSigningKey {
public:
    OrderSigningKey() = default;
    ~OrderSigningKey();
    OrderSigningKey(const OrderSigningKey&) = delete;
    OrderSigningKey& operator=(const OrderSigningKey&) = delete;

    const std::string& Fingerprint() const { return m_fingerprint; }
    const OrderPublicKey& Public() const { return m_public; }

private:
    friend std::string ParseOrderSigningKey(std::string_view pem, OrderSigningKey& key);
    friend std::string SignOrder(std::string_view unsignedText, const OrderSigningKey& key,
                                 std::string& signedText);
    std::string m_raw;
    std::string m_fingerprint;
    OrderPublicKey m_public;
};

// The keys of a PEM text of one or more public keys (other text between them is ignored): an
// empty text on success, else why ("the key 2 is not an Ed25519 key"). At least one key; the
// same key twice counts once.
std::string ParseOrderPublicKeys(std::string_view pem, std::vector<OrderPublicKey>& keys);
// The same from a file (bounded by kMaxKeyFileBytes): "PATH: reason" on failure.
std::string ReadOrderPublicKeys(const std::string& path, std::vector<OrderPublicKey>& keys);
// An Ed25519 private key in PEM (PKCS#8, unencrypted): empty on success, else why.
std::string ParseOrderSigningKey(std::string_view pem, OrderSigningKey& key);
std::string ReadOrderSigningKey(const std::string& path, OrderSigningKey& key);

// "SHA256:" and the lower-case hex of the SHA-256 of the DER.
std::string KeyFingerprint(std::string_view der);

// The order's text without its signature line; the fields are not checked (MakeOrderText of
// fields that ParseProfileOrder would refuse makes an order that is refused).
std::string MakeOrderText(const OrderFields& fields);
// Signs the text and gives it with its signature line: empty on success, else why.
std::string SignOrder(std::string_view unsignedText, const OrderSigningKey& key,
                      std::string& signedText);

// Whether the signature is valid and made by the accepted key whose fingerprint the order
// names: a refusal with code Signature otherwise.
OrderRefusal CheckOrderSignature(const ProfileOrder& order,
                                 const std::vector<OrderPublicKey>& accepted);

// What the vehicle knows when an order comes.
struct OrderContext {
    const std::vector<OrderPublicKey>* accepted = nullptr;
    std::string vehicle;             // its topic prefix
    std::uint64_t lastSequence = 0;  // the last order it took (0: none)
    std::int64_t now = 0;            // its clock, seconds since the epoch
    std::string identification;      // the controller's, in UTF-8, blanks at the end removed
};

// The checks that need no controller, in their order, the first refusal winning: size, format,
// signature, vehicle, sequence, expiry, identification, settings. An order whose sequence equals
// lastSequence is refused with code Sequence too; *repeat then tells that it is the one taken
// already (a retained order comes again on every connection) so that it can be passed over.
// settings receives the parsed settings when every check passed.
OrderRefusal CheckProfileOrder(std::string_view payload, const OrderContext& context,
                               ProfileOrder& order, ParsedSettings& settings,
                               bool* repeat = nullptr);

}  // namespace vexlo
