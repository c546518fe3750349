// One parameter's value as the controller holds it, for showing, comparing and writing to a
// settings file.
#pragma once

#include <cstdint>
#include <string>

#include "ValueConversion.h"

namespace vexlo {

// One parameter value as the controller sent it.
struct ParamReading {
    int rowIndex = -1;
    uint8_t byte2 = 0;
    uint8_t byte3 = 0;

    // Byte 3 for a one-byte parameter, bytes 2 and 3 big-endian for a two-byte one.
    unsigned Raw() const;
    std::string Value() const;   // as the window shows it (FormatParamValue)
    std::string RawHex() const;  // FormatRawHex
};

// The raw value the write request carries, by the same rule as ParamReading::Raw.
unsigned RawOf(int rowIndex, RawValue value);

// "NAME: sent 7 [s] (raw 07), the controller stored 6 [s] (raw 06)".
std::string MismatchText(const ParamReading& sent, const ParamReading& stored);

}  // namespace vexlo
