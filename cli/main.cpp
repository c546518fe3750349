// vexlo: the controller's operations from a shell.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "CliApp.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    vexlo::CliStreams io{std::cout, std::cerr, isatty(STDOUT_FILENO) == 1,
                         isatty(STDERR_FILENO) == 1};
    const std::vector<std::string> args(argv + 1, argv + argc);
    int status = vexlo::RunCli(args, io, std::getenv("VEXLO_PORT"));
    // Output that never arrived (a full disk, a closed pipe with SIGPIPE ignored) is a failure.
    std::cout.flush();
    if (!std::cout && status == vexlo::kExitOk) {
        std::cerr << "vexlo: error writing to standard output\n";
        status = vexlo::kExitFailure;
    }
    return status;
}
