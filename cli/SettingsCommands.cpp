// dump and load: the controller's settings to and from a settings file.
#include "Commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "FilePath.h"
#include "MultiPort.h"
#include "ParamLookup.h"
#include "ProgressLine.h"
#include "SafeFileWriter.h"
#include "SettingsFile.h"
#include "SettingsTransfer.h"
#include "TextEncoding.h"
#include "ValueInput.h"

namespace vexlo {

namespace {

constexpr const char* kStandardStream = "-";

std::string SystemErrorText(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// A NOTE column is added when a value of the file becomes another number in the controller.
OutputTable ChangeTable(const std::vector<LoadChange>& changes) {
    OutputTable table;
    table.columns = {
        {"NAME", "name"}, {"OLD", "old", true}, {"NEW", "new", true}, {"UNIT", "unit"}};
    // One note anywhere adds the column for the whole table, so each row below gets a cell for it,
    // empty where its change has no note.
    const bool notes = std::any_of(changes.begin(), changes.end(),
                                   [](const LoadChange& c) { return !c.note.empty(); });
    if (notes) {
        table.columns.push_back({"NOTE", "note"});
    }
    for (const LoadChange& change : changes) {
        table.rows.push_back(
            {ParamName(change.rowIndex), change.before, change.after, ParamUnit(change.rowIndex)});
        if (notes) {
            table.rows.back().push_back(change.note);
        }
    }
    return table;
}

// Reads and checks the whole file; on any problem reports each with its line and gives the
// exit status, and nothing otherwise.
std::optional<int> ReadSettingsToLoad(const CliContext& context, const std::string& path,
                                      ParsedSettings& parsed) {
    if (path == kStandardStream) {
        parsed = ParseSettingsFile(std::cin);
    } else {
        // Binary mode hands the parser the bytes as stored, with no line-end translation on
        // Windows.
        std::ifstream file(FilePath(path), std::ios::binary);
        if (!file) {
            return context.Report(CliError{kExitFailure, SystemErrorText(path, errno)});
        }
        parsed = ParseSettingsFile(file);
        // bad() is set by a read error, not by the end of the file; without the check, a file cut
        // short by such an error could pass as complete.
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
        // The lines above name each problem; this one closes with the count, such as "a.txt: 2
        // errors; nothing was written", and gives the exit status. The claim holds because RunLoad
        // calls this before it opens a device.
        return context.Report(
            CliError{kExitRefused, shownPath + ": " + std::to_string(parsed.problems.size()) +
                                       (parsed.problems.size() == 1 ? " error" : " errors") +
                                       "; nothing was written"});
    }
    return std::nullopt;
}

}  // namespace

int RunDump(const CliContext& context) {
    const std::vector<std::string>& args = context.line.arguments;
    // Checked before the argument count, so the limit of one file below applies only to a dump
    // from a single port.
    if (WantsSeveralPorts(context.line)) {
        return RunDumpOnPorts(context);
    }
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
    // All values are gathered before any output, so a failed read leaves an existing file
    // untouched and prints no partial dump.
    if (const std::optional<int> failed =
            ReadParams(context, *session, ListedRowIndexes(), readings)) {
        return *failed;
    }
    const std::string text = DumpText(session->Identification(), readings);
    if (path == kStandardStream) {
        context.io.out << text;
        // Buffered output may fail only when flushed, so the stream is tested after it; a full
        // disk behind a redirection then gives a failure status.
        context.io.out.flush();
        if (!context.io.out) {
            return context.Report(CliError{kExitFailure, "error writing to standard output"});
        }
        return kExitOk;
    }
    if (const std::string failure = WriteFileSafely(path, text); !failure.empty()) {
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
    // The whole file is checked before a device is opened, so one bad line keeps every setting
    // from being written.
    if (const std::optional<int> refused = ReadSettingsToLoad(context, path, parsed)) {
        return *refused;
    }
    if (parsed.entries.empty()) {
        context.Note("vexlo: " + PrintableUtf8(path) + ": no settings in the file; nothing to do");
        return kExitOk;
    }

    // The file is read once, above, for one port or several; standard input could not be read
    // again for each port.
    if (WantsSeveralPorts(context.line)) {
        return RunLoadOnPorts(context, parsed.entries);
    }

    int status = kExitOk;
    const std::unique_ptr<DeviceSession> session = context.OpenDevice(&status);
    if (!session) {
        return status;
    }
    ProgressLine progress(context.io.err, context.ShowProgress(),
                          context.line.dryRun ? "Comparing" : "Loading");
    const int total = static_cast<int>(parsed.entries.size());
    progress.Update(0, total);
    const LoadResult result =
        LoadEntries(*session, parsed.entries, context.line.dryRun,
                    [&progress, total](int done) { progress.Update(done, total); });
    // The progress line goes before the table is written, as both may share one terminal.
    progress.Clear();
    // Shown before the failure is handled, because the writes made before a failed exchange are
    // not undone and the user must see them. The quiet option drops the table but no error.
    if (!result.changes.empty() && !context.line.quiet) {
        WriteTable(context.io.out, ChangeTable(result.changes), context.Format());
        context.io.out.flush();
    }
    if (result.failure) {
        return context.Report(*result.failure);
    }
    // A mismatch does not end the load: each is reported, and the result of Report is ignored
    // because the last line returns kExitMismatch for them all.
    for (const std::string& mismatch : result.mismatches) {
        context.Report(CliError{kExitMismatch, mismatch});
    }
    if (context.ShowProgress()) {
        context.Note(std::to_string(result.changes.size()) + " of " + std::to_string(total) +
                     " parameters " + (context.line.dryRun ? "would change" : "changed") + ".");
    }
    return result.mismatches.empty() ? kExitOk : kExitMismatch;
}

}  // namespace vexlo
