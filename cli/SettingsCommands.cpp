// dump and load: the controller's settings to and from a settings file.
#include "Commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include "LocalTime.h"
#include "ParamLookup.h"
#include "ProgressLine.h"
#include "SafeFileWriter.h"
#include "SettingsFile.h"
#include "TextEncoding.h"
#include "ValueInput.h"
#include "Version.h"

namespace vexlo {

namespace {

constexpr const char* kStandardStream = "-";

std::string LocalDateText() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = LocalTimeOf(now);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
    return text + UtcOffsetText(now);
}

std::string SystemErrorText(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

struct Change {
    int rowIndex;
    std::string before;
    std::string after;
    std::string note;  // ValueChangeNote of the file's text
};

// A NOTE column is added when a value of the file becomes another number in the controller.
OutputTable ChangeTable(const std::vector<Change>& changes) {
    OutputTable table;
    table.columns = {
        {"NAME", "name"}, {"OLD", "old", true}, {"NEW", "new", true}, {"UNIT", "unit"}};
    const bool notes = std::any_of(changes.begin(), changes.end(),
                                   [](const Change& c) { return !c.note.empty(); });
    if (notes) {
        table.columns.push_back({"NOTE", "note"});
    }
    for (const Change& change : changes) {
        table.rows.push_back(
            {ParamName(change.rowIndex), change.before, change.after, ParamUnit(change.rowIndex)});
        if (notes) {
            table.rows.back().push_back(change.note);
        }
    }
    return table;
}

}  // namespace

int RunDump(const CliContext& context) {
    const std::vector<std::string>& args = context.line.arguments;
    if (args.size() > 1) {
        return context.UsageError("give at most one file");
    }
    const std::string path = args.empty() ? kStandardStream : args.front();
    int status = kExitOk;
    const std::unique_ptr<DeviceSession> session = context.OpenDevice(&status);
    if (!session) {
        return status;
    }
    std::vector<ParamReading> readings;
    if (const std::optional<int> failed =
            ReadParams(context, *session, ListedRowIndexes(), readings)) {
        return *failed;
    }
    const SettingsHeader header{std::string("vexlo ") + VEXLO_VERSION,
                                PrintableWin1252ToUtf8(session->Identification()), LocalDateText()};
    std::ostringstream text;
    WriteSettingsFile(text, header, readings);
    if (path == kStandardStream) {
        context.io.out << text.str();
        context.io.out.flush();
        if (!context.io.out) {
            return context.Report(CliError{kExitFailure, "error writing to standard output"});
        }
        return kExitOk;
    }
    if (const std::string failure = WriteFileSafely(path, text.str()); !failure.empty()) {
        return context.Report(CliError{kExitFailure, failure});
    }
    if (context.ShowProgress()) {
        context.Note("Saved " + std::to_string(readings.size()) + " parameters to " + path);
    }
    return kExitOk;
}

int RunLoad(const CliContext& context) {
    const std::vector<std::string>& args = context.line.arguments;
    if (args.size() != 1) {
        return context.UsageError("give one settings file");
    }
    const std::string& path = args.front();
    ParsedSettings parsed;
    if (path == kStandardStream) {
        parsed = ParseSettingsFile(std::cin);
    } else {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            return context.Report(CliError{kExitFailure, SystemErrorText(path, errno)});
        }
        parsed = ParseSettingsFile(file);
        if (file.bad()) {
            return context.Report(CliError{kExitFailure, SystemErrorText(path, errno)});
        }
    }
    if (!parsed.problems.empty()) {
        const std::string shownPath = PrintableUtf8(path);
        for (const SettingsProblem& problem : parsed.problems) {
            context.io.err << "vexlo: " << shownPath << ':' << problem.line << ": " << problem.text
                           << '\n';
        }
        return context.Report(
            CliError{kExitRefused, shownPath + ": " + std::to_string(parsed.problems.size()) +
                                       (parsed.problems.size() == 1 ? " error" : " errors") +
                                       "; nothing was written"});
    }
    if (parsed.entries.empty()) {
        context.Note("vexlo: " + PrintableUtf8(path) + ": no settings in the file; nothing to do");
        return kExitOk;
    }

    int status = kExitOk;
    const std::unique_ptr<DeviceSession> session = context.OpenDevice(&status);
    if (!session) {
        return status;
    }
    ProgressLine progress(context.io.err, context.ShowProgress(),
                          context.line.dryRun ? "Comparing" : "Loading");
    const int total = static_cast<int>(parsed.entries.size());
    std::vector<Change> changes;
    std::vector<std::string> mismatches;
    CliOutcome failure;
    for (int i = 0; i < total && !failure; ++i) {
        progress.Update(i, total);
        const SettingsEntry& entry = parsed.entries[static_cast<std::size_t>(i)];
        ParamReading held;
        if ((failure = session->ReadParam(entry.rowIndex, held))) {
            break;
        }
        const ParamReading wanted{entry.rowIndex, entry.value.high, entry.value.low};
        if (held.Raw() == wanted.Raw()) {
            continue;
        }
        const std::string note =
            ValueChangeNote(ParamRow(entry.rowIndex), entry.valueText, entry.value);
        if (context.line.dryRun) {
            changes.push_back({entry.rowIndex, held.Value(), wanted.Value(), note});
            continue;
        }
        ParamReading answer;
        if ((failure = session->WriteParam(entry.rowIndex, entry.value, answer))) {
            break;
        }
        const bool stored = answer.Raw() == wanted.Raw();
        changes.push_back(
            {entry.rowIndex, held.Value(), answer.Value(), stored ? note : std::string()});
        if (!stored) {
            mismatches.push_back(MismatchText(wanted, answer));
        }
    }
    progress.Clear();
    if (!changes.empty() && !context.line.quiet) {
        WriteTable(context.io.out, ChangeTable(changes), context.Format());
        context.io.out.flush();
    }
    if (failure) {
        return context.Report(*failure);
    }
    for (const std::string& mismatch : mismatches) {
        context.Report(CliError{kExitMismatch, mismatch});
    }
    if (context.ShowProgress()) {
        context.Note(std::to_string(changes.size()) + " of " + std::to_string(total) +
                     " parameters " + (context.line.dryRun ? "would change" : "changed") + ".");
    }
    return mismatches.empty() ? kExitOk : kExitMismatch;
}

}  // namespace vexlo
