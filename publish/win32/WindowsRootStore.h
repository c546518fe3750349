// The certificates that Windows trusts, for the TLS library: without a CA file named, a broker's
// certificate is checked against the system's ROOT store, as the Linux build checks it against
// the system's CA folder.
#pragma once

// The system's headers first: OpenSSL's then take back the names that wincrypt.h defines as
// macros (X509_NAME, ...).
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <openssl/x509.h>
// clang-format on

#include <string>

namespace vexlo::win32 {

// Adds every certificate of source to target; returns how many it took (one target holds
// already counts too). One the TLS library cannot read is passed over.
int AddStoreCertificates(HCERTSTORE source, X509_STORE* target);

// Adds the certificates of the current user's and the machine's ROOT store (the user's view
// includes the machine's). False with the reason when the store cannot be opened.
bool AddSystemRoots(X509_STORE* target, std::string* error);

}  // namespace vexlo::win32
