#include "CliApp.h"

#include <csignal>

#include "Commands.h"
#include "HelpText.h"

namespace vexlo {

namespace {

// Written by the signal handler, read by the waits of the command that installed it.
std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int)
{
    g_interrupted.store(true);
}

// Lets Ctrl-C (and SIGTERM) end a command cleanly: the command sees the flag, closes the port
// and returns, instead of the process dying with the line half-used.
class InterruptGuard {
public:
    InterruptGuard()
    {
        g_interrupted.store(false);
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_oldInt);
        sigaction(SIGTERM, &action, &m_oldTerm);
    }
    ~InterruptGuard()
    {
        sigaction(SIGINT, &m_oldInt, nullptr);
        sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
};

int Dispatch(const CliContext& context)
{
    const std::string& command = context.line.command;
    if (command == "ports") return RunPorts(context);
    if (command == "identify") return RunIdentify(context);
    if (command == "list") return RunList(context);
    if (command == "get") return RunGet(context);
    if (command == "set") return RunSet(context);
    if (command == "dump") return RunDump(context);
    if (command == "load") return RunLoad(context);
    if (command == "simulate") return RunSimulate(context);
    if (command == "monitor") {
        InterruptGuard guard;
        CliContext interruptible = context;
        interruptible.interrupted = &g_interrupted;
        return RunMonitor(interruptible);
    }
    return context.UsageError("unknown command '" + command + "'");
}

int ShowHelp(const CliContext& context, const std::string& command)
{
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

}  // namespace

int RunCli(const std::vector<std::string>& args, CliStreams& io, const char* portFromEnvironment)
{
    const CommandLineResult parsed = ParseCommandLine(args, portFromEnvironment);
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
        status = Dispatch(context);
    }
    io.out.flush();
    io.err.flush();
    return status;
}

}  // namespace vexlo
