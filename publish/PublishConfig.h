// The configuration file of publish (/etc/vexlo/publish.conf for the service): "key = value"
// lines whose keys are the long options (port = /dev/ttyUSB0, broker = mqtts://...), read
// with CLI11 and turned into options that the command line then overrides. Which keys there
// are, and which of them take a value, is the command line's to say: it is passed in. The file
// is read with the bounds of BoundedText.h; a problem names the line.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

// Whether the key (a long option's name) takes a value; nothing for a name that is no key.
using ConfigKeyTakesValue = std::function<std::optional<bool>(std::string_view key)>;

// Opens a text file of the broker's side (a configuration, a password file) to be read with
// BoundedLines: a file as it is, a FIFO read whole first with a bound, so that one that no
// program writes fails at once ("No program is writing the FIFO") and one that gives nothing
// for a few seconds fails too, instead of blocking for ever. False with "PATH: reason".
bool OpenBrokerText(const std::string& path, std::unique_ptr<std::istream>& in, std::string* error);

// The file's settings as "--key=value" (or "--key" for a switch set to true), in file order;
// false with *error naming the file, the line and the cause when it cannot be read or parsed
// (texts of the file in it made printable and cut short).
bool ReadConfigOptions(const std::string& path, const ConfigKeyTakesValue& takesValue,
                       std::vector<std::string>& options, std::string* error);

}  // namespace vexlo
