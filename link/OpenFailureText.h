// The user's explanation of a port that did not open: which device, the system's reason and,
// where there is a usual remedy, the remedy.
#pragma once

#include <string>

#include "SerialPort.h"

namespace vexlo {

// A few lines of text; empty when the failure kind is None. portNumber is the N of COMN that
// was asked for (0 when a device path was given).
std::string DescribeOpenFailure(const OpenFailure& failure, int portNumber);

}  // namespace vexlo
