#include "TlsContext.h"

#ifdef _WIN32
#include "WindowsRootStore.h"  // the system's headers before OpenSSL's
#endif

#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace vexlo {

namespace {

// The last part of an OpenSSL error line: "error:0A000086:SSL routines::certificate verify
// failed" gives "certificate verify failed".
std::string LastPart(std::string_view line) {
    const std::size_t colon = line.rfind(':');
    return std::string(colon == std::string_view::npos ? line : line.substr(colon + 1));
}

// Where the system's CAs come from when no CA file is named.
bool AddSystemCas(SSL_CTX* context, std::string* error) {
#ifdef _WIN32
    return win32::AddSystemRoots(SSL_CTX_get_cert_store(context), error);
#else
    (void)error;  // a missing CA folder is no error here: the check then trusts nothing
    SSL_CTX_set_default_verify_paths(context);
    return true;
#endif
}

}  // namespace

std::string NextTlsError() {
    const unsigned long code = ERR_get_error();
    if (code == 0) {
        return "no reason given";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return LastPart(text);
}

std::string TlsReasonInLog(std::string_view line) {
    constexpr std::string_view kTlsError = "OpenSSL Error";
    if (line.substr(0, kTlsError.size()) != kTlsError) {
        return {};
    }
    // An alert is the broker's verdict on this side (its certificate, say), not ours on it.
    const std::string reason = LastPart(line);
    return reason.find("alert") != std::string::npos ? "the broker refused this side: " + reason
                                                     : reason;
}

TlsContext::~TlsContext() {
    SSL_CTX_free(m_context);
}

bool TlsContext::Make(Settings settings, RefusalSink refused, std::string* error) {
    SSL_CTX_free(m_context);
    m_context = nullptr;
    m_settings = std::move(settings);
    m_refused = std::move(refused);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        *error = "cannot set up TLS (" + NextTlsError() + ")";
        return false;
    }
    // Held by this object only once every step has passed: a context that failed one is
    // freed, and Made() stays false.
    const auto fail = [&] {
        SSL_CTX_free(context);
        return false;
    };
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_app_data(context, this);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &TlsContext::Verify);
    // The host name (or address) must be the certificate's.
    X509_VERIFY_PARAM* check = SSL_CTX_get0_param(context);
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_ip_asc(check, m_settings.host.c_str()) != 1) {
        X509_VERIFY_PARAM_set1_host(check, m_settings.host.c_str(), 0);
    }
    ERR_clear_error();
    if (!m_settings.caFile.empty()) {
        if (SSL_CTX_load_verify_locations(context, m_settings.caFile.c_str(), nullptr) != 1) {
            *error = "cannot read the CA file " + m_settings.caFile + " (" + NextTlsError() + ")";
            return fail();
        }
    } else if (!AddSystemCas(context, error)) {
        return fail();
    }
    if (!m_settings.certFile.empty() &&
        SSL_CTX_use_certificate_chain_file(context, m_settings.certFile.c_str()) != 1) {
        *error = "cannot read the certificate " + m_settings.certFile + " (" + NextTlsError() + ")";
        return fail();
    }
    if (!m_settings.keyFile.empty()) {
        const std::string mismatch = "the key " + m_settings.keyFile +
                                     " does not belong to the certificate " + m_settings.certFile;
        if (SSL_CTX_use_PrivateKey_file(context, m_settings.keyFile.c_str(), SSL_FILETYPE_PEM) !=
            1) {
            // The library compares the key with the certificate as it reads it.
            const unsigned long code = ERR_peek_last_error();
            const bool wrongKey = ERR_GET_LIB(code) == ERR_LIB_X509 &&
                                  (ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH ||
                                   ERR_GET_REASON(code) == X509_R_KEY_TYPE_MISMATCH);
            *error = wrongKey ? mismatch
                              : "cannot read the key " + m_settings.keyFile + " (" +
                                    NextTlsError() + ")";
            ERR_clear_error();
            return fail();
        }
        if (SSL_CTX_check_private_key(context) != 1) {
            *error = mismatch;
            return fail();
        }
    }
    m_context = context;
    return true;
}

int TlsContext::UseFor(mosquitto* client) const {
    int rc = mosquitto_int_option(client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_void_option(client, MOSQ_OPT_SSL_CTX, m_context);
    }
    return rc;
}

// The first refusal of the chain is the reason the user sees; the sink keeps it.
int TlsContext::Verify(int good, X509_STORE_CTX* store) {
    if (good != 0) {
        return good;
    }
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* self = static_cast<const TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (self == nullptr || !self->m_refused) {
        return 0;
    }
    const int error = X509_STORE_CTX_get_error(store);
    self->m_refused(error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH
                        ? "the broker's certificate does not name the host " + self->m_settings.host
                        : std::string("certificate verify failed: ") +
                              X509_verify_cert_error_string(error));
    return 0;
}

}  // namespace vexlo
