// The broker that --broker names: mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexlo {

struct BrokerAddress {
    bool tls = false;
    std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
    int port = 1883;   // 1883 for mqtt://, 8883 for mqtts:// unless given

    // The address in the client library's form: tcp://HOST:PORT or ssl://HOST:PORT.
    std::string LibraryUri() const;
    // As the user wrote it, for messages.
    std::string Text() const;
};

// Nothing, with *error saying what is expected, for any other text.
std::optional<BrokerAddress> ParseBrokerAddress(std::string_view text, std::string* error);

}  // namespace vexlo
