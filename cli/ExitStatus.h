// The exit statuses of vexlo, one for each class of failure, so that scripts can tell them apart.
#pragma once

namespace vexlo {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,      // a file could not be read or written, or another local failure
    kExitUsage = 2,        // bad command line: unknown command or option, bad argument, unknown
                           // or ambiguous parameter name, "Wrong port!"
    kExitNoDevice = 3,     // "Device not found!", "COMn open failed!", "Device not connected!"
    kExitDeviceError = 4,  // time-out after identification, device error reply, bad reply
    kExitRefused = 5,      // "Invalid or too big value!", a settings file with errors
    kExitMismatch = 6,     // the controller stored a value other than the one sent
    // publish and fleet, when it happens before the first connection to the broker:
    kExitBrokerLogin = 7,  // the broker refused the user name or password
    kExitBrokerTls = 8,    // the TLS check failed (certificate, host name, key)
    kExitBrokerHost = 9,   // the broker's host name is unknown
    kExitNotInBuild =
        10,  // the command is not in this build (simulate on Windows, service on Linux)
    kExitNeedsVisit = 11,  // fleet: a vehicle needs a visit (the table says which and why)
    // fleet, rollout plan/status: the table is incomplete (the broker dropped or withheld part
    // of what it holds, or its end was never confirmed); what was read is printed.
    kExitIncomplete = 12,
    // fleet, rollout plan/status: no vehicle found under the root (a wrong root, or an
    // account that may not read it).
    kExitNoVehicles = 13,
    // publish --count: the run ended with messages still waiting in the spool for the broker.
    kExitSpoolWaiting = 14,
    // rollout start: stopped (a refusal, a failure or a time-out past --max-failures, Ctrl-C,
    // the broker lost); no later wave was sent and the orders not taken were withdrawn.
    kExitRolloutStopped = 15,
    // rollout start: all that was sent was applied, but some vehicles were left out (the
    // report says why).
    kExitRolloutLeftOut = 16,
};

}  // namespace vexlo
