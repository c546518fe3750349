#include "CliApp.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ComPorts.h"
#include "Commands.h"
#include "HelpText.h"
#include "InterruptGuard.h"
#include "SimPort.h"

namespace vexlo {

namespace {

// --simulate: the simulated controller inside this process, with the line's timing, as COM1
// for the length of the command, so that "auto" finds it first.
class SimulatedCom1 {
public:
    static constexpr int kNumber = 1;
    SimulatedCom1() { MapSimDevice(kNumber, "simulated controller", SimDevice::Create()); }
    ~SimulatedCom1() { MapComPort(kNumber, std::string()); }
    SimulatedCom1(const SimulatedCom1&) = delete;
    SimulatedCom1& operator=(const SimulatedCom1&) = delete;
};

int Dispatch(const CliContext& context, const std::atomic<bool>* stop) {
    std::optional<SimulatedCom1> simulated;
    if (context.line.simulate) {
        simulated.emplace();
    }
    const std::string& command = context.line.command;
    if (command == "ports") return RunPorts(context);
    if (command == "identify") return RunIdentify(context);
    if (command == "list") return RunList(context);
    if (command == "get") return RunGet(context);
    if (command == "set") return RunSet(context);
    if (command == "dump") return RunDump(context);
    if (command == "load") return RunLoad(context);
    if (command == "simulate") return RunSimulate(context);
    if (command == "service") return RunService(context);
    if (command == "monitor" || command == "publish" || command == "fleet" ||
        command == "rollout") {
        std::optional<InterruptGuard> guard;
        CliContext interruptible = context;
        interruptible.interrupted = stop != nullptr ? stop : &guard.emplace().Flag();
        if (command == "fleet") return RunFleet(interruptible);
        if (command == "rollout") return RunRollout(interruptible);
        return command == "monitor" ? RunMonitor(interruptible) : RunPublish(interruptible);
    }
    return context.UsageError("unknown command '" + command + "'");
}

int ShowHelp(const CliContext& context, const std::string& command) {
    if (command.empty()) {
        context.io.out << MainHelp();
        return kExitOk;
    }
    if (command == "simulate") {
        return RunSimulate(context);
    }
    const std::string help = CommandHelp(command);
    if (help.empty()) {
        return context.UsageError("unknown command '" + command + "'");
    }
    context.io.out << help;
    return kExitOk;
}

// The problems of a configuration file, each on its own line, and the status: 1 for a file
// that cannot be read (as for any file), 2 for one that says something wrong, like a wrong
// command line (it holds the command line's options).
int ReportConfigProblems(CliContext context, std::vector<ConfigProblem> problems, bool unreadable) {
    std::stable_sort(
        problems.begin(), problems.end(),
        [](const ConfigProblem& a, const ConfigProblem& b) { return a.line < b.line; });
    for (std::size_t i = 0; i + 1 < problems.size(); ++i) {
        context.Report(CliError{kExitUsage, problems[i].text});
    }
    return context.Report(CliError{unreadable ? kExitFailure : kExitUsage, problems.back().text});
}

// The settings of the file whose values the command line refuses, each on its own, with its
// line.
std::vector<ConfigProblem> RefusedSettings(const CommandLine& line, const ConfigFile& file) {
    std::vector<ConfigProblem> problems;
    for (const ConfigSetting& setting : file.settings) {
        const CommandLineResult alone = ParseCommandLine({line.command, setting.option}, nullptr);
        if (!alone.error.empty()) {
            problems.push_back({setting.line, line.configFile + ":" + std::to_string(setting.line) +
                                                  ": " + alone.error});
        }
    }
    return problems;
}

// publish, fleet and rollout --config FILE: the file's settings come first, so that the
// command line overrides them. Nothing when there is no file to read; otherwise the status of a
// failure.
std::optional<int> ApplyConfigFile(const std::vector<std::string>& args,
                                   const char* portFromEnvironment, CommandLineResult& parsed,
                                   CliStreams& io) {
    const CommandLine& line = parsed.commandLine;
    if (!parsed.error.empty() ||
        (line.command != "publish" && line.command != "fleet" && line.command != "rollout") ||
        line.configFile.empty() || line.help) {
        return std::nullopt;
    }
    const ConfigFile file = ReadConfigFile(line.configFile);
    if (file.unreadable) {
        return ReportConfigProblems(CliContext{io, line}, file.problems, true);
    }
    // Every problem of the file at once: its own, and the values the command line refuses.
    std::vector<ConfigProblem> problems = file.problems;
    for (ConfigProblem& refused : RefusedSettings(line, file)) {
        problems.push_back(std::move(refused));
    }
    if (!problems.empty()) {
        return ReportConfigProblems(CliContext{io, line}, problems, false);
    }
    std::vector<std::string> merged = {line.command};
    for (const ConfigSetting& setting : file.settings) {
        merged.push_back(setting.option);
    }
    const CommandLineResult fromFile = ParseCommandLine(merged, portFromEnvironment);
    if (!fromFile.error.empty()) {  // settings right alone but not together
        return ReportConfigProblems(CliContext{io, line},
                                    {{0, line.configFile + ": " + fromFile.error}}, false);
    }
    // publish takes one port: one named on the command line replaces the file's.
    if (!line.ports.empty()) {
        std::erase_if(merged,
                      [](const std::string& option) { return option.rfind("--port=", 0) == 0; });
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != line.commandAt) {
            merged.push_back(args[i]);
        }
    }
    parsed = ParseCommandLine(merged, portFromEnvironment);
    return std::nullopt;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, CliStreams& io, const char* portFromEnvironment,
           const std::atomic<bool>* stop) {
    CommandLineResult parsed = ParseCommandLine(args, portFromEnvironment);
    if (const std::optional<int> status = ApplyConfigFile(args, portFromEnvironment, parsed, io)) {
        return *status;
    }
    const CliContext context{io, parsed.commandLine};
    if (!parsed.error.empty()) {
        return context.UsageError(parsed.error);
    }
    const CommandLine& line = parsed.commandLine;
    int status = kExitOk;
    if (line.version) {
        io.out << VersionText();
    } else if (line.help) {
        status = ShowHelp(context, line.command);
    } else if (line.command == "help") {
        if (line.arguments.size() > 1) {
            return context.UsageError("give at most one command");
        }
        status = ShowHelp(context, line.arguments.empty() ? std::string() : line.arguments.front());
    } else if (line.command.empty()) {
        return context.UsageError("no command given");
    } else {
        status = Dispatch(context, stop);
    }
    io.out.flush();
    io.err.flush();
    return status;
}

}  // namespace vexlo
