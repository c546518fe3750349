// The two steps of the publish service for ServiceRunner::Execute: the preparation before it
// counts as running (the password file) and the run itself, publish as a console runs it, with
// the settings of publish.conf and its lines going to the service's log. ServiceMain gives them
// to the runner; tests run them in-process the same way.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "ServicePaths.h"
#include "ServiceRunner.h"

namespace vexlo {

// A password file that holds a password must be private; its first line goes to publish
// through the environment. An empty or missing file holds nothing to keep secret. 0, or the
// exit status of a refusal, which it has logged.
int PreparePublish(const ServicePaths& paths, ServiceLog& log);

// The command line of the service's publish: the settings of publish.conf, every key of
// publish --config as on a console, and the spool in the program data folder (where a service
// that runs as LocalSystem keeps what is the machine's) unless the file names one.
std::vector<std::string> ServicePublishArguments(const ServicePaths& paths);

// publish with ServicePublishArguments until stop is set; its messages (broker lost,
// controller back, refusals) lines of the log, each at its level. publish's exit status.
int RunPublishInService(const ServicePaths& paths, ServiceLog& log, const std::atomic<bool>& stop);

}  // namespace vexlo
