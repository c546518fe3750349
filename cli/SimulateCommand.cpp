// simulate: the simulated controller, with the options and behaviour of vexlo-sim.
#include "Commands.h"

#include "SimOptions.h"

namespace vexlo {

namespace {

constexpr const char* kSimulateProgram = "vexlo simulate";

}  // namespace

int RunSimulate(const CliContext& context) {
    // The simulator's parser expects a program name before its options.
    std::vector<std::string> storage = {kSimulateProgram};
    storage.insert(storage.end(), context.line.passThrough.begin(), context.line.passThrough.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    SimSettings settings;
    std::string error;
    if (!ParseSimOptions(static_cast<int>(storage.size()), argv.data(), settings, error)) {
        return context.UsageError(error);
    }
    if (settings.showHelp || context.line.help) {
        context.io.out << SimUsage(kSimulateProgram) << std::flush;
        return kExitOk;
    }
    if (settings.showVersion) {
        context.io.out << SimVersion(kSimulateProgram) << std::flush;
        return kExitOk;
    }
    return RunSimulator(settings, context.io.out, context.io.err, nullptr, "vexlo") == 0
               ? kExitOk
               : kExitFailure;
}

}  // namespace vexlo
