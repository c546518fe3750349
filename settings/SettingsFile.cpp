/*
 * Writes readings as commented "name = value" text and parses such text back into checked entries.
 * The two directions share the separator and ParseTypedValue, with which the writer tests each
 * value before it goes out. The parser notes a bad line as a problem and goes on with the next, so
 * one pass can report several mistakes; entries and problems may both be filled at the end.
 */
#include "SettingsFile.h"

#include <map>

#include "BoundedText.h"
#include "ParamLookup.h"
#include "ParamTables.h"
#include "TextRules.h"
#include "ValueInput.h"

namespace vexlo {

namespace {

// The blanks are part of the separator: "name=5" is not split and is reported as a problem.
constexpr std::string_view kSeparator = " = ";
// A '#' counts only at the start: in "name = 5 # note" the value is "5 # note".
bool IsComment(std::string_view line) {
    const std::string_view rest = TrimBlanks(line);
    return rest.empty() || rest.front() == '#';
}

// The dump must be loadable again; a value that load cannot take back (a duration above
// 17:59:59) gets a note instead of surprising the user at load time.
bool ParsesBack(const ParamReading& reading) {
    const ParamDef& row = ParamRow(reading.rowIndex);
    const TypedValue parsed = ParseTypedValue(row, reading.Value());
    // Parsing without an error is not enough: the text must also lead back to the same raw value.
    // The first test has to stay in front, since it guards the dereference.
    return parsed.value && RawOf(reading.rowIndex, *parsed.value) == reading.Raw();
}

}  // namespace

std::string InvalidValueText(std::string_view typed, int rowIndex, const std::string& expected) {
    return "Invalid or too big value! ('" + PrintableUtf8(typed) + "' for " + ParamName(rowIndex) +
           ": " + expected + ")";
}

void WriteSettingsFile(std::ostream& out, const SettingsHeader& header,
                       const std::vector<ParamReading>& readings) {
    out << "# Vexlo controller settings, written by " << header.program << "\n"
        << "# Controller: " << header.identification << "\n"
        << "# Date: " << header.date << "\n"
        << "#\n"
        << "# One \"name = value\" line per parameter: the name is everything before the last\n"
        << "# \" = \" on the line, the value everything after it, written as in the tester's "
           "value\n"
        << "# box. Lines starting with '#' are comments. Write it back with: vexlo load FILE\n";
    for (const ParamReading& reading : readings) {
        out << "\n# " << ParamDescription(reading.rowIndex) << " " << ParamUnit(reading.rowIndex)
            << "\n";
        if (!ParsesBack(reading)) {
            out << "# Note: the controller holds a value that cannot be written back as it is.\n";
        }
        out << ParamName(reading.rowIndex) << kSeparator << reading.Value() << "\n";
    }
}

ParsedSettings ParseSettingsFile(std::istream& in) {
    ParsedSettings parsed;
    std::map<int, int> lineOfRow;
    std::string line;
    BoundedLines lines(in);
    while (lines.Next(line)) {
        const int lineNumber = lines.LineNumber();
        std::string_view text = line;
        if (lineNumber == 1) {
            text = StripUtf8Bom(text);
        }
        if (IsComment(text)) {
            continue;
        }
        const auto problem = [&](std::string message) {
            parsed.problems.push_back({lineNumber, std::move(message)});
        };
        // The last separator counts, so a name may contain one itself: "a = b = 5" gives the name
        // "a = b" and the value "5".
        const std::size_t split = text.rfind(kSeparator);
        if (split == std::string_view::npos) {
            problem("expected 'name = value'");
            continue;
        }
        const std::string name(TrimBlanks(text.substr(0, split)));
        const std::string valueText(TrimBlanks(text.substr(split + kSeparator.size())));
        // A file has to spell names out in full; the beginning of a name is a problem here, even
        // if it fits just one parameter.
        const ParamLookupResult found = LookupParam(name, false);
        if (found.kind != ParamLookupResult::Kind::Found) {
            problem(LookupFailureText(name, found));
            continue;
        }
        if (const auto earlier = lineOfRow.find(found.rowIndex); earlier != lineOfRow.end()) {
            problem(
                std::string("'").append(PrintableUtf8(name)).append("' is already set on line ") +
                std::to_string(earlier->second));
            continue;
        }
        lineOfRow[found.rowIndex] = lineNumber;
        const ParamDef& row = ParamRow(found.rowIndex);
        const TypedValue value = ParseTypedValue(row, valueText);
        if (!value.value) {
            problem(InvalidValueText(valueText, found.rowIndex, value.problem));
            continue;
        }
        parsed.entries.push_back({lineNumber, found.rowIndex, valueText, *value.value});
    }
    // The line that broke a bound was never handed out by Next, so the loop could not report it.
    // The entries read before it are kept, which means that a caller has to look at the problems
    // before it uses the entries.
    if (!lines.Problem().empty()) {
        parsed.problems.push_back({lines.LineNumber(), lines.Problem()});
    }
    return parsed;
}

}  // namespace vexlo
