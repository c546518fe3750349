// The operator's key as rollout uses it: its fingerprint, and the key read from its PEM file.
#pragma once

#include <memory>
#include <string>

struct evp_pkey_st;

namespace vexlo {

struct SigningKeyFree {
    void operator()(evp_pkey_st* key) const;
};
using SigningKey = std::unique_ptr<evp_pkey_st, SigningKeyFree>;

// "SHA256:" and the lower-case hex of the SHA-256 of the public key's DER
// SubjectPublicKeyInfo; empty on a failure.
std::string KeyFingerprint(evp_pkey_st* key);

// The Ed25519 key of a PEM file: a private key (wantPrivate), or else a private or a public
// one. Null with *error that names the file.
SigningKey ReadSigningKey(const std::string& path, bool wantPrivate, std::string* error);

}  // namespace vexlo
