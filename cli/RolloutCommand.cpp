// rollout: a profile to the fleet. This file holds the dispatch to the four parts and keygen,
// which makes the operator's signing key.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

#include "Commands.h"
#include "ProfileOrder.h"
#include "RolloutCommand.h"
#include "RolloutKeyFile.h"
#include "TextRules.h"

namespace vexlo {

namespace {

constexpr const char* kPublicSuffix = ".pub";

// These deleters let unique_ptr free the OpenSSL objects on every return path, the early failures
// included.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// The PEM text that `write` puts into a memory BIO; empty on a failure.
template <typename Write>
std::string PemText(Write write) {
    // The BIO owns the bytes, and BIO_get_mem_data only points into them, so the text is copied
    // out before the BIO is freed at the return.
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) {
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    std::string text(data, static_cast<std::size_t>(size));
    // The private key's bytes are not left in freed memory.
    OPENSSL_cleanse(data, static_cast<std::size_t>(size));
    return text;
}

// The fingerprint the vehicles know the key by, from its DER SubjectPublicKeyInfo.
std::string FingerprintOf(EVP_PKEY* key) {
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself; it has to go back through
    // OPENSSL_free once the fingerprint is made.
    unsigned char* der = nullptr;
    const int size = i2d_PUBKEY(key, &der);
    if (size <= 0) {
        return {};
    }
    const std::string fingerprint =
        KeyFingerprint(std::string_view(reinterpret_cast<const char*>(der), size));
    OPENSSL_free(der);
    return fingerprint;
}

}  // namespace

// Makes both PEM texts and the fingerprint in memory before it touches the disk, so a failure in
// OpenSSL leaves no file behind. The private file is then made first and the public one second,
// and a failure of the second takes the first away again.
int RunRolloutKeygen(const CliContext& context) {
    const std::vector<std::string>& args = context.line.arguments;
    // The first argument is the word "keygen" itself, so two arguments mean exactly one FILE.
    if (args.size() != 2) {
        return context.UsageError("'rollout keygen' takes one FILE: where the private key goes");
    }
    const std::string& path = args[1];
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        return context.Report(CliError{kExitFailure, "cannot make an Ed25519 key (OpenSSL)"});
    }
    // Not const, because its bytes are overwritten once the file is written. The null cipher and
    // passphrase make the PEM unencrypted, so only the file's access rights protect the key.
    std::string privateText = PemText([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const std::string publicText =
        PemText([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); });
    const std::string fingerprint = FingerprintOf(key.get());
    // Each helper returns an empty string on failure, so this one test covers all three.
    if (privateText.empty() || publicText.empty() || fingerprint.empty()) {
        return context.Report(CliError{kExitFailure, "cannot write the key as PEM (OpenSSL)"});
    }
    std::string error;
    const bool madePrivate = CreateKeyFile(path, privateText, KeyFileAccess::OwnerOnly, &error);
    // Wiped before the result is looked at, so that the failure path does not leave the key in
    // memory either.
    OPENSSL_cleanse(privateText.data(), privateText.size());
    if (!madePrivate) {
        return context.Report(CliError{kExitFailure, error + " (keygen writes over no file)"});
    }
    // The suffix is added to the whole name: "fleet.pem" gets "fleet.pem.pub" beside it.
    if (!CreateKeyFile(path + kPublicSuffix, publicText, KeyFileAccess::Public, &error)) {
        std::remove(path.c_str());  // made just above: no key without its public half
        return context.Report(CliError{kExitFailure, error + " (keygen writes over no file)"});
    }
    context.io.out << fingerprint << '\n';
    context.Note("the private key is " + path + " (its owner's only), the public half " + path +
                 kPublicSuffix + ": give it to the vehicles' --accept-profiles");
    return kExitOk;
}

int RunRollout(const CliContext& context) {
    const std::vector<std::string>& args = context.line.arguments;
    // The first argument picks the part. An empty list gives an empty word, since front() may not
    // be called on it, and that word matches no part and ends in the usage error that lists them.
    const std::string part = args.empty() ? std::string() : args.front();
    if (part == "keygen") return RunRolloutKeygen(context);
    if (part == "plan") return RunRolloutPlan(context);
    if (part == "start") return RunRolloutStart(context);
    if (part == "status") return RunRolloutStatus(context);
    return context.UsageError(part.empty() ? "give keygen, plan, start or status"
                                           : "unknown rollout command '" + PrintableUtf8(part) +
                                                 "': give keygen, plan, start or status");
}

}  // namespace vexlo
