/*
 * Formats the fingerprint of an OpenSSL key and loads a key from a PEM file. ReadSigningKey reads
 * a bounded text, tries it as a private key, then, if the caller permits, as a public one, and
 * refuses all but Ed25519. SigningKey owns the result; KeyFingerprint only borrows its key.
 */
#include "RolloutKeys.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "BoundedText.h"

namespace vexlo {

namespace {

// A PEM key file is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

}  // namespace

void SigningKeyFree::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

std::string KeyFingerprint(evp_pkey_st* key) {
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, so it has to be released with
    // OPENSSL_free once hashed.
    const int size = i2d_PUBKEY(key, &der);
    if (size <= 0) {
        return {};
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<std::size_t>(size), digest);
    OPENSSL_free(der);
    static const char kHex[] = "0123456789abcdef";
    std::string text = "SHA256:";
    for (unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
}

SigningKey ReadSigningKey(const std::string& path, bool wantPrivate, std::string* error) {
    std::ifstream file;
    if (!OpenTextFile(path, file, error)) {
        return nullptr;
    }
    // One byte beyond the limit tells a file of exactly 65536 bytes, which passes, from a longer
    // one.
    std::string text(kMaxKeyFileBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxKeyFileBytes) {
        *error = path + ": larger than a key file (" + std::to_string(kMaxKeyFileBytes) +
                 " bytes at most)";
        return nullptr;
    }
    // The BIO reads from text without copying it, so text must stay unchanged until BIO_free.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    // No password prompt: a null callback with an empty password fails on an encrypted key.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(""));
    if (key == nullptr && !wantPrivate) {
        BIO_free(bio);
        // The first attempt has consumed the BIO, so the second starts on a new one over the same
        // text.
        bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    }
    BIO_free(bio);
    std::fill(text.begin(), text.end(), '\0');
    SigningKey owned(key);
    if (!owned) {
        *error = path + (wantPrivate ? ": no private key in PEM (vexlo rollout keygen makes one)"
                                     : ": no key in PEM");
        return nullptr;
    }
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        *error = path + ": not an Ed25519 key";
        return nullptr;
    }
    return owned;
}

}  // namespace vexlo
