// The controller's EEPROM parameter table and RAM variable table.
#pragma once

#include <array>
#include <cstdint>

namespace vexlo {

// Bits shows each byte of the value as eight '0'/'1' characters; only RAM rows have it.
enum class ValueKind : int32_t {
    Integer = 1,
    Decimal = 2,
    Duration = 3,
    SignedOffset = 4,
    Bits = 5
};

struct ParamDef {
    int32_t address;   // EEPROM or RAM address, 0 to 52
    int32_t size;      // bytes on the wire, 1 or 2 (big-endian)
    const char* name;  // selector text (Windows-1252)
    bool listed;       // offered in the selector, readable and writable
    ValueKind kind;
    double scale;             // shown = raw * scale
    const char* description;  // Windows-1252
    const char* unit;         // Windows-1252
};

constexpr std::size_t kEepromParamCount = 40;
constexpr std::size_t kRamVarCount = 8;

extern const std::array<ParamDef, kEepromParamCount> EepromParamTable;
// What each RAM address holds and how its reading is shown: the one source for the readings'
// texts (FormatRamReading), the window's reading controls and the simulated controller.
extern const std::array<ParamDef, kRamVarCount> RamVarTable;

// A row that the message selector offers: listed, and of a size other than 0.
bool IsSelectorRow(const ParamDef& row);

// Row index of the listed EEPROM row with this address, or -1.
int FindListedRowByAddress(int address);

// Row index of the RAM variable with this address, or -1 (no address 6: "SYS Flags" spans 5
// and 6).
int FindRamRowByAddress(int address);

}  // namespace vexlo
