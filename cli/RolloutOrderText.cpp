/*
 * Builds the text of an order and signs it with OpenSSL. SignedOrderText first assembles the
 * header lines, an empty line and the settings, then signs exactly those bytes and appends the
 * signature as a base64 line. Any change to the order or spelling of the lines therefore changes
 * what is signed.
 */
#include "RolloutOrderText.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

namespace vexlo {

namespace {

constexpr std::size_t kSignatureBytes = 64;

}  // namespace

std::string SignedOrderText(const RolloutOrderFields& fields, evp_pkey_st* key,
                            std::string* error) {
    std::string text = "vexlo-order 1\n";
    text += "rollout: " + fields.rollout + "\n";
    text += "sequence: " + std::to_string(fields.sequence) + "\n";
    text += "expires: " + fields.expires + "\n";
    text += "vehicle: " + fields.vehicle + "\n";
    if (!fields.identification.empty()) {
        text += "identification: " + fields.identification + "\n";
    }
    text += "key: " + fields.key + "\n\n";
    // Appended as it is, so settings must end with a line break for the signature to get its own
    // line.
    text += fields.settings;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    unsigned char signature[kSignatureBytes];
    std::size_t size = sizeof signature;
    // Ed25519 hashes internally, so the digest is null and the whole text goes in one call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), signature, &size,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
        size != kSignatureBytes) {
        *error = "the key cannot sign (OpenSSL)";
        return {};
    }
    // 64 bytes make 22 groups of three, the last one padded, so 4 * 22 = 88 characters plus the
    // null that EVP_EncodeBlock adds.
    unsigned char base64[4 * ((kSignatureBytes + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(base64, signature, static_cast<int>(size));
    text += "signature: " + std::string(reinterpret_cast<char*>(base64), length) + "\n";
    return text;
}

std::string Sha256Hex(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xF];
    }
    return hex;
}

}  // namespace vexlo
