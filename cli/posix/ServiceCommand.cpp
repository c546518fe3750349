// service is the Windows service's entry; on Linux the package's systemd unit does its work.
#include "Commands.h"

namespace vexlo {

int RunService(const CliContext& context) {
    return context.Report(
        CliError{kExitNotInBuild,
                 "'service' is for Windows. On Linux the package installs the systemd unit "
                 "vexlo-publish.service:\n  sudo systemctl enable --now vexlo-publish"});
}

}  // namespace vexlo
