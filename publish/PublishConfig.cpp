#include "PublishConfig.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "BoundedText.h"
#include "SafeFileWriter.h"
#include "TextRules.h"

namespace vexlo {

namespace {

// How long a FIFO's writer may give nothing before the read fails.
constexpr int kFifoStallMs = 5000;

// A key is shown as it is at most this long: a line of a file may be a few kilobytes.
constexpr std::size_t kShownKeyBytes = 40;

bool IsTrue(const std::string& text) {
    return text == "true" || text == "1" || text == "yes" || text == "on";
}

bool IsFalse(const std::string& text) {
    return text == "false" || text == "0" || text == "no" || text == "off";
}

// A text from the file, safe to echo to a terminal and cut short.
std::string Shown(const std::string& text) {
    if (text.size() <= kShownKeyBytes) {
        return "'" + PrintableUtf8(text) + "'";
    }
    // Cut at a character's start, so that the cut itself makes no '?'.
    std::size_t cut = kShownKeyBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return "'" + PrintableUtf8(std::string_view(text).substr(0, cut)) + "...' (" +
           std::to_string(text.size()) + " bytes)";
}

// The [section] a line opens, or nothing.
std::optional<std::string> SectionOf(std::string_view line) {
    line = TrimBlanks(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        return std::string(TrimBlanks(line.substr(1, line.size() - 2)));
    }
    return std::nullopt;
}

}  // namespace

bool OpenBrokerText(const std::string& path, std::unique_ptr<std::istream>& in,
                    std::string* error) {
    std::error_code ignored;  // a path that cannot be looked at fails to open below
    if (std::filesystem::is_fifo(path, ignored)) {
        // A stream would block in its open until a program opens the FIFO to write.
        std::string text;
        // One byte past the bound, so that BoundedLines says the file is too long.
        if (std::string failure = ReadFileBounded(path, kMaxTextFileBytes + 1, kFifoStallMs, &text);
            !failure.empty()) {
            *error = failure;
            return false;
        }
        in = std::make_unique<std::istringstream>(std::move(text));
        return true;
    }
    auto file = std::make_unique<std::ifstream>();
    if (!OpenTextFile(path, *file, error)) {
        return false;
    }
    in = std::move(file);
    return true;
}

bool ReadConfigOptions(const std::string& path, const ConfigKeyTakesValue& takesValue,
                       std::vector<std::string>& options, std::string* error) {
    std::unique_ptr<std::istream> in;
    if (!OpenBrokerText(path, in, error)) {
        return false;
    }
    BoundedLines lines(*in);
    std::string section;
    std::string line;
    // Each line is read by CLI11 on its own, so that a problem names its line.
    while (lines.Next(line)) {
        const std::string where = path + ":" + std::to_string(lines.LineNumber()) + ": ";
        const std::string_view text = TrimBlanks(line);
        if (text.empty() || text.front() == '#' || text.front() == ';') {
            continue;
        }
        if (std::optional<std::string> opened = SectionOf(line)) {
            section = *opened;
            continue;
        }
        std::vector<CLI::ConfigItem> items;
        try {
            std::istringstream one(line);
            items = CLI::ConfigINI().from_config(one);
        } catch (const CLI::Error& failure) {
            *error = where + PrintableUtf8(failure.what());
            return false;
        }
        for (const CLI::ConfigItem& item : items) {
            // CLI11 marks where a section begins ("++") and ends ("--").
            if (item.name == "++" || item.name == "--") {
                continue;
            }
            // A [publish] section is allowed; its keys are the same.
            std::string fullName = item.fullname();
            if (!section.empty()) {
                fullName = section + "." + fullName;
            }
            const bool inPublish = section.empty() || section == "publish";
            if (!inPublish || !item.parents.empty() || item.name.empty() || item.name == "config") {
                *error = where + "unknown key " + Shown(fullName);
                return false;
            }
            const std::optional<bool> valued = takesValue(item.name);
            if (!valued) {
                *error = where + "unknown key " + Shown(item.name);
                return false;
            }
            if (item.inputs.size() != 1) {
                *error = where + Shown(item.name) + " needs one value";
                return false;
            }
            const std::string& value = item.inputs.front();
            if (*valued) {
                options.push_back("--" + item.name + "=" + value);
            } else if (IsTrue(value)) {  // switches: "home-assistant = true"
                options.push_back("--" + item.name);
            } else if (!IsFalse(value)) {
                *error = where + Shown(item.name) + " is true or false, not " + Shown(value);
                return false;
            }
        }
    }
    if (!lines.Problem().empty()) {
        *error = path + ":" + std::to_string(lines.LineNumber()) + ": " + lines.Problem();
        return false;
    }
    if (in->bad()) {
        *error = path + ": cannot be read";
        return false;
    }
    return true;
}

}  // namespace vexlo
