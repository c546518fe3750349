// The work of dump and load on one controller, the same whether one port is served or several
// side by side: reading every parameter into a settings file's text, and writing a checked
// file's entries with each answer compared to the value sent.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CliError.h"
#include "DeviceSession.h"
#include "SettingsFile.h"

namespace vexlo {

// Called after each parameter with the number done so far.
using StepCallback = std::function<void(int done)>;

// Reads every listed parameter in table order.
CliOutcome ReadAllParams(DeviceSession& session, std::vector<ParamReading>& readings,
                         const StepCallback& step = {});

// The settings file of the readings, with this program, the controller's identification (as it
// sent it) and the local date in the header.
std::string DumpText(const std::string& identification, const std::vector<ParamReading>& readings);

struct LoadChange {
    int rowIndex = -1;
    std::string before;  // as the controller held it
    std::string after;   // as the controller answered the write (or, dry, as the file has it)
    std::string note;    // ValueChangeNote of the file's text, when the controller stored it
};

struct LoadResult {
    std::vector<LoadChange> changes;      // written, or that would be written (dry run)
    std::vector<std::string> mismatches;  // writes the controller stored otherwise (MismatchText)
    int unchanged = 0;                    // entries the controller held already
    CliOutcome failure;                   // the exchange that ended the work before the last entry

    // Entries brought to the file's value by a write (a dry run writes none).
    int Written(bool dryRun) const;
    // Entries not brought to the file's value: stored otherwise, or not reached.
    int Failed(int entries, bool dryRun) const;
};

// Reads each entry's parameter and writes those that differ (unless dryRun), checking each
// answer against the value sent. Stops at the first failed exchange.
LoadResult LoadEntries(DeviceSession& session, const std::vector<SettingsEntry>& entries,
                       bool dryRun, const StepCallback& step = {});

}  // namespace vexlo
