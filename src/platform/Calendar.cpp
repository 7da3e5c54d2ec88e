#include "platform/Calendar.h"

#include <time.h>

namespace Orvane {
namespace Platform {

void currentLocalTime(LocalTime& out)
{
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // localtime_r need not notice a changed TZ; tzset makes it do so.
    ::tzset();
    tm parts;
    time_t seconds = ts.tv_sec;
    if (::localtime_r(&seconds, &parts) == nullptr) {
        out = LocalTime{1970, 1, 1, 4, 0, 0, 0, 0};
        return;
    }
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.weekday = parts.tm_wday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    out.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
}

std::int64_t currentUtcSeconds()
{
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec);
}

long standardBiasMinutes()
{
    ::tzset();
    return ::timezone / 60;
}

} // namespace Platform
} // namespace Orvane
