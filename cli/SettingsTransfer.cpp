/*
 * Does the exchange with one controller for dump and load and leaves all reporting to the caller.
 * LoadEntries reads a parameter, compares raw values, writes where they differ and records the
 * outcome in a LoadResult, from which Written and Failed derive their counts. DumpText only
 * formats readings that were taken before.
 */
#include "SettingsTransfer.h"

#include <ctime>
#include <sstream>

#include "LocalTime.h"
#include "ParamLookup.h"
#include "TextEncoding.h"
#include "ValueInput.h"
#include "Version.h"

namespace vexlo {

CliOutcome ReadAllParams(DeviceSession& session, std::vector<ParamReading>& readings,
                         const StepCallback& step) {
    return session.ReadParams(ListedRowIndexes(), readings, step);
}

std::string DumpText(const std::string& identification, const std::vector<ParamReading>& readings) {
    const SettingsHeader header{std::string("vexlo ") + VEXLO_VERSION,
                                PrintableWin1252ToUtf8(identification),
                                LocalDateText(std::time(nullptr))};
    std::ostringstream text;
    WriteSettingsFile(text, header, readings);
    return text.str();
}

int LoadResult::Written(bool dryRun) const {
    // Each mismatch also has an entry in changes, so the difference is the writes that took and is
    // never negative.
    return dryRun ? 0 : static_cast<int>(changes.size() - mismatches.size());
}

int LoadResult::Failed(int entries, bool dryRun) const {
    // A dry run's changes are counted as done: it was asked only to find them.
    const int done = unchanged + (dryRun ? static_cast<int>(changes.size()) : Written(false));
    // With 10 entries, 6 unchanged and 3 changes of which 1 is a mismatch, done is 6 + 2 = 8 and 2
    // failed: the mismatch and the entry not reached.
    return entries - done;
}

LoadResult LoadEntries(DeviceSession& session, const std::vector<SettingsEntry>& entries,
                       bool dryRun, const StepCallback& step) {
    LoadResult result;
    int done = 0;
    for (const SettingsEntry& entry : entries) {
        ParamReading held;
        if ((result.failure = session.ReadParam(entry.rowIndex, held))) {
            break;
        }
        const ParamReading wanted{entry.rowIndex, entry.value.high, entry.value.low};
        if (held.Raw() == wanted.Raw()) {
            ++result.unchanged;
        } else {
            const std::string note =
                ValueChangeNote(ParamRow(entry.rowIndex), entry.valueText, entry.value);
            if (dryRun) {
                result.changes.push_back({entry.rowIndex, held.Value(), wanted.Value(), note});
            } else {
                ParamReading answer;
                // A failed write breaks off before changes gets an entry, so the list holds only
                // answered writes.
                if ((result.failure = session.WriteParam(entry.rowIndex, entry.value, answer))) {
                    break;
                }
                const bool stored = answer.Raw() == wanted.Raw();
                // The note belongs to the file's value, so it is left empty when the controller
                // answered with another.
                result.changes.push_back(
                    {entry.rowIndex, held.Value(), answer.Value(), stored ? note : std::string()});
                if (!stored) {
                    result.mismatches.push_back(MismatchText(wanted, answer));
                }
            }
        }
        if (step) {
            step(++done);
        }
    }
    return result;
}

}  // namespace vexlo
