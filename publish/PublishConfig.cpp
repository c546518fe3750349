#include "PublishConfig.h"

#include <filesystem>
#include <fstream>
#include <map>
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

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A text from the file, safe to echo to a terminal and cut short.
std::string Shown(std::string_view text) {
    if (text.size() <= kShownKeyBytes) {
        return "'" + PrintableUtf8(text) + "'";
    }
    // Cut at a character's start, so that the cut itself makes no '?'.
    std::size_t cut = kShownKeyBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return "'" + PrintableUtf8(text.substr(0, cut)) + "...' (" + std::to_string(text.size()) +
           " bytes)";
}

// The [section] a line opens, or nothing.
std::optional<std::string> SectionOf(std::string_view line) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        return std::string(TrimBlanks(line.substr(1, line.size() - 2)));
    }
    return std::nullopt;
}

// The value after '=': the rest of the line up to a comment, or the text between quotes;
// nothing with *problem set when the quotes are wrong.
std::optional<std::string> ValueOf(std::string_view rest, std::string* problem) {
    rest = TrimBlanks(rest);
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
        const std::size_t close = rest.find(rest.front(), 1);
        if (close == std::string_view::npos) {
            *problem = std::string("the value has no closing ") + rest.front();
            return std::nullopt;
        }
        const std::string_view after = TrimBlanks(rest.substr(close + 1));
        if (!after.empty() && after.front() != '#') {
            *problem = "text after the value's closing quote: " + Shown(after);
            return std::nullopt;
        }
        return std::string(rest.substr(1, close - 1));
    }
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] == '#' && IsBlank(rest[i - 1])) {
            return std::string(TrimBlanks(rest.substr(0, i)));
        }
    }
    if (!rest.empty() && rest.front() == '#') {
        return std::string();  // "key = # nothing": the comment follows the blank after '='
    }
    return std::string(rest);
}

// The option of one "key = value" line; nothing with *problem set when it is wrong.
std::optional<std::string> OptionOf(std::string_view text, const std::string& section,
                                    const ConfigKeyTakesValue& takesValue, std::string& key,
                                    std::string* problem) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        *problem = "no '=' in " + Shown(text) + ": a setting is key = value";
        return std::nullopt;
    }
    key = std::string(TrimBlanks(text.substr(0, equals)));
    if (key.empty()) {
        *problem = "no key before '='";
        return std::nullopt;
    }
    const bool inPublish = section.empty() || section == "publish";
    const std::optional<bool> valued =
        inPublish && key != "config" ? takesValue(key) : std::nullopt;
    if (!valued) {
        *problem = "unknown key " + Shown(inPublish ? key : section + "." + key);
        return std::nullopt;
    }
    const std::optional<std::string> value = ValueOf(text.substr(equals + 1), problem);
    if (!value) {
        return std::nullopt;
    }
    if (*valued) {
        if (value->empty()) {
            *problem = Shown(key) + " needs a value";
            return std::nullopt;
        }
        return "--" + key + "=" + *value;
    }
    if (IsTrue(*value)) {  // switches: "home-assistant = true"
        return "--" + key;
    }
    if (!IsFalse(*value)) {
        *problem = Shown(key) + " is true or false, not " + Shown(*value);
        return std::nullopt;
    }
    return std::string();  // a switch set to false: nothing to pass
}

}  // namespace

bool OpenBrokerText(const std::string& path, std::unique_ptr<std::istream>& in,
                    std::string* error) {
#ifndef _WIN32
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
#endif
    auto file = std::make_unique<std::ifstream>();
    if (!OpenTextFile(path, *file, error)) {
        return false;
    }
    in = std::move(file);
    return true;
}

ConfigFile ReadConfigFile(const std::string& path, const ConfigKeyTakesValue& takesValue) {
    ConfigFile file;
    std::unique_ptr<std::istream> in;
    if (std::string error; !OpenBrokerText(path, in, &error)) {
        file.problems.push_back({0, error});
        file.unreadable = true;
        return file;
    }
    BoundedLines lines(*in);
    std::string section;
    std::map<std::string, int> keyLines;  // the line each key was first given on
    std::string line;
    while (lines.Next(line)) {
        const int number = lines.LineNumber();
        const std::string_view text = TrimBlanks(line);
        if (text.empty() || text.front() == '#' || text.front() == ';') {
            continue;
        }
        if (std::optional<std::string> opened = SectionOf(text)) {
            section = *opened;
            continue;
        }
        std::string key;
        std::string problem;
        const std::optional<std::string> option =
            OptionOf(text, section, takesValue, key, &problem);
        if (option) {
            const auto [first, isNew] = keyLines.emplace(key, number);
            if (!isNew) {
                problem = Shown(key) + " is given twice (first on line " +
                          std::to_string(first->second) + ")";
            } else if (!option->empty()) {
                file.settings.push_back({*option, number});
            }
        }
        if (!problem.empty()) {
            file.problems.push_back({number, path + ":" + std::to_string(number) + ": " + problem});
        }
    }
    if (!lines.Problem().empty()) {
        file.problems.push_back(
            {lines.LineNumber(),
             path + ":" + std::to_string(lines.LineNumber()) + ": " + lines.Problem()});
    } else if (in->bad()) {
        file.problems.push_back({0, path + ": cannot be read"});
        file.unreadable = true;
    }
    return file;
}

bool ReadConfigOptions(const std::string& path, const ConfigKeyTakesValue& takesValue,
                       std::vector<std::string>& options, std::string* error) {
    const ConfigFile file = ReadConfigFile(path, takesValue);
    error->clear();
    for (const ConfigProblem& problem : file.problems) {
        *error += (error->empty() ? "" : "\n") + problem.text;
    }
    for (const ConfigSetting& setting : file.settings) {
        options.push_back(setting.option);
    }
    return file.problems.empty();
}

}  // namespace vexlo
