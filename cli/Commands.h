// The commands of vexlo. Each returns the process's exit status.
#pragma once

#include <optional>
#include <vector>

#include "CliContext.h"
#include "DeviceSession.h"

namespace vexlo {

// Reads the rows in order, with a progress line; on a failure reports it and gives the exit
// status, and nothing otherwise.
std::optional<int> ReadParams(const CliContext& context, DeviceSession& session,
                              const std::vector<int>& rows, std::vector<ParamReading>& readings);

int RunPorts(const CliContext& context);
int RunIdentify(const CliContext& context);
int RunList(const CliContext& context);
int RunGet(const CliContext& context);
int RunSet(const CliContext& context);
int RunDump(const CliContext& context);
int RunLoad(const CliContext& context);
int RunMonitor(const CliContext& context);
int RunPublish(const CliContext& context);
int RunFleet(const CliContext& context);
// rollout keygen | plan | start | status: a profile to the fleet (RolloutCommand.cpp).
int RunRollout(const CliContext& context);
int RunSimulate(const CliContext& context);
// The Windows service of publish (on Linux, a pointer to the systemd unit).
int RunService(const CliContext& context);

}  // namespace vexlo
