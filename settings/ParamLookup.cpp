/*
 * Finds rows of EepromParamTable by a typed name and words the message when that fails. Rows are
 * handled as indexes into the table, and their Windows-1252 texts are converted to UTF-8 before
 * they are compared or shown, so the typed text has to be UTF-8 too. LookupParam goes from the
 * strictest test to the loosest over the listed rows, and turns to the whole table only to explain
 * a miss.
 */
#include "ParamLookup.h"

#include "Cp1252.h"
#include "TextRules.h"

namespace vexlo {

namespace {

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The table is walked from the top, so the indexes come out in ascending order; IsSelectorRow
// alone decides what is listed.
std::vector<int> MakeListedRowIndexes() {
    std::vector<int> rows;
    for (std::size_t i = 0; i < EepromParamTable.size(); ++i) {
        if (IsSelectorRow(EepromParamTable[i])) {
            rows.push_back(static_cast<int>(i));
        }
    }
    return rows;
}

// The first row whose name passes the test, or -1.
template <typename Test>
int FindRow(const std::vector<int>& rows, Test test) {
    for (int row : rows) {
        if (test(ParamName(row))) {
            return row;
        }
    }
    return -1;
}

std::vector<int> AllRowIndexes() {
    std::vector<int> rows(EepromParamTable.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = static_cast<int>(i);
    }
    return rows;
}

}  // namespace

// The index is not checked: it has to be from 0 to the table's size minus 1. The -1 of a failed
// lookup must not be passed on to here or to the three text functions below.
const ParamDef& ParamRow(int rowIndex) {
    return EepromParamTable[static_cast<std::size_t>(rowIndex)];
}

// The list is built at the first call and then shared, so the reference stays valid.
const std::vector<int>& ListedRowIndexes() {
    static const std::vector<int> rows = MakeListedRowIndexes();
    return rows;
}

std::string ParamName(int rowIndex) {
    return Cp1252ToUtf8(ParamRow(rowIndex).name);
}

std::string ParamUnit(int rowIndex) {
    return Cp1252ToUtf8(ParamRow(rowIndex).unit);
}

std::string ParamDescription(int rowIndex) {
    return Cp1252ToUtf8(ParamRow(rowIndex).description);
}

ParamLookupResult LookupParam(std::string_view text, bool prefixAllowed) {
    ParamLookupResult result;
    const std::vector<int>& listed = ListedRowIndexes();
    // The exact spelling goes first, so that names which differ only in case could each still be
    // reached.
    int row = FindRow(listed, [&](const std::string& name) { return name == text; });
    if (row < 0) {
        row = FindRow(listed,
                      [&](const std::string& name) { return EqualsIgnoringCase(name, text); });
    }
    // A full name wins over a prefix: if one name were "AB" and another "ABC", typing "AB" would
    // find the first and not be ambiguous.
    if (row >= 0) {
        result.kind = ParamLookupResult::Kind::Found;
        result.rowIndex = row;
        return result;
    }
    // An empty text is the beginning of every name and would make all listed rows candidates.
    if (prefixAllowed && !text.empty()) {
        for (int candidate : listed) {
            if (StartsWithIgnoringCase(ParamName(candidate), text)) {
                result.candidates.push_back(candidate);
            }
        }
        if (result.candidates.size() == 1) {
            result.kind = ParamLookupResult::Kind::Found;
            result.rowIndex = result.candidates.front();
            // The candidates are meant for an ambiguous result only, so a single hit leaves the
            // list empty.
            result.candidates.clear();
            return result;
        }
        if (result.candidates.size() > 1) {
            result.kind = ParamLookupResult::Kind::Ambiguous;
            return result;
        }
    }
    // The listed rows have already failed this same test, so a hit here can only be a row that is
    // not listed. Prefixes are not tried, and rowIndex stays -1 in either case.
    const std::vector<int> all = AllRowIndexes();
    if (FindRow(all, [&](const std::string& name) { return EqualsIgnoringCase(name, text); }) >=
        0) {
        result.kind = ParamLookupResult::Kind::NotListed;
    }
    return result;
}

std::string LookupFailureText(std::string_view text, const ParamLookupResult& result) {
    // The text comes from the user's command line or file: nothing in it may steer the terminal.
    const std::string quoted = std::string("'").append(PrintableUtf8(text)).append("'");
    switch (result.kind) {
    case ParamLookupResult::Kind::Found:
        return {};
    case ParamLookupResult::Kind::NotListed:
        return "parameter " + quoted + " cannot be read or written";
    case ParamLookupResult::Kind::Ambiguous: {
        std::string message = quoted + " is ambiguous; it could be:";
        for (int row : result.candidates) {
            message += "\n  " + ParamName(row);
        }
        return message;
    }
    case ParamLookupResult::Kind::Unknown:
        break;
    }
    return "unknown parameter " + quoted + " (see 'vexlo list')";
}

}  // namespace vexlo
