// ports, identify, list, get and set.
#include "Commands.h"

#include "ComPorts.h"
#include "ParamLookup.h"
#include "ProgressLine.h"
#include "SettingsFile.h"
#include "TextEncoding.h"
#include "ValueInput.h"

namespace vexlo {

namespace {

// The columns get and set share. Cells are tied to columns by position alone, so a change here
// needs the same change in ValueRow.
OutputTable ValueTable() {
    OutputTable table;
    table.columns = {{"NAME", "name"}, {"VALUE", "value", true}, {"UNIT", "unit"}, {"RAW", "raw"}};
    return table;
}

// The value and the raw bytes both come from the reading, so a row shows what the controller
// answered, not what was asked of it.
std::vector<std::string> ValueRow(const ParamReading& reading) {
    return {ParamName(reading.rowIndex), reading.Value(), ParamUnit(reading.rowIndex),
            reading.RawHex()};
}

// The rows named on the command line; false after reporting the first name that fits none.
bool ResolveNames(const CliContext& context, const std::vector<std::string>& names,
                  std::vector<int>& rows) {
    // Stops at the first bad name. Rows found before it stay in the vector, so callers must not
    // use it after false.
    for (const std::string& name : names) {
        const ParamLookupResult found = LookupParam(name, true);
        if (found.kind != ParamLookupResult::Kind::Found) {
            context.io.err << "vexlo: " << LookupFailureText(name, found) << '\n';
            return false;
        }
        // Rows keep the order of the names, and a name given twice is read and shown twice.
        rows.push_back(found.rowIndex);
    }
    return true;
}

}  // namespace

int RunPorts(const CliContext& context) {
    if (!context.line.arguments.empty()) {
        return context.UsageError("'ports' takes no arguments");
    }
    OutputTable table;
    table.columns = {{"PORT", "port"}, {"DEVICE", "device"}, {"DESCRIPTION", "description"}};
    for (const ComPortInfo& port : ListComPorts()) {
        table.rows.push_back(
            {"COM" + std::to_string(port.number), port.devicePath, port.description});
    }
    if (table.rows.empty()) {
        // Finding no port is no failure: the note is given, the table is still written without
        // rows, and the status stays kExitOk.
        context.Note("No serial ports found.");
    }
    WriteTable(context.io.out, table, context.Format());
    return kExitOk;
}

int RunIdentify(const CliContext& context) {
    if (!context.line.arguments.empty()) {
        return context.UsageError("'identify' takes no arguments");
    }
    // OpenDevice fills in the status for the case that it returns no session; once there is one,
    // the status is not looked at again.
    int status = kExitOk;
    const std::unique_ptr<DeviceSession> session = context.OpenDevice(&status);
    if (!session) {
        return status;
    }
    OutputTable table;
    table.columns = {{"PORT", "port"}, {"IDENTIFICATION", "identification"}};
    // The name is asked of the session, not taken from --port, so after an automatic scan it shows
    // the COM number that was found.
    table.rows.push_back({session->PortName(), PrintableWin1252ToUtf8(session->Identification())});
    WriteTable(context.io.out, table, context.Format());
    return kExitOk;
}

// Works from the parameter table alone and opens no port, so it needs no controller.
int RunList(const CliContext& context) {
    if (!context.line.arguments.empty()) {
        return context.UsageError("'list' takes no arguments");
    }
    OutputTable table;
    table.columns = {{"NAME", "name"}, {"UNIT", "unit"}, {"DESCRIPTION", "description"}};
    for (int row : ListedRowIndexes()) {
        table.rows.push_back({ParamName(row), ParamUnit(row), ParamDescription(row)});
    }
    WriteTable(context.io.out, table, context.Format());
    return kExitOk;
}

// The step callback holds references to locals here. That holds up because the session calls it
// only while its own ReadParams runs, on this same thread.
std::optional<int> ReadParams(const CliContext& context, DeviceSession& session,
                              const std::vector<int>& rows, std::vector<ParamReading>& readings) {
    ProgressLine progress(context.io.err, context.ShowProgress(), "Reading");
    const int total = static_cast<int>(rows.size());
    progress.Update(0, total);
    if (CliOutcome failure = session.ReadParams(
            rows, readings, [&progress, total](int done) { progress.Update(done, total); })) {
        // The progress line is cleared first so that the failure message does not run into it.
        progress.Clear();
        return context.Report(*failure);
    }
    return std::nullopt;
}

int RunGet(const CliContext& context) {
    const std::vector<std::string>& names = context.line.arguments;
    // Exactly one of --all and names must be given. With --all and a name this compares true with
    // false, and with neither it compares false with true; both are unequal and refused.
    if (context.line.all != names.empty()) {
        return context.UsageError(context.line.all ? "give parameter names or --all, not both"
                                                   : "name the parameters to read, or give --all");
    }
    std::vector<int> rows;
    if (context.line.all) {
        // The rows are settled before the port is opened, so a mistyped name fails at once without
        // waiting for a scan.
        rows = ListedRowIndexes();
    } else if (!ResolveNames(context, names, rows)) {
        return kExitUsage;
    }
    int status = kExitOk;
    const std::unique_ptr<DeviceSession> session = context.OpenDevice(&status);
    if (!session) {
        return status;
    }
    std::vector<ParamReading> readings;
    // The table is built only after every row has been read, so a failure halfway prints no
    // partial values.
    if (const std::optional<int> failed = ReadParams(context, *session, rows, readings)) {
        return *failed;
    }
    OutputTable table = ValueTable();
    for (const ParamReading& reading : readings) {
        table.rows.push_back(ValueRow(reading));
    }
    WriteTable(context.io.out, table, context.Format());
    return kExitOk;
}

int RunSet(const CliContext& context) {
    const std::vector<std::string>& args = context.line.arguments;
    if (args.size() != 2) {
        return context.UsageError("give one parameter name and one value");
    }
    std::vector<int> rows;
    if (!ResolveNames(context, {args[0]}, rows)) {
        return kExitUsage;
    }
    // One name was resolved successfully, so there is exactly one row.
    const int rowIndex = rows.front();
    const TypedValue typed = ParseTypedValue(ParamRow(rowIndex), args[1]);
    // An unusable value ends the command here, before the port is opened, and nothing is sent.
    if (!typed.value) {
        return context.Report(
            CliError{kExitRefused, InvalidValueText(args[1], rowIndex, typed.problem)});
    }
    const RawValue value = *typed.value;
    int status = kExitOk;
    const std::unique_ptr<DeviceSession> session = context.OpenDevice(&status);
    if (!session) {
        return status;
    }
    ParamReading answer;
    if (CliOutcome failure = session->WriteParam(rowIndex, value, answer)) {
        return context.Report(*failure);
    }
    const ParamReading sent{rowIndex, value.high, value.low};
    // The raw bytes are compared, not the formatted values, so two raw values that print alike
    // still count as different.
    const bool stored = answer.Raw() == sent.Raw();
    if (!context.line.quiet) {
        OutputTable table = ValueTable();
        table.rows.push_back(ValueRow(answer));
        // The controller keeps the typed number only to its step and range: said beside it.
        if (const std::string note =
                stored ? ValueChangeNote(ParamRow(rowIndex), args[1], value) : std::string();
            !note.empty()) {
            // The column is added only together with its cell, which keeps the row as long as the
            // header; without a note the output has the same four columns as get.
            table.columns.push_back({"NOTE", "note"});
            table.rows.back().push_back(note);
        }
        WriteTable(context.io.out, table, context.Format());
    }
    // Checked after the table, so the value the controller answered is shown before the mismatch
    // is reported. --quiet drops the table but not this check or its exit status.
    if (!stored) {
        return context.Report(CliError{kExitMismatch, MismatchText(sent, answer)});
    }
    return kExitOk;
}

}  // namespace vexlo
