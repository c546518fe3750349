// Fuzzes the vehicle's check of a remote profile order: every byte of PREFIX/rollout/order
// comes from the broker, so any bytes may come in, signed or not.
//
// Input: a first byte that picks the mode, then the bytes. Mode even: the bytes are the payload
// as the broker gives it (almost always refused at the signature). Mode odd: the bytes are an
// order's text, which the harness signs with the test key before the check, so that the checks
// after the signature (vehicle, sequence, expiry, identification, settings) are reached too.
// Beyond "no crash, no undefined behaviour" (the sanitizers), every run is checked against what
// the vehicle relies on:
//  - a refusal has a code and a reason, a taken order neither, and a payload past the bound is
//    refused for its size;
//  - a taken order names this vehicle, a sequence above the last one taken, an expiry after now
//    and settings that load takes;
//  - the signature covers every byte the vehicle acts on: the order's fields written out again
//    are exactly the signed text, and signing that text again gives the payload itself;
//  - a reason is printable UTF-8 (it reaches a broker and an operator's terminal).
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "ProfileOrder.h"
#include "TextRules.h"

namespace {

using vexlo::fuzz::Check;

// A key made for this harness alone (openssl genpkey -algorithm ed25519).
constexpr const char* kPrivateKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIOdRk2lI7gRycfpuLsboFUE7ZNJ0Z5m52j0D9RsblmVe\n"
    "-----END PRIVATE KEY-----\n";
constexpr const char* kPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAaiTt8jUDq92it2/4IvLIt+SnpjL5A7XvYHRNz72v+PA=\n"
    "-----END PUBLIC KEY-----\n";
constexpr std::uint64_t kLastSequence = 4;
constexpr std::int64_t kNow = 1797638400;  // 2026-12-19T00:00:00Z

struct Keys {
    vexlo::OrderSigningKey signing;
    std::vector<vexlo::OrderPublicKey> accepted;
    Keys() {
        Check(vexlo::ParseOrderSigningKey(kPrivateKey, signing).empty(), "the harness's key");
        Check(vexlo::ParseOrderPublicKeys(kPublicKey, accepted).empty(), "the harness's key");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const Keys keys;
    if (size == 0) {
        return 0;
    }
    std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        std::string signedText;
        Check(vexlo::SignOrder(payload, keys.signing, signedText).empty(), "signing works");
        payload = signedText;
    }
    vexlo::OrderContext context;
    context.accepted = &keys.accepted;
    context.vehicle = "vexlo/car1";
    context.lastSequence = kLastSequence;
    context.now = kNow;
    context.identification = "VexloSim v1.0.0";
    vexlo::ProfileOrder order;
    vexlo::ParsedSettings settings;
    bool repeat = false;
    const vexlo::OrderRefusal refusal =
        vexlo::CheckProfileOrder(payload, context, order, settings, &repeat);
    Check(refusal.reason.empty() == !refusal, "a refusal has a reason, a taken order none");
    Check(vexlo::PrintableUtf8(refusal.reason) == refusal.reason, "a reason is printable UTF-8");
    if (payload.size() > vexlo::kMaxOrderBytes) {
        Check(refusal.code == vexlo::OrderCode::Size, "a payload past the bound is refused for it");
    }
    Check(!repeat || refusal.code == vexlo::OrderCode::Sequence, "a repeat is a sequence refusal");
    if (refusal) {
        return 0;
    }
    const vexlo::OrderFields& fields = order.fields;
    Check(fields.vehicle == context.vehicle, "a taken order is this vehicle's");
    Check(fields.sequence > kLastSequence, "a taken order's sequence rises");
    Check(fields.expires > kNow, "a taken order has not expired");
    Check(fields.identification.empty() || fields.identification == context.identification,
          "a taken order is for this controller");
    Check(settings.problems.empty(), "a taken order's settings are ones load takes");
    Check(vexlo::MakeOrderText(fields) == order.signedText,
          "the fields written out again are the signed text");
    std::string again;
    Check(vexlo::SignOrder(order.signedText, keys.signing, again).empty() && again == payload,
          "the signature covers every byte before the signature line");
    return 0;
}
