// A failure as vexlo reports it: the text for stderr and the exit status of its class.
#pragma once

#include <optional>
#include <string>

#include "ExitStatus.h"

namespace vexlo {

struct CliError {
    int exitStatus = kExitFailure;
    std::string text;          // UTF-8; the same words the tester window uses where it has them
    bool interrupted = false;  // the user pressed Ctrl-C while the work waited; no text
};

// No value means success.
using CliOutcome = std::optional<CliError>;

}  // namespace vexlo
