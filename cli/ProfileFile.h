// fleet --profile and rollout --profile: a settings file as dump writes it, read whole with the
// rules of load, so that both commands refuse the same files with the same words.
#pragma once

#include <optional>
#include <string>

#include "CliContext.h"
#include "FleetReport.h"

namespace vexlo {

// Reads --profile: each problem is said with its line and a file with any is refused whole
// (status 5, "...; " + nothingDone), as is one that names no setting; a file that cannot be
// read is status 1. Nothing when the profile was read.
std::optional<int> ReadProfileFile(const CliContext& context, const std::string& nothingDone,
                                   FleetProfile& profile);

}  // namespace vexlo
