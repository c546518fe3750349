/*
 * Holds the controller's parameter and RAM variable tables and finds a row in them by address. A
 * row ties an address to its size, texts, value kind and scale, so callers look up the index first
 * and then take the rest from the row. An index is a position in the table, not an address:
 * two-byte values leave gaps in the addresses, and the MODE rows do not follow address order. Both
 * searches are linear and report a missing address as -1, which must be tested before the result
 * is used as an index.
 */
#include "ParamTables.h"

namespace vexlo {

namespace {

// At this scale one byte reaches 255 * 0.1171 = 29.86 V, the figure given in the text of "Max.
// allowed VIN voltage". Likewise 96 counts give 11.24 V, the figure given for the startup limit.
// The limits, the VIN and IGN offsets and the RAM readings share the constant, so a change here
// moves them together.
constexpr double kVinScale = 0.1171;       // volts per count of the VIN and IGN inputs
// 128 counts are 4.997 V, and the largest one-byte value is 9.96 V.
constexpr double kRail5VScale = 0.03904;   // volts per count of the 5 V rail
// Half the 5 V rail's scale: 169 counts are 3.299 V, and the largest one-byte value is 4.98 V.
constexpr double kRail3V3Scale = 0.01952;  // volts per count of the 3.3 V rail

// Short names that keep the table rows narrow. An Integer row can still have a scale other than 1:
// with its scale of 10, a raw 5 in "Ignition Debounce" stands for 50 ms.
constexpr ValueKind kInt = ValueKind::Integer;
constexpr ValueKind kDec = ValueKind::Decimal;
constexpr ValueKind kDur = ValueKind::Duration;
constexpr ValueKind kOff = ValueKind::SignedOffset;
constexpr ValueKind kBits = ValueKind::Bits;

}  // namespace

// The texts are shown to the user as the controller's makers wrote them, spelling included;
// they are Windows-1252 bytes (0xB5 is the micro sign).
// clang-format off
const std::array<ParamDef, kEepromParamCount> EepromParamTable = {{
    {0, 1, "Ignition HIGH limit", true, kDec, kVinScale,
     "Above this voltage IGN is considered ON", "[V]"},
    {1, 1, "Ignition LOW limit", true, kDec, kVinScale,
     "Below this voltage IGN is considered OFF", "[V]"},
    {2, 1, "Ignition Debounce", false, kInt, 10,
     "Ignition filter de-bouncing at PSU startup", "[ms]"},
    {3, 1, "Delay before PSU startup", true, kInt, 1,
     "Initial startup delay to avoid re-cranking problems", "[s]"},
    {4, 1, "Min. VIN voltage at PSU startup", true, kDec, kVinScale,
     "Input voltage STARTUP ZONE treshold [11.24V]", "[V]"},
    {5, 1, "Min. VIN voltage while all rails ON", true, kDec, kVinScale,
     "Input voltage RUNNING ZONE treshold [7.02V]", "[V]"},
    {6, 1, "Min. VIN voltage while 5VSB=ON", true, kDec, kVinScale,
     "Input voltage STOPPING ZONE treshold [11.24V]", "[V]"},
    {7, 1, "Max. allowed VIN voltage", true, kDec, kVinScale,
     "Input voltage, HIGH SHUTDOWN treshold [29.86V]", "[V]"},
    {8, 1, "Max. limit for 5V", true, kDec, kRail5VScale,
     "5V Rail MAX voltage treshold", "[V]"},
    {9, 1, "Min. limit for 5V", true, kDec, kRail5VScale,
     "5V Rail MIN voltage treshold", "[V]"},
    {10, 1, "Max. limit for 3.3V", true, kDec, kRail3V3Scale,
     "3.3V Rail MAX voltage treshold", "[V]"},
    {11, 1, "Min. limit for 3.3V", true, kDec, kRail3V3Scale,
     "3.3V Rail MIN voltage treshold", "[V]"},
    {12, 1, "12V rail startup time", true, kInt, 1,
     "12V Rail STARTUP time", "[ms]"},
    {13, 1, "3.3V rail startup time", true, kInt, 1,
     "3.3V Rail STARTUP time", "[ms]"},
    {14, 2, "THUMP Timeout", true, kInt, 10,
     "THUMP timeout, switching off the audio amplifier during motherboard startup/shutdown",
     "[ms]"},
    {16, 2, "PWRSW \"push-down\" time", true, kInt, 10,
     "How long the ON/OFF button is pressed down", "[ms]"},
    {18, 1, "Try to turn ON the PSU for N time", true, kInt, 1,
     "Startup RETRY number (try n time to startup the motherboard)", "try-outs"},
    {19, 1, "Delay between ON try-outs", true, kInt, 1,
     "Interval between two adiacent startup retry", "[s]"},
    {20, 1, "Try to turn OFF the PSU for N time", true, kInt, 1,
     "Shutdown RETRY number (try n time to shutdown the motherboard)", "try-outs"},
    {21, 1, "Delay between OFF try-outs", true, kInt, 1,
     "Interval between two consecutive shutdown retries", "[s]"},
    {22, 1, "EMERGENCY shutdown time (5VSB)", false, kInt, 1,
     "5VSB OFF timer (EMERGENCY) in case ON/OFF pulse not detected by motehrboard", "[s]"},
    {23, 1, "EMERGENCY shutdown timer", true, kInt, 1,
     "Rails OFF timer (EMERGENCY) in case ON/OFF pulse not detected by motehrboard", "[s]"},
    {24, 1, "PS ON 0 Threshold", false, kInt, 10,
     "PSON 0 stage treshold value", "[ms]"},
    {25, 1, "PS ON 1 Threshold", false, kInt, 10,
     "PSON 1 stage treshold value", "[ms]"},
    {26, 2, "Serial Bit Time", false, kInt, 1,
     "TX/RX baud rate related value (exact weighted bit time)", "[\xB5" "s]"},
    {40, 2, "Off-delay MODE 0", true, kDur, 1,
     "Rails OFF timer value in MODE 0 (max. 17:59:59)", "[hh:mm:ss]"},
    {42, 2, "Hard-off MODE 0", true, kDur, 1,
     "5VSB OFF timer value in MODE 0 (max. 17:59:59)", "[hh:mm:ss]"},
    {36, 2, "Off-delay MODE 1", true, kDur, 1,
     "Rails OFF timer value in MODE 1 (max. 17:59:59)", "[hh:mm:ss]"},
    {38, 2, "Hard-off MODE 1", true, kDur, 1,
     "5VSB OFF timer value in MODE 1 (max. 17:59:59)", "[hh:mm:ss]"},
    {32, 2, "Off-delay MODE 2", true, kDur, 1,
     "Rails OFF timer value in MODE 2 (max. 17:59:59)", "[hh:mm:ss]"},
    {34, 2, "Hard-off MODE 2", true, kDur, 1,
     "5VSB OFF timer value in MODE 2 (max. 17:59:59)", "[hh:mm:ss]"},
    {28, 2, "Off-delay MODE 3", true, kDur, 1,
     "Rails OFF timer value in MODE 3 (max. 17:59:59)", "[hh:mm:ss]"},
    {30, 2, "Hard-off MODE 3", true, kDur, 1,
     "5VSB OFF timer value in MODE 3 (max. 17:59:59)", "[hh:mm:ss]"},
    {44, 2, "Off-delay MODE 4", true, kDur, 1,
     "Rails OFF timer value in MODE 4 (max. 17:59:59)", "[hh:mm:ss]"},
    {46, 2, "Hard-off MODE 4", true, kDur, 1,
     "5VSB OFF timer value in MODE 4 (max. 17:59:59)", "[hh:mm:ss]"},
    {48, 1, "EMERGENCY OFF mode selector", false, kInt, 1,
     "Emergency OFF mode (0 = immediate turn OFF the motherboard, 1 = keep sending ON/OFF "
     "pulses to M/B)",
     "mode"},
    {49, 1, "VIN Offset", false, kOff, kVinScale,
     "AD conversion offset value for VIN  (bit 7 is the SIGN bit 1 = NEGATIVE)", "[V]"},
    {50, 1, "IGN Offset", false, kOff, kVinScale,
     "AD conversion offset value for IGN  (bit 7 is the SIGN bit 1 = NEGATIVE)", "[V]"},
    {51, 1, "5V Offset", false, kOff, kRail5VScale,
     "AD conversion offset value for 5V  (bit 7 is the SIGN bit 1 = NEGATIVE)", "[V]"},
    {52, 1, "3.3V Offset", false, kOff, kRail3V3Scale,
     "AD conversion offset value for 3.3V  (bit 7 is the SIGN bit 1 = NEGATIVE)", "[V]"},
}};
// clang-format on

// The readings are counts of the same converters as the limits above, so they share their
// scales; the status bytes are shown bit by bit.
const std::array<ParamDef, kRamVarCount> RamVarTable = {{
    {0, 1, "VIN Result", true, kDec, kVinScale, "", "[V]"},
    {1, 1, "IGN Result", true, kDec, kVinScale, "", "[V]"},
    {2, 1, "Rail 5V Result", true, kDec, kRail5VScale, "", "[V]"},
    {3, 1, "Rail 3.3V Result", true, kDec, kRail3V3Scale, "", "[V]"},
    {4, 1, "PSU Status", true, kBits, 1, "", ""},
    {5, 2, "SYS Flags", true, kBits, 1, "", ""},
    {7, 1, "Rail Status", true, kBits, 1, "", ""},
    {8, 1, "Blink Vector", true, kBits, 1, "", ""},
}};

// The rows in both tables have a size of 1 or 2, so listed is what decides for them. The size test
// excludes a zero-filled entry, which std::array would supply if a table had fewer rows than its
// declared count.
bool IsSelectorRow(const ParamDef& row) {
    return row.size != 0 && row.listed;
}

// Unlisted rows are passed over, so address 2 ("Ignition Debounce") gives -1 although the table
// has a row for it. The address must be the one at which a value starts: 40 gives index 25, while
// 41, the second byte of that value, gives -1. A caller that needs an unlisted row cannot get it
// through this function.
int FindListedRowByAddress(int address) {
    for (std::size_t index = 0; index < EepromParamTable.size(); ++index) {
        const ParamDef& row = EepromParamTable[index];
        // The first match wins, so the address of a listed row has to stay unique in the table.
        if (IsSelectorRow(row) && row.address == address) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

// Unlike the EEPROM search, this one does not look at listed or size. Index and address agree up
// to 5 and then part, because "SYS Flags" takes two bytes: address 7 is at index 6 and address 8
// at index 7.
int FindRamRowByAddress(int address) {
    for (std::size_t index = 0; index < RamVarTable.size(); ++index) {
        if (RamVarTable[index].address == address) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

}  // namespace vexlo
