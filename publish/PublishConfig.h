// The configuration file of publish (/etc/vexlo/publish.conf for the service, publish.conf in
// the program data folder on Windows): "key = value" lines whose keys are the long options
// (port = /dev/ttyUSB0, broker = mqtts://...), turned into options that the command line then
// overrides. Which keys there are, and which of them take a value, is the command line's to
// say: it is passed in. The file is read with the bounds of BoundedText.h.
//
// The rules, as a user of such files expects them:
//  - blank lines and lines whose first character (after blanks) is '#' or ';' are comments;
//  - a [publish] section may hold the keys (the top of the file holds them too); a key in any
//    other section is unknown;
//  - a value is the rest of the line after '=', without the blanks around it: blanks inside are
//    kept (spool = C:\My Spool Dir), and a '#' after a blank starts a comment
//    (broker = mqtt://b # the broker), while one inside a word is text (topic = a/#b);
//  - a value in double or single quotes is taken as it stands between them, '#' and blanks
//    included; after the closing quote only a comment may follow;
//  - a line without '=', an empty key, an unknown key, a missing value, a switch that is
//    neither true nor false, and a key given twice are errors; every error names its line, and
//    all of them are listed.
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

// One setting of the file: "--key=value" (or "--key" for a switch set to true), and its line.
struct ConfigSetting {
    std::string option;
    int line = 0;
};

// One error: "PATH:LINE: cause" ("PATH: reason" when the file cannot be read), texts of the
// file in it made printable and cut short.
struct ConfigProblem {
    int line = 0;  // 0: the file as a whole
    std::string text;
    bool operator==(const ConfigProblem&) const = default;
};

struct ConfigFile {
    std::vector<ConfigSetting> settings;  // in file order; those of lines without errors
    std::vector<ConfigProblem> problems;  // in file order
    bool unreadable = false;              // the file could not be opened or read at all
};

ConfigFile ReadConfigFile(const std::string& path, const ConfigKeyTakesValue& takesValue);

// The file's options in file order; false with *error holding the problems, one a line.
bool ReadConfigOptions(const std::string& path, const ConfigKeyTakesValue& takesValue,
                       std::vector<std::string>& options, std::string* error);

}  // namespace vexlo
