// Finding a listed parameter by the name a user types: exact, or an unambiguous prefix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ParamTables.h"

namespace vexlo {

// The row of EepromParamTable at that index.
const ParamDef& ParamRow(int rowIndex);

// The row indexes of the parameters that can be read and written, in table order.
const std::vector<int>& ListedRowIndexes();

// The row's name, unit and description in UTF-8.
std::string ParamName(int rowIndex);
std::string ParamUnit(int rowIndex);
std::string ParamDescription(int rowIndex);

struct ParamLookupResult {
    enum class Kind {
        Found,      // rowIndex is the parameter
        Unknown,    // no listed parameter has this name or prefix
        NotListed,  // the name of a parameter that cannot be read or written
        Ambiguous,  // the prefix fits several; candidates are their rows
    };
    Kind kind = Kind::Unknown;
    int rowIndex = -1;
    std::vector<int> candidates;
};

// Exact name first (case-sensitive, then ignoring ASCII case); otherwise, when prefixAllowed,
// the one listed name that begins with the text, ignoring ASCII case.
ParamLookupResult LookupParam(std::string_view text, bool prefixAllowed);

// The message for a failed lookup, e.g. "unknown parameter 'xyz'".
std::string LookupFailureText(std::string_view text, const ParamLookupResult& result);

}  // namespace vexlo
