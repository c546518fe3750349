// Local time for time stamps, the same on every system: the C library's %z gives an offset on
// Linux but the zone's name on Windows, so the offset is worked out here.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace vexlo {

// The local calendar time of a moment (all fields zero if the C library cannot give it).
std::tm LocalTimeOf(std::time_t when);
// The offset of local time from UTC at that moment, in seconds (east is positive).
int64_t UtcOffsetSeconds(std::time_t when);
// The offset of local time from UTC at that moment: "+0200", "-0530".
std::string UtcOffsetText(std::time_t when);
// 2024-05-01T14:03:22.125+02:00: the local time of a moment in milliseconds since 1970 (UTC),
// in ISO 8601 with milliseconds and the UTC offset; a moment before 1970 included.
std::string FormatIsoLocalTime(int64_t msSince1970);
// "2024-05-01 14:03:22 +0200": the local time of a moment as settings files are dated.
std::string LocalDateText(std::time_t when);

}  // namespace vexlo
