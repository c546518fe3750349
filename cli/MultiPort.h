// load and dump on several controllers side by side (several --port, or --all-ports): one
// thread a port, each port's work exactly that of load or dump on one port, one line a port.
#pragma once

#include <string>
#include <vector>

#include "CliContext.h"
#include "CommandLine.h"
#include "SettingsFile.h"

namespace vexlo {

// Whether the command line names several ports, or every port.
bool WantsSeveralPorts(const CommandLine& line);

// Writes the checked entries to every port named; one line per port (PORT, IDENTIFICATION,
// WRITTEN or, dry, DIFFERENT, UNCHANGED, FAILED). Non-zero when any port failed: the status
// of the first that did, in the table's order.
int RunLoadOnPorts(const CliContext& context, const std::vector<SettingsEntry>& entries);

// Saves each port's settings into the folder of the one argument, one file a controller named
// by SettingsFileName; one line per port (PORT, IDENTIFICATION, FILE).
int RunDumpOnPorts(const CliContext& context);

// "COM3_VexloSim_v1.0.0.txt": a file name that both Windows and Linux take, from the port's
// name and the controller's identification (UTF-8). Characters either system refuses in a
// name, control characters and blanks become '_'; the name never ends in a dot or a blank and
// is never one of the device names Windows reserves.
std::string SettingsFileName(const std::string& portName, const std::string& identification);

}  // namespace vexlo
