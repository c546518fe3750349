// vexlo: the controller's operations from a shell.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "CliApp.h"

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    vexlo::CliStreams io{std::cout, std::cerr, isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1};
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vexlo::RunCli(args, io, std::getenv("VEXLO_PORT"));
}
