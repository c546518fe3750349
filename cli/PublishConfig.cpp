/*
 * Turns an INI settings file into the command-line options it stands for, so that "home-assistant
 * = true" comes out as "--home-assistant". CLI11 parses the file into items, and the loop checks
 * each one before it appends an option. The first bad item ends the reading with false and a
 * message that starts with the path; options appended before it stay in the vector.
 */
#include "PublishConfig.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "CommandLine.h"

namespace vexlo {

namespace {

bool IsTrue(const std::string& text) {
    return text == "true" || text == "1" || text == "yes" || text == "on";
}

bool IsFalse(const std::string& text) {
    return text == "false" || text == "0" || text == "no" || text == "off";
}

}  // namespace

bool ReadConfigOptions(const std::string& path, std::vector<std::string>& options,
                       std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<CLI::ConfigItem> items;
    try {
        items = CLI::ConfigINI().from_config(in);
    } catch (const CLI::Error& failure) {
        *error = path + ": " + failure.what();
        return false;
    }
    for (const CLI::ConfigItem& item : items) {
        // CLI11 marks where a section begins ("++") and ends ("--").
        if (item.name == "++" || item.name == "--") {
            continue;
        }
        // A [publish] section is allowed; its keys are the same.
        std::vector<std::string> parents = item.parents;
        // Only one leading "publish" is taken off: a key under [publish] passes, one under
        // [publish.x] still has the parent "x" and is refused below.
        if (!parents.empty() && parents.front() == "publish") {
            parents.erase(parents.begin());
        }
        if (!parents.empty() || item.name.empty() || item.name == "config") {
            *error = path + ": unknown key '" + item.fullname() + "'";
            return false;
        }
        if (item.inputs.size() != 1) {
            *error = path + ": '" + item.name + "' needs one value";
            return false;
        }
        const std::string& value = item.inputs.front();
        // Three answers: empty for an unknown key, true for an option with a value, false for a
        // switch.
        const std::optional<bool> takesValue = OptionTakesValue(item.name);
        if (!takesValue) {
            *error = path + ": unknown key '" + item.name + "'";
            return false;
        }
        if (*takesValue) {
            // Name and value go as one argument, so a value that begins with a dash or holds
            // spaces is not taken for another option.
            options.push_back("--" + item.name + "=" + value);
        } else if (IsTrue(value)) {  // switches: "home-assistant = true"
            options.push_back("--" + item.name);
        } else if (!IsFalse(value)) {
            *error = path + ": '" + item.name + "' is true or false, not '" + value + "'";
            return false;
        }
    }
    return true;
}

}  // namespace vexlo
