#include "WindowsRootStore.h"

#include <openssl/err.h>

#include "WideText.h"

namespace vexlo::win32 {

int AddStoreCertificates(HCERTSTORE source, X509_STORE* target) {
    int added = 0;
    const CERT_CONTEXT* certificate = nullptr;
    // The enumeration frees the previous context on each step, and the last one when it ends.
    while ((certificate = CertEnumCertificatesInStore(source, certificate)) != nullptr) {
        if (certificate->dwCertEncodingType != X509_ASN_ENCODING) {
            continue;
        }
        const unsigned char* der = certificate->pbCertEncoded;
        X509* parsed = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
        if (parsed == nullptr) {
            continue;  // a form the TLS library does not read; the rest still count
        }
        if (X509_STORE_add_cert(target, parsed) == 1) {
            ++added;
        }
        X509_free(parsed);
    }
    // Refusals of duplicates and unreadable certificates were passed over on purpose; they must
    // not be read later as the reason of some other failure.
    ERR_clear_error();
    return added;
}

bool AddSystemRoots(X509_STORE* target, std::string* error) {
    const HCERTSTORE root =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT");
    if (root == nullptr) {
        *error =
            "cannot open the system's ROOT certificate store: " + SystemErrorText(GetLastError());
        return false;
    }
    AddStoreCertificates(root, target);
    CertCloseStore(root, 0);
    return true;
}

}  // namespace vexlo::win32
