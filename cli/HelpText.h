// The --help texts of vexlo and of each of its commands.
#pragma once

#include <string>

namespace vexlo {

// The overview: usage, commands, global options, output formats, exit statuses.
std::string MainHelp();
// The help of one command; empty for a name that is no command.
std::string CommandHelp(const std::string& command);
// "vexlo VERSION".
std::string VersionText();

}  // namespace vexlo
