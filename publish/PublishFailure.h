// How telemetry says that it cannot go on: the class of the failure and the words for the user.
// The command line turns the class into its exit status.
#pragma once

#include <optional>
#include <string>

namespace vexlo {

struct PublishFailure {
    enum class Kind {
        Local,  // the spool or the client library (a file, memory)
        Login,  // the broker refused the user name or password
        Tls,    // the TLS check failed (certificate, host name, key)
    };
    Kind kind = Kind::Local;
    std::string text;
};

// No value means success.
using PublishOutcome = std::optional<PublishFailure>;

}  // namespace vexlo
