// The parts of `vexlo rollout`: keygen stands alone (both systems); plan, start and status read
// the broker (RolloutCommandBroker.cpp).
#pragma once

#include <string>

#include "CliContext.h"

struct evp_pkey_st;

namespace vexlo {

int RunRolloutKeygen(const CliContext& context);
int RunRolloutPlan(const CliContext& context);
int RunRolloutStart(const CliContext& context);
int RunRolloutStatus(const CliContext& context);

}  // namespace vexlo
