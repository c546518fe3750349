// The certificates of a Windows store reach the TLS library's store: a broker's certificate from
// a CA placed in the store is trusted, one from any other CA is not.
// clang-format off
#include "WindowsRootStore.h"  // the system's headers before OpenSSL's
// clang-format on
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace vexlo::win32 {
namespace {

// One deleter with an overload for each OpenSSL type, so the pointer types below can share it and
// each object meets its matching free function.
struct Freer {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
using Certificate = std::unique_ptr<X509, Freer>;
using Key = std::unique_ptr<EVP_PKEY, Freer>;

Key MakeKey() {
    // Key generation gives null on failure; SetUp asserts on the keys before they are used.
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

// A certificate for name, signed by issuer (itself when issuer is null: a CA's own).
Certificate MakeCertificate(const std::string& name, EVP_PKEY* key, X509* issuer,
                            EVP_PKEY* issuerKey, long serial) {
    Certificate certificate(X509_new());
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // The validity begins an hour in the past, so a certificate made just now is already valid
    // when it is checked.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600L * 24 * 30);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    // Verification finds an issuer by matching this name with a CA's subject, so it must be copied
    // from the CA's certificate. Without an issuer both names are the same and the certificate is
    // self-signed.
    X509_set_issuer_name(certificate.get(),
                         issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509_set_pubkey(certificate.get(), key);
    // Just the self-signed ones are marked as CAs. Without the mark, a certificate signed by them
    // would not be accepted.
    if (issuer == nullptr) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
        X509_EXTENSION* ca =
            X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, "critical,CA:TRUE");
        X509_add_ext(certificate.get(), ca, -1);
        // Adding the extension stores a copy, so the one made here still has to be freed.
        X509_EXTENSION_free(ca);
    }
    // Signing comes last because the signature covers the fields set above; a later change would
    // invalidate it.
    X509_sign(certificate.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return certificate;
}

std::vector<unsigned char> Der(X509* certificate) {
    // The first call, with a null target, just returns the encoded length.
    const int size = i2d_X509(certificate, nullptr);
    std::vector<unsigned char> der(static_cast<std::size_t>(size));
    // The encoder moves this pointer past the bytes it writes, so it gets a variable of its own
    // instead of the vector's pointer.
    unsigned char* out = der.data();
    i2d_X509(certificate, &out);
    return der;
}

// The verdict of the TLS library on a certificate, against a store.
int Verify(X509_STORE* store, X509* certificate) {
    std::unique_ptr<X509_STORE_CTX, Freer> context(X509_STORE_CTX_new());
    // No extra certificates are passed along, so an issuer can come from the store alone.
    X509_STORE_CTX_init(context.get(), store, certificate, nullptr);
    // The return value says only whether it passed; the reason is read from the context
    // afterwards.
    X509_verify_cert(context.get());
    return X509_STORE_CTX_get_error(context.get());
}

// Sets up two CAs with the same kind of certificate, of which one goes into the Windows store, so
// that trust can depend on nothing but membership. The tests fill the TLS store themselves.
class WindowsRootStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_placedKey = MakeKey();
        m_otherKey = MakeKey();
        m_brokerKey = MakeKey();
        ASSERT_TRUE(m_placedKey && m_otherKey && m_brokerKey);
        m_placed = MakeCertificate("Placed CA", m_placedKey.get(), nullptr, nullptr, 1);
        m_other = MakeCertificate("Other CA", m_otherKey.get(), nullptr, nullptr, 2);
        // A store in memory starts empty and leaves the machine's own certificate stores
        // untouched.
        m_windowsStore = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        ASSERT_NE(m_windowsStore, nullptr);
        const std::vector<unsigned char> der = Der(m_placed.get());
        ASSERT_TRUE(CertAddEncodedCertificateToStore(m_windowsStore, X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_ALWAYS, nullptr));
        // New for each test, so trust added by one does not reach another.
        m_tlsStore.reset(X509_STORE_new());
    }
    void TearDown() override {
        // TearDown also runs when an assertion ended SetUp early, and the handle may then still be
        // null.
        if (m_windowsStore != nullptr) {
            CertCloseStore(m_windowsStore, 0);
        }
    }

    Key m_placedKey, m_otherKey, m_brokerKey;
    Certificate m_placed, m_other;
    HCERTSTORE m_windowsStore = nullptr;
    std::unique_ptr<X509_STORE, Freer> m_tlsStore;
};

TEST_F(WindowsRootStoreTest, OnlyWhatTheStoreHoldsIsTrusted) {
    // The result counts the certificates taken over. An assertion, because the verdicts below mean
    // nothing if the CA did not arrive.
    ASSERT_EQ(AddStoreCertificates(m_windowsStore, m_tlsStore.get()), 1);
    // Read twice: the second copy is no error.
    EXPECT_EQ(AddStoreCertificates(m_windowsStore, m_tlsStore.get()), 1);

    struct Case {
        const char* name;
        // Borrowed from the fixture. Null selects the case in which the other CA presents its own
        // certificate.
        X509* issuer;
        EVP_PKEY* issuerKey;
        int verdict;
    };
    const Case cases[] = {
        {"broker certified by the CA in the store", m_placed.get(), m_placedKey.get(), X509_V_OK},
        {"broker certified by another CA", m_other.get(), m_otherKey.get(),
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"the other CA itself", nullptr, m_otherKey.get(), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
    };
    long serial = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two cases differ in the issuer alone and get serials 11 and 12, clear of the
        // CAs' 1 and 2. The third rebuilds the other CA's certificate with the same name, key and
        // serial.
        Certificate broker =
            c.issuer != nullptr
                ? MakeCertificate("broker.test", m_brokerKey.get(), c.issuer, c.issuerKey, ++serial)
                : MakeCertificate("Other CA", m_otherKey.get(), nullptr, nullptr, 2);
        EXPECT_EQ(Verify(m_tlsStore.get(), broker.get()), c.verdict)
            << X509_verify_cert_error_string(Verify(m_tlsStore.get(), broker.get()));
    }
}

TEST_F(WindowsRootStoreTest, AnEmptyStoreTrustsNothing) {
    const HCERTSTORE empty = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(empty, nullptr);
    // An empty store is a valid input with a count of 0.
    EXPECT_EQ(AddStoreCertificates(empty, m_tlsStore.get()), 0);
    CertCloseStore(empty, 0);
    Certificate broker =
        MakeCertificate("broker.test", m_brokerKey.get(), m_placed.get(), m_placedKey.get(), 3);
    // The Windows store of the fixture does hold this broker's CA, but it was not added to the TLS
    // store here, so the issuer stays unknown.
    EXPECT_EQ(Verify(m_tlsStore.get(), broker.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

// Reads the real root store of the machine. How many roots it holds varies, so just the success is
// checked, with the error text shown on failure.
TEST_F(WindowsRootStoreTest, TheSystemRootStoreOpens) {
    std::string error;
    EXPECT_TRUE(AddSystemRoots(m_tlsStore.get(), &error)) << error;
}

}  // namespace
}  // namespace vexlo::win32
