#include "MultiPort.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "ComPorts.h"
#include "FilePath.h"
#include "ParamLookup.h"
#include "ProgressLine.h"
#include "SafeFileWriter.h"
#include "SettingsTransfer.h"
#include "TextEncoding.h"
#include "TextRules.h"

namespace vexlo {

namespace {

constexpr std::chrono::milliseconds kProgressTick{100};
constexpr const char* kSettingsFileExtension = ".txt";

struct PortTarget {
    PortChoice choice;
    std::string name;  // "COM3" or the device path, as messages name the port
};

struct PortRun {
    PortTarget target;
    bool absent = false;         // --all-ports: no controller answered there
    std::string identification;  // as the controller sent it
    CliOutcome failure;
    LoadResult load;
    std::vector<ParamReading> readings;

    int ExitStatus() const {
        if (failure) {
            return failure->exitStatus;
        }
        return load.mismatches.empty() ? kExitOk : kExitMismatch;
    }
};

std::string DeviceIdentity(const PortChoice& choice) {
    return choice.kind == PortChoice::Kind::Number ? ComPortIdentity(choice.number)
                                                   : DevicePathIdentity(choice.path);
}

// The same port under two names (COM3 and its device path, a link and its target) is one
// controller: it would only fail as in use by this program at the second open.
bool SameTarget(const PortTarget& a, const PortTarget& b) {
    if (a.choice.kind == b.choice.kind &&
        (a.choice.kind == PortChoice::Kind::Number ? a.choice.number == b.choice.number
                                                   : a.choice.path == b.choice.path)) {
        return true;
    }
    const std::string identity = DeviceIdentity(a.choice);
    return !identity.empty() && identity == DeviceIdentity(b.choice);
}

// The ports of the --port options, or with --all-ports every port an auto scan would try;
// nothing after reporting why (*status then holds the exit status).
std::optional<std::vector<PortTarget>> ChosenTargets(const CliContext& context, int* status) {
    std::vector<PortTarget> targets;
    if (context.line.allPorts) {
        for (const ComPortInfo& port : ScanCandidates(context.line.highestPort)) {
            PortTarget target;
            target.choice.kind = PortChoice::Kind::Number;
            target.choice.number = port.number;
            target.name = "COM" + std::to_string(port.number);
            targets.push_back(std::move(target));
        }
        return targets;
    }
    for (const std::string& text : context.line.ports) {
        const std::optional<PortChoice> choice = ParsePortChoice(text);
        if (!choice) {
            *status = context.Report(CliContext::WrongPortError(text));
            return std::nullopt;
        }
        if (choice->kind == PortChoice::Kind::Auto) {
            *status = context.UsageError(
                "'auto' finds one controller; give --all-ports for every port where one answers");
            return std::nullopt;
        }
        PortTarget target{*choice, choice->kind == PortChoice::Kind::Path
                                       ? choice->path
                                       : "COM" + std::to_string(choice->number)};
        const auto earlier = std::find_if(targets.begin(), targets.end(), [&](const PortTarget& t) {
            return SameTarget(t, target);
        });
        if (earlier != targets.end()) {
            std::string text = PrintableUtf8(target.name) + " is given twice";
            if (earlier->name != target.name) {
                text += " (it is the same port as " + PrintableUtf8(earlier->name) + ")";
            }
            *status = context.UsageError(text);
            return std::nullopt;
        }
        targets.push_back(std::move(target));
    }
    return targets;
}

using PortWork = std::function<void(DeviceSession&, PortRun&, const StepCallback&)>;

// Connects to every port in a thread of its own and does the work there, each with its own
// connection, so that the controllers are served side by side; draws one progress line for
// them all meanwhile. With --all-ports the ports where no controller answered are dropped.
void RunSideBySide(const CliContext& context, std::vector<PortRun>& runs, const std::string& label,
                   int stepsPerPort, const PortWork& work) {
    std::atomic<int> steps{0};
    std::atomic<std::size_t> finished{0};
    std::vector<std::thread> threads;
    threads.reserve(runs.size());
    for (PortRun& run : runs) {
        threads.emplace_back([&context, &run, &steps, &finished, &work] {
            DeviceSession::Settings settings;
            settings.port = run.target.choice;
            settings.highestPort = context.line.highestPort;
            DeviceSession session(settings);
            if (CliOutcome failure = session.Connect()) {
                // A port without a controller is not one that failed: --all-ports asks only for
                // those where one answers.
                run.absent = context.line.allPorts && failure->exitStatus == kExitNoDevice;
                if (!run.absent) {
                    run.failure = std::move(failure);
                }
            } else {
                run.identification = session.Identification();
                work(session, run, [&steps](int) { ++steps; });
            }
            ++finished;
        });
    }
    // With --all-ports the number of controllers is known only at the end: the label alone.
    const int total = context.line.allPorts ? 0 : stepsPerPort * static_cast<int>(runs.size());
    {
        ProgressLine progress(context.io.err, context.ShowProgress(), label);
        while (finished.load() < runs.size()) {
            progress.Update(steps.load(), total);
            std::this_thread::sleep_for(kProgressTick);
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](const PortRun& r) { return r.absent; }),
               runs.end());
}

// The port's runs with their targets; nothing after reporting why.
std::optional<std::vector<PortRun>> PrepareRuns(const CliContext& context, int* status) {
    const std::optional<std::vector<PortTarget>> targets = ChosenTargets(context, status);
    if (!targets) {
        return std::nullopt;
    }
    std::vector<PortRun> runs;
    for (const PortTarget& target : *targets) {
        PortRun run;
        run.target = target;
        runs.push_back(std::move(run));
    }
    return runs;
}

// "COM3: Device not responding (timeout)!"; a message that names the port already stays as is.
std::string PortMessage(const PortRun& run, const std::string& text) {
    const std::string name = PrintableUtf8(run.target.name);
    return text.rfind(name, 0) == 0 ? text : name + ": " + text;
}

// After the table: each port's failure and mismatches on stderr, in the table's order; the exit
// status of the first port that failed.
int ReportRuns(const CliContext& context, const std::vector<PortRun>& runs) {
    int status = kExitOk;
    for (const PortRun& run : runs) {
        if (run.failure) {
            context.Report(CliError{run.failure->exitStatus, PortMessage(run, run.failure->text),
                                    run.failure->interrupted});
        }
        for (const std::string& mismatch : run.load.mismatches) {
            context.Report(CliError{kExitMismatch, PortMessage(run, mismatch)});
        }
        if (status == kExitOk) {
            status = run.ExitStatus();
        }
    }
    return status;
}

std::vector<std::string> PortCells(const PortRun& run) {
    return {PrintableUtf8(run.target.name), PrintableWin1252ToUtf8(run.identification)};
}

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Two controllers whose port and identification mask to the same name keep a file each;
// Windows compares names without case, so the check does too.
std::string UniqueName(std::set<std::string>& taken, const std::string& name) {
    const std::string stem = name.substr(0, name.size() - std::strlen(kSettingsFileExtension));
    std::string candidate = name;
    for (int n = 2; !taken.insert(LowerAscii(candidate)).second; ++n) {
        candidate = stem + "-" + std::to_string(n) + kSettingsFileExtension;
    }
    return candidate;
}

bool IsReservedOnWindows(const std::string& name) {
    // Windows takes these as devices whatever follows the first dot.
    std::string base = LowerAscii(name.substr(0, name.find('.')));
    static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
    if (std::any_of(std::begin(kDevices), std::end(kDevices),
                    [&](const char* device) { return base == device; })) {
        return true;
    }
    return base.size() == 4 && (base.rfind("com", 0) == 0 || base.rfind("lpt", 0) == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

}  // namespace

bool WantsSeveralPorts(const CommandLine& line) {
    return line.allPorts || line.ports.size() > 1;
}

std::string SettingsFileName(const std::string& portName, const std::string& identification) {
    const std::string stem =
        PrintableUtf8(portName) + " " + PrintableUtf8(TrimBlanks(identification));
    std::string name;
    for (const char c : stem) {
        const auto byte = static_cast<unsigned char>(c);
        const bool refused =
            byte < 0x20 || byte == 0x7F || c == ' ' || std::strchr("<>:\"/\\|?*", c) != nullptr;
        name += refused ? '_' : c;
    }
    // A path's leading '/' gives nothing to the name; Windows drops trailing dots and blanks.
    const std::size_t first = name.find_first_not_of("_.");
    const std::size_t last = name.find_last_not_of("_.");
    name = first == std::string::npos ? std::string("controller")
                                      : name.substr(first, last - first + 1);
    if (IsReservedOnWindows(name)) {
        name += '_';
    }
    return name + kSettingsFileExtension;
}

int RunLoadOnPorts(const CliContext& context, const std::vector<SettingsEntry>& entries) {
    int status = kExitOk;
    std::optional<std::vector<PortRun>> runs = PrepareRuns(context, &status);
    if (!runs) {
        return status;
    }
    const bool dryRun = context.line.dryRun;
    const std::string label = std::string(dryRun ? "Comparing" : "Loading") + " on " +
                              (context.line.allPorts ? std::string("every port that answers")
                                                     : std::to_string(runs->size()) + " ports");
    RunSideBySide(
        context, *runs, label, static_cast<int>(entries.size()),
        [&entries, dryRun](DeviceSession& session, PortRun& run, const StepCallback& step) {
            run.load = LoadEntries(session, entries, dryRun, step);
            run.failure = run.load.failure;
        });
    if (runs->empty()) {
        return context.Report(CliError{kExitNoDevice, "Device not found!"});
    }
    OutputTable table;
    table.columns = {{"PORT", "port"},
                     {"IDENTIFICATION", "identification"},
                     dryRun ? OutputColumn{"DIFFERENT", "different", true}
                            : OutputColumn{"WRITTEN", "written", true},
                     {"UNCHANGED", "unchanged", true},
                     {"FAILED", "failed", true}};
    const int total = static_cast<int>(entries.size());
    for (const PortRun& run : *runs) {
        std::vector<std::string> row = PortCells(run);
        const int changed =
            dryRun ? static_cast<int>(run.load.changes.size()) : run.load.Written(false);
        row.push_back(std::to_string(changed));
        row.push_back(std::to_string(run.load.unchanged));
        row.push_back(std::to_string(run.load.Failed(total, dryRun)));
        table.rows.push_back(std::move(row));
    }
    if (!context.line.quiet) {
        WriteTable(context.io.out, table, context.Format());
        context.io.out.flush();
    }
    return ReportRuns(context, *runs);
}

int RunDumpOnPorts(const CliContext& context) {
    const std::vector<std::string>& args = context.line.arguments;
    if (args.size() != 1) {
        return context.UsageError("give the folder to save the settings files in");
    }
    const std::string& folder = args.front();
    std::error_code ec;
    if (!std::filesystem::is_directory(FilePath(folder), ec)) {
        return context.Report(
            CliError{kExitFailure, PrintableUtf8(folder) + ": not a folder (nothing was read)"});
    }
    int status = kExitOk;
    std::optional<std::vector<PortRun>> runs = PrepareRuns(context, &status);
    if (!runs) {
        return status;
    }
    const int rows = static_cast<int>(ListedRowIndexes().size());
    const std::string label =
        "Reading " + (context.line.allPorts ? std::string("every port that answers")
                                            : std::to_string(runs->size()) + " ports");
    RunSideBySide(context, *runs, label, rows,
                  [](DeviceSession& session, PortRun& run, const StepCallback& step) {
                      run.failure = ReadAllParams(session, run.readings, step);
                  });
    if (runs->empty()) {
        return context.Report(CliError{kExitNoDevice, "Device not found!"});
    }
    // The files are written here, one after another, once every name is known.
    OutputTable table;
    table.columns = {{"PORT", "port"}, {"IDENTIFICATION", "identification"}, {"FILE", "file"}};
    std::set<std::string> taken;
    int saved = 0;
    for (PortRun& run : *runs) {
        std::string path;
        if (!run.failure) {
            path = JoinPath(
                folder,
                UniqueName(taken, SettingsFileName(run.target.name,
                                                   PrintableWin1252ToUtf8(run.identification))));
            const std::string failure =
                WriteFileSafely(path, DumpText(run.identification, run.readings));
            if (failure.empty()) {
                ++saved;
            } else {
                run.failure = CliError{kExitFailure, failure};
                path.clear();
            }
        }
        std::vector<std::string> row = PortCells(run);
        row.push_back(PrintableUtf8(path));
        table.rows.push_back(std::move(row));
    }
    WriteTable(context.io.out, table, context.Format());
    context.io.out.flush();
    if (context.ShowProgress()) {
        context.Note("Saved the settings of " + std::to_string(saved) + " of " +
                     std::to_string(runs->size()) + " controllers to " + PrintableUtf8(folder));
    }
    return ReportRuns(context, *runs);
}

}  // namespace vexlo
