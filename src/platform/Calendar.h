#ifndef ORVANE_PLATFORM_CALENDAR_H
#define ORVANE_PLATFORM_CALENDAR_H

#include <cstdint>

namespace Orvane {
namespace Platform {

// Broken-down local wall-clock time.
struct LocalTime
{
    int year;         // e.g. 2019
    int month;        // 1 to 12
    int day;          // 1 to 31
    int weekday;      // 0 Sunday to 6 Saturday
    int hour;         // 0 to 23
    int minute;       // 0 to 59
    int second;       // 0 to 60 (leap second as the kernel reports it)
    int millisecond;  // 0 to 999
};

// Now, from clock_gettime(CLOCK_REALTIME) and localtime_r (a changed TZ is noticed).
void currentLocalTime(LocalTime& out);

// Seconds since 1970-01-01 00:00:00 UTC.
std::int64_t currentUtcSeconds();

// Standard (non-daylight) time-zone bias in minutes, UTC = local + bias,
// from glibc's `timezone` after tzset(). Daylight saving is deliberately
// not included (tm_gmtoff would include it).
long standardBiasMinutes();

} // namespace Platform
} // namespace Orvane

#endif
