// Conversion between the controller's raw values and the texts the user reads and types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ParamTables.h"

namespace vexlo {

struct RawValue {
    uint8_t high;
    uint8_t low;
};

// The raw number of a value: byte 3 for a one-byte row, bytes 2 and 3 big-endian otherwise.
uint32_t RawParamValue(const ParamDef& row, uint8_t byte2, uint8_t byte3);
// Eight '0'/'1' characters, most significant bit first.
std::string FormatBits(uint8_t value);
// "%.2f" of the single-precision value, '.' as the decimal point whatever the locale.
std::string FormatTwoDecimals(float value);
// "%02X" of byte 3 for size 1, "%02X %02X" of bytes 2 and 3 otherwise.
std::string FormatRawHex(const ParamDef& row, uint8_t byte2, uint8_t byte3);
// The value in the row's unit, by its kind.
std::string FormatParamValue(const ParamDef& row, uint8_t byte2, uint8_t byte3);
// The text of a RAM reading, as its row in RamVarTable shows it, or nothing for an address
// without a row.
std::optional<std::string> FormatRamReading(int address, uint8_t byte2, uint8_t byte3);
// The volts of a voltage reading (RAM addresses 0 to 3: VIN, IGN, 5 V, 3.3 V), the value that
// FormatRamReading shows; nothing for any other address.
std::optional<float> RamReadingVolts(int address, uint8_t byte3);
// The typed text as the two data bytes of a write, or nothing when it is refused.
std::optional<RawValue> ParseParamValue(const ParamDef& row, const std::string& text);
// A number already read (seconds for a Duration row) as the two data bytes of a write, by the
// same division, rounding and saturation as ParseParamValue; for a SignedOffset row a negative
// number (-0 included) sets the sign bit.
RawValue NumberToRawValue(const ParamDef& row, double value);

}  // namespace vexlo
