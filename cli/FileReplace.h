// Writing a file that may already hold the user's data: the new text replaces the old only once
// it is all written, so that a failure leaves what was there.
#pragma once

#include <string>

#include "CliError.h"

namespace vexlo {

// Writes text to path; on failure reports "path: reason" and leaves any old file as it was.
CliOutcome WriteFileAtomically(const std::string& path, const std::string& text);

}  // namespace vexlo
