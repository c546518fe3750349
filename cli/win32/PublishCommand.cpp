// publish is not in the Windows build yet: it says so, with a status of its own, so that a
// script can tell it from a failure.
#include "Commands.h"

namespace vexlo {

int RunPublish(const CliContext& context) {
    return context.Report(CliError{kExitNotInBuild,
                                   "publish is not in this build (it needs the MQTT client "
                                   "library, which the Linux build has)"});
}

}  // namespace vexlo
