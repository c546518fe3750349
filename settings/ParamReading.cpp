/*
 * Turns a reading's row index and two bytes into a number or a text, by fetching the row and
 * handing both to the conversion functions. The row index has to be set first, because the default
 * -1 names no row.
 */
#include "ParamReading.h"

#include "ParamLookup.h"

namespace vexlo {

unsigned ParamReading::Raw() const {
    return RawOf(rowIndex, RawValue{byte2, byte3});
}

std::string ParamReading::Value() const {
    return FormatParamValue(ParamRow(rowIndex), byte2, byte3);
}

std::string ParamReading::RawHex() const {
    return FormatRawHex(ParamRow(rowIndex), byte2, byte3);
}

unsigned RawOf(int rowIndex, RawValue value) {
    return RawParamValue(ParamRow(rowIndex), value.high, value.low);
}

// The name is taken from the sent reading alone, so both readings have to be of the same
// parameter.
std::string MismatchText(const ParamReading& sent, const ParamReading& stored) {
    const auto describe = [](const ParamReading& r) {
        return r.Value() + " " + ParamUnit(r.rowIndex) + " (raw " + r.RawHex() + ")";
    };
    return ParamName(sent.rowIndex) + ": sent " + describe(sent) + ", the controller stored " +
           describe(stored);
}

}  // namespace vexlo
