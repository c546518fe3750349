// What every command of vexlo works with: its streams, whether they are terminals, the parsed
// command line, and the shared ways to report errors and open the controller.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>

#include "CliError.h"
#include "CommandLine.h"
#include "DeviceSession.h"
#include "OutputTable.h"

namespace vexlo {

struct CliStreams {
    std::ostream& out;
    std::ostream& err;
    bool outIsTerminal = false;
    bool errIsTerminal = false;
    // False for the Windows service, whose output goes to its log: there is no Ctrl-C to press
    // and no --help to try there, so its messages do not offer them.
    bool console = true;
};

struct CliContext {
    CliStreams& io;
    const CommandLine& line;
    // Set by the SIGINT/SIGTERM handler of the commands that end cleanly on Ctrl-C.
    const std::atomic<bool>* interrupted = nullptr;

    // The format the user asked for, else text on a terminal and `piped` otherwise.
    OutputFormat Format(OutputFormat piped = OutputFormat::Tsv) const;
    // Progress lines and notes go to stderr only when this is true.
    bool ShowProgress() const { return io.errIsTerminal && !line.quiet; }

    // "vexlo: TEXT" on stderr; returns the error's exit status.
    int Report(const CliError& error) const;
    // A usage error: the message and a hint at --help; returns kExitUsage.
    int UsageError(const std::string& text) const;
    // A note for people on stderr (unless --quiet).
    void Note(const std::string& text) const;

    // The session settings of the command line; nothing when its port text names no port.
    std::optional<DeviceSession::Settings> SessionSettings() const;
    // "Wrong port!" for a port text that names no port, with where the text came from.
    CliError WrongPortError() const;
    // The same for one of several --port texts.
    static CliError WrongPortError(const std::string& portText, bool fromEnvironment = false);

    // A session on the port of --port, connected and identified; null after reporting why
    // (*status then holds the exit status).
    std::unique_ptr<DeviceSession> OpenDevice(int* status) const;
};

}  // namespace vexlo
