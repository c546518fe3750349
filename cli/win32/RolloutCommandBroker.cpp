// rollout plan, start and status read the fleet from the broker as fleet does, which is not in
// the Windows build yet; keygen is. They say so with the status of their own, as fleet does.
#include "RolloutCommand.h"

namespace vexlo {

namespace {

int NotInBuild(const CliContext& context, const char* part) {
    return context.Report(CliError{kExitNotInBuild, std::string("rollout ") + part +
                                                        " is not in this build (it runs on "
                                                        "Linux; rollout keygen runs here)"});
}

}  // namespace

int RunRolloutPlan(const CliContext& context) {
    return NotInBuild(context, "plan");
}

int RunRolloutStart(const CliContext& context) {
    return NotInBuild(context, "start");
}

int RunRolloutStatus(const CliContext& context) {
    return NotInBuild(context, "status");
}

}  // namespace vexlo
