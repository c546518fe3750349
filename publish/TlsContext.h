// TlsContext: the TLS side of every connection to a broker, for publish and fleet alike. TLS 1.2
// at least; the broker's certificate checked against the CA file named, or else the system's CAs
// (on Windows its ROOT store); the host name (or address) the broker was reached by checked
// against the certificate; the client's certificate and key when given. The files are read once,
// when the context is made, so that a bad one is said at the start.
//
// libmosquitto reports a failed handshake only as "TLS error"; the context tells the exact
// reason of a refused certificate as it happens, for the message the user sees.
#pragma once

#include <functional>
#include <string>
#include <string_view>

struct mosquitto;
struct ssl_ctx_st;
struct x509_store_ctx_st;

namespace vexlo {

class TlsContext {
public:
    struct Settings {
        std::string host;    // as the broker is reached: the certificate must name it
        std::string caFile;  // empty: the system's CAs
        std::string certFile;
        std::string keyFile;
    };
    // Called on the library's network thread with the reason of each certificate of the
    // broker's chain that the check refuses ("certificate verify failed: ...", "the broker's
    // certificate does not name the host ..."); the first of an attempt is the one to show.
    using RefusalSink = std::function<void(const std::string& reason)>;

    TlsContext() = default;
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // Reads the CA, certificate and key; false with what went wrong in *error ("cannot read the
    // CA file PATH (reason)", "the key PATH does not belong to the certificate PATH", ...).
    bool Make(Settings settings, RefusalSink refused, std::string* error);
    bool Made() const { return m_context != nullptr; }
    // Gives the context to a client as it is: the library adds no CA, certificate or check of
    // its own. A libmosquitto result code.
    int UseFor(mosquitto* client) const;

private:
    // The TLS library's verdict on one certificate of the broker's chain.
    static int Verify(int good, x509_store_ctx_st* store);

    Settings m_settings;
    RefusalSink m_refused;
    ssl_ctx_st* m_context = nullptr;  // SSL_CTX
};

// The reason of the TLS library's oldest queued error, its queue then cleared; "no reason
// given" when it holds none.
std::string NextTlsError();

// The reason in a line of libmosquitto's log when the line reports a failed handshake
// ("OpenSSL Error[0]: error:0A000418:SSL routines::tlsv1 alert unknown ca" gives "the broker
// refused this side: tlsv1 alert unknown ca"); empty for any other line.
std::string TlsReasonInLog(std::string_view line);

}  // namespace vexlo
