// Fuzzes the settings-file reader that `vexlo load` and the window's profiles share: a profile
// is a file people pass around, so any bytes may come in.
//
// Input: the file's bytes. Beyond "no crash, no undefined behaviour" (the sanitizers), every
// run is checked against what load relies on:
//  - every line that is not a comment is either one entry or one problem, never both; entries
//    and problems come in line order and name lines of the file;
//  - an entry names a listed parameter, each parameter once, and its value is exactly what the
//    strict reading (ParseTypedValue) makes of its text: nothing the strict reading refuses
//    is ever taken;
//  - a problem's text is printable UTF-8: the file's control characters and broken bytes are
//    masked before they can reach a terminal;
//  - the entries written back as a dump read back to the same entries with no problem.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "ParamLookup.h"
#include "SettingsFile.h"
#include "TextRules.h"
#include "ValueInput.h"

namespace {

using vexlo::ParsedSettings;

using vexlo::fuzz::Check;

int LineCount(std::string_view text) {
    int lines = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        ++lines;
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

bool IsListed(int rowIndex) {
    for (int listed : vexlo::ListedRowIndexes()) {
        if (listed == rowIndex) {
            return true;
        }
    }
    return false;
}

void CheckEntries(const ParsedSettings& parsed, int lines) {
    std::set<int> rows;
    std::set<int> entryLines;
    int previous = 0;
    for (const vexlo::SettingsEntry& entry : parsed.entries) {
        Check(entry.line > previous && entry.line <= lines, "entries in line order, in the file");
        previous = entry.line;
        entryLines.insert(entry.line);
        Check(IsListed(entry.rowIndex), "an entry names a listed parameter");
        Check(rows.insert(entry.rowIndex).second, "each parameter set once");
        Check(vexlo::TrimBlanks(entry.valueText) == entry.valueText, "the value text is trimmed");
        const vexlo::TypedValue strict =
            vexlo::ParseTypedValue(vexlo::ParamRow(entry.rowIndex), entry.valueText);
        Check(strict.value.has_value(), "an entry's value is one the strict reading takes");
        Check(strict.value->high == entry.value.high && strict.value->low == entry.value.low,
              "an entry's value is the strict reading's");
    }
    previous = 0;
    for (const vexlo::SettingsProblem& problem : parsed.problems) {
        Check(problem.line > previous && problem.line <= lines,
              "one problem a line, in line order, in the file");
        previous = problem.line;
        Check(entryLines.count(problem.line) == 0, "a line is an entry or a problem, not both");
        Check(!problem.text.empty(), "a problem says what it is");
        Check(vexlo::PrintableUtf8(problem.text) == problem.text,
              "a problem's text is printable UTF-8");
    }
}

// What load would set, saved as dump saves it, must load back unchanged.
void CheckRoundTrip(const ParsedSettings& parsed) {
    std::vector<vexlo::ParamReading> readings;
    for (const vexlo::SettingsEntry& entry : parsed.entries) {
        readings.push_back({entry.rowIndex, entry.value.high, entry.value.low});
    }
    std::ostringstream out;
    vexlo::WriteSettingsFile(out, {"vexlo fuzz", "Fuzz", "today"}, readings);
    std::istringstream in(out.str());
    const ParsedSettings again = vexlo::ParseSettingsFile(in);
    Check(again.problems.empty(), "a dump of accepted values reads back without problems");
    Check(again.entries.size() == readings.size(), "a dump reads back every value");
    for (std::size_t i = 0; i < readings.size(); ++i) {
        Check(again.entries[i].rowIndex == readings[i].rowIndex &&
                  vexlo::RawOf(readings[i].rowIndex, again.entries[i].value) == readings[i].Raw(),
              "a dump reads back to the same raw values");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const ParsedSettings parsed = vexlo::ParseSettingsFile(in);
    CheckEntries(parsed, LineCount(text));
    CheckRoundTrip(parsed);
    return 0;
}
