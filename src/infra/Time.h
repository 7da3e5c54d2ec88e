#ifndef ORVANE_INFRA_TIME_H
#define ORVANE_INFRA_TIME_H

#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace Infra {

// Local calendar time broken into fields, with the millisecond of the second.
struct SystemTime
{
    std::uint16_t year;
    std::uint16_t month;
    std::uint16_t dayOfWeek;  // 0 Sunday to 6 Saturday
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint16_t milliseconds;
};

// Calendar time (Gregorian, years 1970 to 2038 after normalisation) and the
// library's monotonic clocks, which count from the moment the library loaded.
class CTime
{
public:
    // Format flags.
    enum
    {
        fmtKeepSeparator = 1,  // keep the pattern's '-', '.' and '/' (else '-')
        fmtPatternOrder = 2,   // date order follows the pattern (else y-M-d)
        fmtTwelveHour = 4,     // honour 'h' and 't' as a twelve-hour clock
    };

    CTime();  // 1970-01-01 00:00:00
    CTime(int y, int m, int d, int h, int mi, int s);
    explicit CTime(std::int64_t seconds);  // local time of a UTC instant

    static CTime getCurrentTime();
    static void getLocalSystemTime(SystemTime& out);
    static std::int64_t getCurrentUTCtime();

    // Never less than a value returned before, even when the counter goes back.
    static std::uint64_t getCurrentMilliSecond();
    static std::uint64_t getCurrentMicroSecond();

    // Seconds since 1970 UTC of this local time.
    std::int64_t makeTime() const;

    CTime operator+(std::int64_t seconds) const;
    std::int64_t operator-(const CTime& other) const;

    bool operator<(const CTime& other) const;
    bool operator>(const CTime& other) const;
    bool operator<=(const CTime& other) const;
    bool operator>=(const CTime& other) const;
    bool operator==(const CTime& other) const;
    bool operator!=(const CTime& other) const;

    // Writes at most size - 1 characters and a NUL (nothing when size is 0).
    void format(char* buffer, std::size_t size, const char* pattern, int flags) const;
    // On failure every field but the weekday is set to 0 and false returned.
    bool parse(const char* text, const char* pattern, int flags);

    int year;
    int month;
    int day;
    int weekday;  // computed, never taken from input
    int hour;
    int minute;
    int second;

private:
    void normalize();
};

} // namespace Infra
} // namespace Orvane

#endif
