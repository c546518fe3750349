/*
 * Turns moments counted from 1970 into local date and time texts that carry their offset from UTC.
 * Both formatters break the moment down with LocalTimeOf and take the offset for that same moment,
 * so it follows daylight saving. The offset comes from counting the local date's days since 1970,
 * not from a zone field of the C library.
 */
#include "LocalTime.h"

#include <cstdio>
#include <cstdlib>

namespace vexlo {

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
    // Years run from March, which puts the leap day last: January 1970 belongs to 1969.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: year -1 gives era -1 and yearOfEra 399.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01: 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

}  // namespace

// A failed conversion gives an all-zero tm; its tm_mday of 0, which no real date has, is what
// UtcOffsetSeconds tests.
std::tm LocalTimeOf(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &when) != 0) return std::tm{};
#else
    if (localtime_r(&when, &local) == nullptr) return std::tm{};
#endif
    return local;
}

int64_t UtcOffsetSeconds(std::time_t when) {
    const std::tm local = LocalTimeOf(when);
    if (local.tm_mday == 0) return 0;  // no local time for that moment
    // The local clock's reading taken as if it were UTC, less the moment itself.
    const long long asUtc =
        DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday)) *
            86400LL +
        local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    // Positive east of UTC: at moment 0 a clock showing 01:00 gives 3600.
    return asUtc - static_cast<long long>(when);
}

std::string UtcOffsetText(std::time_t when) {
    const long long offsetMinutes = UtcOffsetSeconds(when) / 60;
    const long long magnitude = std::llabs(offsetMinutes);
    char text[48];
    // The sign is written apart from the magnitude: -210 minutes gives -0330.
    std::snprintf(text, sizeof text, "%c%02lld%02lld", offsetMinutes < 0 ? '-' : '+',
                  magnitude / 60 % 100, magnitude % 60);
    return text;
}

std::string FormatIsoLocalTime(int64_t msSince1970) {
    // Seconds rounded down, so that the milliseconds are 0 to 999 before 1970 as well.
    const int64_t seconds = msSince1970 >= 0 ? msSince1970 / 1000 : -((-msSince1970 + 999) / 1000);
    // For -1 ms, seconds is -1 and millis 999.
    const int millis = static_cast<int>(msSince1970 - seconds * 1000);
    const std::time_t t = static_cast<std::time_t>(seconds);
    const std::tm local = LocalTimeOf(t);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offsetMinutes = static_cast<long>(UtcOffsetSeconds(t) / 60);
    const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date, millis,
                  offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

std::string LocalDateText(std::time_t when) {
    const std::tm local = LocalTimeOf(when);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
    return text + UtcOffsetText(when);
}

}  // namespace vexlo
