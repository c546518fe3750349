// fleet is not in the Windows build yet: the MQTT client library is not cross-built for it.
// It says so with the status of its own, as publish does.
#include "Commands.h"

namespace vexlo {

int RunFleet(const CliContext& context) {
    return context.Report(
        CliError{kExitNotInBuild, "fleet is not in this build (it runs on Linux)"});
}

}  // namespace vexlo
