// The commands of vexlo. Each returns the process's exit status.
#pragma once

#include "CliContext.h"

namespace vexlo {

int RunPorts(const CliContext& context);
int RunIdentify(const CliContext& context);
int RunList(const CliContext& context);
int RunGet(const CliContext& context);
int RunSet(const CliContext& context);
int RunDump(const CliContext& context);
int RunLoad(const CliContext& context);
int RunMonitor(const CliContext& context);
int RunSimulate(const CliContext& context);

}  // namespace vexlo
