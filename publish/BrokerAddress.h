// The broker that --broker names: mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]
// (TLS). A password never belongs there: it would show in the process list, the service's
// file and every message that names the address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexlo {

struct BrokerAddress {
    bool tls = false;
    std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
    int port = 1883;   // 1883 for mqtt://, 8883 for mqtts:// unless given
    std::string user;  // the user name given in the address, or empty

    // The address in the client library's form: tcp://HOST:PORT or ssl://HOST:PORT.
    std::string LibraryUri() const;
    // As the user wrote it, for messages.
    std::string Text() const;
};

// Nothing, with *error saying what is expected, for any other text; never with the text
// itself in *error.
std::optional<BrokerAddress> ParseBrokerAddress(std::string_view text, std::string* error);

// The address as a message may show it: a password in it (mqtt://USER:PASSWORD@HOST) is
// replaced by "****".
std::string BrokerTextForMessages(std::string_view text);

}  // namespace vexlo
