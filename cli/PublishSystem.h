// What publish asks of the system, in the form of each: the computer's name, the default
// spool folder, making that folder, and whether the broker's host name exists.
#pragma once

#include <string>

#include "BrokerAddress.h"
#include "CliError.h"

namespace vexlo {

// The computer's name, or "localhost" when it has none.
std::string HostName();
// Linux: $STATE_DIRECTORY/spool (systemd's service), else $XDG_STATE_HOME/vexlo/spool, else
// ~/.local/state/vexlo/spool. Windows: %LOCALAPPDATA%\Vexlo\spool.
std::string DefaultSpoolDir();
// Makes the folder and those above it that are missing, private to the user where made here;
// false with "FOLDER: reason", the reason the system's own for the call that failed.
bool MakeFolders(const std::string& path, std::string* error);
// A host name that the resolver says does not exist is a mistake in the settings; one it
// cannot look up now (no network yet) is tried again like an unreachable broker.
CliOutcome CheckBrokerHost(const BrokerAddress& broker);
// True when the path names a file that can be opened for reading; otherwise *reason says why,
// in the system's words ("is a folder, not a file" for a folder).
bool Readable(const std::string& path, std::string* reason);

}  // namespace vexlo
