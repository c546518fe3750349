// The settings file of `vexlo dump` and `vexlo load`: plain UTF-8 text, one "name = value"
// line per parameter, where the name is everything before the last " = " on the line and the
// value everything after it, each without the blanks around it; blank lines and lines whose
// first non-blank character is '#' are comments.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ParamReading.h"
#include "ValueConversion.h"

namespace vexlo {

struct SettingsHeader {
    std::string program;         // "vexlo 1.0.0.7"
    std::string identification;  // UTF-8
    std::string date;            // as it is to appear
};

// The header, then for each reading its description and unit as a comment and its line.
void WriteSettingsFile(std::ostream& out, const SettingsHeader& header,
                       const std::vector<ParamReading>& readings);

struct SettingsEntry {
    int line = 0;  // 1-based
    int rowIndex = -1;
    std::string valueText;  // as written after " = ", surrounding white space removed
    RawValue value{};       // ParseTypedValue of valueText
};

struct SettingsProblem {
    int line = 0;
    std::string text;
};

struct ParsedSettings {
    std::vector<SettingsEntry> entries;  // in file order
    std::vector<SettingsProblem> problems;
};

// Reads and checks every line: the name must be the exact name of a listed parameter
// (ASCII case ignored), given once; the value must be one ParseTypedValue takes. Texts from the
// file are quoted in the problems with their control characters masked. A line or a file past
// the bounds of BoundedText.h ends the reading there, with a problem.
ParsedSettings ParseSettingsFile(std::istream& in);

// "Invalid or too big value! ('9,5' for Max. allowed VIN voltage: use '.' as the decimal point)"
std::string InvalidValueText(std::string_view typed, int rowIndex, const std::string& expected);

}  // namespace vexlo
