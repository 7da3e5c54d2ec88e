#include "platform/Calendar.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <time.h>

namespace Orvane {
namespace Platform {

namespace {
// glibc guards its zone state with a lock of its own that ThreadSanitizer
// cannot see; ours covers tzset, the conversion and the read of `timezone`.
std::mutex s_zoneMutex;
bool s_zoneRead = false;
bool s_hadTz = false;

// Built on first use and never destroyed: threads that other libraries
// start during static initialisation (the timer pool) log, and so read the
// zone, before this file's own initialisers may have run, and may still log
// while the process exits.
std::string& lastTz()
{
    static std::string* const s_lastTz = new std::string;
    return *s_lastTz;
}

// tzset() re-reads the zone file on every call when TZ is unset (a few
// microseconds, paid by every log line); call it only when TZ changed.
// Caller holds s_zoneMutex.
void refreshZone()
{
    const char* tz = std::getenv("TZ");
    bool hasTz = tz != nullptr;
    if (s_zoneRead && hasTz == s_hadTz && (!hasTz || lastTz() == tz))
        return;
    ::tzset();
    s_zoneRead = true;
    s_hadTz = hasTz;
    lastTz() = hasTz ? tz : "";
}
} // namespace

void currentLocalTime(LocalTime& out)
{
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm parts;
    time_t seconds = ts.tv_sec;
    bool converted;
    {
        std::lock_guard<std::mutex> lock(s_zoneMutex);
        // localtime_r need not notice a changed TZ; refreshZone makes it do so.
        refreshZone();
        converted = ::localtime_r(&seconds, &parts) != nullptr;
    }
    if (!converted) {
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
    std::lock_guard<std::mutex> lock(s_zoneMutex);
    refreshZone();
    return ::timezone / 60;
}

} // namespace Platform
} // namespace Orvane
