// simulate on Windows: there are no pseudo-terminals to serve, so the command only says how to
// reach the simulated controller instead.
#include "Commands.h"

namespace vexlo {

int RunSimulate(const CliContext& context) {
    return context.Report(CliError{
        kExitNotInBuild,
        "'simulate' runs only on Linux, where it serves a pseudo-terminal. Here, give\n"
        "--simulate to any command to talk to a simulated controller inside vexlo, as COM1:\n"
        "  vexlo --simulate identify"});
}

}  // namespace vexlo
