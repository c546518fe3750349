/*
 * Gives the commands one way to choose an output format, put messages on stderr and reach the
 * controller that the port text names. A failure becomes an exit status for the command to return,
 * and its text is written where the failure is reported. OpenDevice draws on the rest: it turns
 * the port text into session settings, connects under a progress line and passes a failure to
 * Report.
 */
#include "CliContext.h"

#include <cctype>

#include "ProgressLine.h"
#include "TextEncoding.h"

namespace vexlo {

namespace {

constexpr const char* kProgramName = "vexlo";

}  // namespace

OutputFormat CliContext::Format(OutputFormat piped) const {
    if (line.format) {
        return *line.format;
    }
    return io.outIsTerminal ? OutputFormat::Text : piped;
}

int CliContext::Report(const CliError& error) const {
    // An interrupt or an empty text leaves stderr without a message; the status alone then tells
    // what happened.
    if (!error.interrupted && !error.text.empty()) {
        io.err << kProgramName << ": " << error.text << '\n';
    }
    io.err.flush();
    return error.exitStatus;
}

int CliContext::UsageError(const std::string& text) const {
    io.err << kProgramName << ": " << text << '\n';
    if (io.console) {
        // After "vexlo get" the hint names 'vexlo get --help'; with no command, or with help
        // itself, it names 'vexlo --help'.
        io.err << "Try '" << kProgramName
               << (line.command.empty() || line.command == "help" ? "" : " " + line.command)
               << " --help' for more information.\n";
    }
    return kExitUsage;
}

void CliContext::Note(const std::string& text) const {
    if (!line.quiet) {
        io.err << text << '\n';
    }
}

std::optional<DeviceSession::Settings> CliContext::SessionSettings() const {
    // Parsing stores the port text unchecked, so a wrong one first shows here, when a command asks
    // for its settings.
    const std::optional<PortChoice> port = ParsePortChoice(line.port);
    if (!port) {
        return std::nullopt;
    }
    DeviceSession::Settings settings;
    settings.port = *port;
    settings.highestPort = line.highestPort;
    settings.interrupted = interrupted;
    return settings;
}

CliError CliContext::WrongPortError() const {
    return WrongPortError(line.port, line.portFromEnvironment);
}

CliError CliContext::WrongPortError(const std::string& portText, bool fromEnvironment) {
    // Where the text came from: a stale $VEXLO_PORT is easily forgotten.
    const std::string shown = PrintableUtf8(portText);
#ifdef _WIN32
    const std::string source = fromEnvironment ? "%VEXLO_PORT% is '" : "--port is '";
    // Windows names its ports; a path to a device is no port there.
    const std::string pathHint = "its device name such as \\\\.\\COM12";
#else
    const std::string source = fromEnvironment ? "$VEXLO_PORT is '" : "--port is '";
    // A bare name is most often a device in the current folder given without its './'.
    std::string pathHint = "a device path, which has a '/' in it";
    // "ttyUSB0" earns the hint "./ttyUSB0"; a text that starts with a digit or '-' gets the
    // general hint only. The cast matters because isdigit is undefined for a negative char.
    if (!portText.empty() && !std::isdigit(static_cast<unsigned char>(portText.front())) &&
        portText.front() != '-') {
        pathHint += ": ./" + shown + " for one in this folder";
    }
#endif
    return CliError{kExitUsage, "Wrong port! (" + source + shown +
                                    "'; give auto, a COM number such as 3 or COM3, or " + pathHint +
                                    ")"};
}

std::unique_ptr<DeviceSession> CliContext::OpenDevice(int* status) const {
    const std::optional<DeviceSession::Settings> settings = SessionSettings();
    if (!settings) {
        *status = Report(WrongPortError());
        return nullptr;
    }
    ProgressLine progress(
        io.err, ShowProgress(),
        "Looking for the controller on COM1 to COM" + std::to_string(line.highestPort));
    auto session = std::make_unique<DeviceSession>(*settings);
    CliOutcome failure = session->Connect([&progress] { progress.Update(0, 0); });
    // The line goes before the outcome is looked at, so that an error message does not land on it.
    progress.Clear();
    if (failure) {
        *status = Report(*failure);
        return nullptr;
    }
    return session;
}

}  // namespace vexlo
