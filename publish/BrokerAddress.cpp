#include "BrokerAddress.h"

#include <algorithm>
#include <charconv>

namespace vexlo {

namespace {

constexpr int kMqttPort = 1883;
constexpr int kMqttsPort = 8883;

std::string HostForUri(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

std::string BrokerAddress::LibraryUri() const {
    return std::string(tls ? "ssl://" : "tcp://") + HostForUri(host) + ":" + std::to_string(port);
}

std::string BrokerAddress::Text() const {
    return std::string(tls ? "mqtts://" : "mqtt://") + HostForUri(host) + ":" +
           std::to_string(port);
}

std::optional<BrokerAddress> ParseBrokerAddress(std::string_view text, std::string* error) {
    const std::string expected = "give mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    BrokerAddress address;
    if (text.substr(0, 7) == "mqtt://") {
        text.remove_prefix(7);
        address.port = kMqttPort;
    } else if (text.substr(0, 8) == "mqtts://") {
        text.remove_prefix(8);
        address.tls = true;
        address.port = kMqttsPort;
    } else {
        *error = expected;
        return std::nullopt;
    }
    // The last '@': a password (refused below) may hold any character, '@' and '/' among them.
    if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = text.substr(0, at);
        if (userInfo.find(':') != std::string_view::npos) {
            *error =
                "a password does not belong in the broker address (it would show in the "
                "process list and in messages): give the user with --user and the "
                "password with --password-file FILE or $VEXLO_MQTT_PASSWORD";
            return std::nullopt;
        }
        const bool printable = std::none_of(userInfo.begin(), userInfo.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == ' ';
        });
        if (userInfo.empty() || !printable) {
            *error = "give mqtt://[USER@]HOST[:PORT] with a user name of printable characters";
            return std::nullopt;
        }
        address.user = std::string(userInfo);
        text.remove_prefix(at + 1);
    }
    if (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {  // [::1]:1883
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            *error = expected;
            return std::nullopt;
        }
        address.host = std::string(text.substr(1, close - 1));
        text.remove_prefix(close + 1);
        if (!text.empty()) {
            if (text.front() != ':') {
                *error = expected;
                return std::nullopt;
            }
            portText = text.substr(1);
        }
    } else {
        const std::size_t colon = text.find(':');
        address.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = text.substr(colon + 1);
        }
    }
    if (address.host.empty() || address.host.find_first_of("/?#@ ") != std::string::npos) {
        *error = expected;
        return std::nullopt;
    }
    if (!portText.empty() || text.find(':') != std::string_view::npos) {
        int port = 0;
        const auto [end, failure] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (failure != std::errc() || end != portText.data() + portText.size() || port < 1 ||
            port > 65535) {
            *error = "the port must be a number from 1 to 65535";
            return std::nullopt;
        }
        address.port = port;
    }
    return address;
}

std::string BrokerTextForMessages(std::string_view text) {
    const std::size_t scheme = text.find("://");
    const std::size_t at = text.rfind('@');
    if (scheme == std::string_view::npos || at == std::string_view::npos || at < scheme) {
        return std::string(text);
    }
    const std::size_t colon = text.find(':', scheme + 3);
    if (colon >= at) {
        return std::string(text);  // a user name alone
    }
    return std::string(text.substr(0, colon + 1)) + "****" + std::string(text.substr(at));
}

}  // namespace vexlo
