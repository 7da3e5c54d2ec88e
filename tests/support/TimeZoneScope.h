#ifndef LUMA_TESTS_SUPPORT_TIMEZONESCOPE_H
#define LUMA_TESTS_SUPPORT_TIMEZONESCOPE_H

// Pins TZ for a scope and restores the previous value (header only). The
// library reads no variable of its own, but the C library's local time does.

#include <cstdlib>
#include <ctime>
#include <string>

namespace LumaTest {

class TimeZoneScope
{
public:
    explicit TimeZoneScope(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneScope()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace LumaTest

#endif
