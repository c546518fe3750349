// vexlo: the controller's operations from a shell. Its arguments and streams are the system's,
// in UTF-8 (ProgramIo.h: on Windows from the UTF-16 command line and to the console as UTF-16).
#include <optional>
#include <string>
#include <vector>

#include "CliApp.h"
#include "ProgramIo.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    vexlo::StandardStreams streams;
    vexlo::CliStreams io{streams.Out(), streams.Err(), streams.OutIsTerminal(),
                         streams.ErrIsTerminal()};
    const std::vector<std::string> args = vexlo::ProgramArguments(argc, argv);
    const std::optional<std::string> port = vexlo::EnvironmentText("VEXLO_PORT");
    int status = vexlo::RunCli(args, io, port ? port->c_str() : nullptr);
    // Output that never arrived (a full disk, a closed pipe with SIGPIPE ignored) is a failure.
    streams.Out().flush();
    if (!streams.Out() && status == vexlo::kExitOk) {
        streams.Err() << "vexlo: error writing to standard output\n";
        status = vexlo::kExitFailure;
    }
    return status;
}
