// The certificates that Windows trusts, for the TLS library: without a CA file named, a broker's
// certificate is checked against the system's ROOT store, as the Linux build checks it against
// the system's CA folder.
#pragma once

#include <openssl/x509.h>
#include <wincrypt.h>
#include <windows.h>

#include <string>

namespace vexlo::win32 {

// Adds every certificate of source to target; returns how many were added. One the TLS library
// cannot read, or that target holds already, is passed over.
int AddStoreCertificates(HCERTSTORE source, X509_STORE* target);

// Adds the certificates of the current user's and the machine's ROOT store (the user's view
// includes the machine's). False with the reason when the store cannot be opened.
bool AddSystemRoots(X509_STORE* target, std::string* error);

}  // namespace vexlo::win32
