// Local time for time stamps, the same on every system: the C library's %z gives an offset on
// Linux but the zone's name on Windows, so the offset is worked out here.
#pragma once

#include <ctime>
#include <string>

namespace vexlo {

std::tm LocalTimeOf(std::time_t when);
// The offset of local time from UTC at that moment: "+0200", "-0530".
std::string UtcOffsetText(std::time_t when);

}  // namespace vexlo
