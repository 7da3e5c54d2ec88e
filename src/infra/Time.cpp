/*
 * Converts between calendar fields and seconds, reads the clocks, and formats and parses times.
 * Conversions go through fieldSeconds and fromFieldSeconds, which know no time zone; makeTime and
 * the constructor from seconds add or subtract the standard bias around them. Out-of-range fields
 * are clamped rather than rejected, which also keeps the month tables within bounds. The
 * millisecond and microsecond clocks count from the counter value at load, and the millisecond one
 * shares an atomic high-water mark between threads.
 */
#include "infra/Time.h"

#include "infra/Log.h"
#include "platform/Calendar.h"
#include "platform/Clock.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace Orvane {
namespace Infra {

namespace {

// Indexed by month 1 to 12, with entry 0 unused; the days of a non-leap year that precede the
// month.
const int s_daysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int s_monthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isLeap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int clampInt(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// The year and month are clamped first because the day limit depends on both. 2023-02-31 becomes
// February 28, and so does 2024-02-30, since only an exact 29 is let through.
void clampDate(int& y, int& m, int& d)
{
    y = clampInt(y, 1970, 2038);
    m = clampInt(m, 1, 12);
    if (d < 1)
        d = 1;
    // The non-leap table is used throughout: only February 29 of a leap year
    // stays above it.
    if (d > s_monthDays[m] && !(m == 2 && d == 29 && isLeap(y)))
        d = s_monthDays[m];
}

void clampClock(int& h, int& mi, int& s)
{
    if (h < 0)
        h = 0;
    // An hour past the end moves to the day's last second, so 24:10:00 becomes 23:59:59. A
    // negative hour becomes 0 and keeps its minutes.
    if (h > 23) {
        h = 23;
        mi = 59;
        s = 59;
    }
    mi = clampInt(mi, 0, 59);
    s = clampInt(s, 0, 59);
}

// (y - 1968) / 4 counts a leap year's extra day from January 1 on, so January and February dates
// take it back. The plain division by four holds because 2000, the one century year in 1970 to
// 2038, is a leap year.
int leapCorrection(int y, int m)
{
    return (isLeap(y) && m <= 2) ? 1 : 0;
}

// Expects clamped fields. The year is added as it stands because 365 days are 52 weeks and one
// day. 1970-01-01 gives 0 + 0 + 1970 + 1 - 1967 = 4, a Thursday with Sunday as 0.
int weekdayOf(int y, int m, int d)
{
    return (s_daysBefore[m] + (y - 1968) / 4 + y + d - 1967 - leapCorrection(y, m)) % 7;
}

// Seconds since 1970 of calendar fields, without any time zone.
std::int64_t fieldSeconds(const CTime& t)
{
    // Works on clamped copies: the fields are public and may hold anything, such as the zeros of a
    // failed parse, which count as 1970-01-01.
    int y = t.year, m = t.month, d = t.day, h = t.hour, mi = t.minute, s = t.second;
    clampDate(y, m, d);
    clampClock(h, mi, s);
    // 719051 is 1970 * 365 + 1, which makes 1970-01-01 day 0. 2024-03-01 gives 738760 + 59 + 14 +
    // 1 - 719051 = 19783.
    std::int64_t days = std::int64_t(y) * 365 + s_daysBefore[m] + (y - 1968) / 4 + d - 719051 -
                        leapCorrection(y, m);
    return days * 86400 + h * 3600 + mi * 60 + s;
}

// Calendar fields of zone-free seconds since 1970 (clamped to 1970..2038).
CTime fromFieldSeconds(std::int64_t seconds)
{
    // The six-field constructor does not come back here, so this initialisation cannot recurse.
    static const std::int64_t s_last = fieldSeconds(CTime(2038, 12, 31, 23, 59, 59));
    if (seconds < 0)
        seconds = 0;
    if (seconds > s_last)
        seconds = s_last;
    std::int64_t days = seconds / 86400;
    int rest = static_cast<int>(seconds % 86400);

    // Takes off whole years, then whole months; what remains in days is the zero-based day of the
    // month. The clamp above bounds the year loop.
    int year = 1970;
    for (;;) {
        int len = isLeap(year) ? 366 : 365;
        if (days < len)
            break;
        days -= len;
        ++year;
    }
    int month = 1;
    for (;;) {
        int len = s_monthDays[month] + (month == 2 && isLeap(year) ? 1 : 0);
        if (days < len)
            break;
        days -= len;
        ++month;
    }
    return CTime(year, month, static_cast<int>(days) + 1, rest / 3600, rest / 60 % 60, rest % 60);
}

std::int64_t biasSeconds()
{
    // The bias is what must be added to local time to get UTC, so a zone one hour ahead of UTC has
    // -60 minutes.
    return std::int64_t(Platform::standardBiasMinutes()) * 60;
}

// Counter ticks as whole microseconds (integer arithmetic: the clocks are
// read on every reactor round).
std::int64_t toMicro(std::uint64_t ticks, std::uint64_t frequency)
{
    // The product needs 128 bits: at 1 GHz, 64 bits would overflow after about five hours of
    // ticks. The frequency must not be 0.
    return static_cast<std::int64_t>(static_cast<unsigned __int128>(ticks) * 1000000u / frequency);
}

std::int64_t loadMicro()
{
    static const std::int64_t s_load = toMicro(Platform::loadCounter(), Platform::counterFrequency());
    return s_load;
}

// Does the conversion at load; an earlier initialiser that reads the clock still gets it through
// the function's static.
[[maybe_unused]] const std::int64_t s_loadMicroAtStart = loadMicro();

// The largest millisecond value handed out so far, shared by all threads.
std::atomic<std::uint64_t> s_highWaterMs{0};

// Signed microseconds since load; negative when the counter went back.
std::int64_t microSinceLoad()
{
    return toMicro(Platform::readCounter(), Platform::counterFrequency()) - loadMicro();
}

// Padding never shortens: 5 gives "05", but 2024 stays "2024".
void appendNumber(std::string& out, int value, bool twoDigits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, twoDigits ? "%02d" : "%d", value);
    out += buf;
}

enum DateOrder { orderYMD, orderMDY, orderDMY, orderOther };

// Order of the first 'y', 'M' and 'd' of a pattern; a missing letter counts
// as lying behind the pattern's end.
DateOrder dateOrder(const char* pattern)
{
    const char* end = pattern + std::strlen(pattern);
    const char* y = std::strchr(pattern, 'y');
    const char* m = std::strchr(pattern, 'M');
    const char* d = std::strchr(pattern, 'd');
    if (!y) y = end;
    if (!m) m = end;
    if (!d) d = end;
    // A missing letter ties with the end, so a pattern without date letters counts as
    // year-month-day, while "yyyy-dd-MM" matches none of the three orders.
    if (y <= m && m <= d)
        return orderYMD;
    if (m <= d && d <= y)
        return orderMDY;
    if (d <= m && m <= y)
        return orderDMY;
    return orderOther;
}

int countOf(const char* pattern, char c)
{
    int n = 0;
    for (; *pattern; ++pattern)
        n += (*pattern == c);
    return n;
}

} // namespace

CTime::CTime() : CTime(1970, 1, 1, 0, 0, 0)
{
}

CTime::CTime(int y, int m, int d, int h, int mi, int s)
    : year(y), month(m), day(d), weekday(0), hour(h), minute(mi), second(s)
{
    normalize();
}

// UTC seconds to local time with the standard bias only (see makeTime).
CTime::CTime(std::int64_t seconds) : CTime(fromFieldSeconds(seconds - biasSeconds()))
{
}

void CTime::normalize()
{
    // The date has to be clamped before weekdayOf uses the month as a table index.
    clampDate(year, month, day);
    weekday = weekdayOf(year, month, day);
    clampClock(hour, minute, second);
}

CTime CTime::getCurrentTime()
{
    Platform::LocalTime now;
    Platform::currentLocalTime(now);
    return CTime(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

void CTime::getLocalSystemTime(SystemTime& out)
{
    Platform::LocalTime now;
    Platform::currentLocalTime(now);
    out.year = static_cast<std::uint16_t>(now.year);
    out.month = static_cast<std::uint16_t>(now.month);
    out.dayOfWeek = static_cast<std::uint16_t>(now.weekday);
    out.day = static_cast<std::uint16_t>(now.day);
    out.hour = static_cast<std::uint16_t>(now.hour);
    out.minute = static_cast<std::uint16_t>(now.minute);
    out.second = static_cast<std::uint16_t>(now.second);
    out.milliseconds = static_cast<std::uint16_t>(now.millisecond);
}

std::int64_t CTime::getCurrentUTCtime()
{
    return Platform::currentUtcSeconds();
}

std::uint64_t CTime::getCurrentMicroSecond()
{
    // There is no high-water mark here: a counter that steps back can give a smaller value than
    // before, and a time before load gives 0.
    std::int64_t us = microSinceLoad();
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

std::uint64_t CTime::getCurrentMilliSecond()
{
    std::int64_t ms = microSinceLoad() / 1000;
    std::uint64_t mark = s_highWaterMs.load(std::memory_order_relaxed);
    // With a mark of 500, a reading of 498 returns 500. A failed exchange reloads mark, so the
    // test runs again against what another thread stored. The ms <= 0 test comes first because a
    // negative value would turn huge when cast to unsigned.
    for (;;) {
        if (ms <= 0 || static_cast<std::uint64_t>(ms) <= mark)
            return mark;
        if (s_highWaterMs.compare_exchange_weak(mark, static_cast<std::uint64_t>(ms),
                                                std::memory_order_relaxed))
            return static_cast<std::uint64_t>(ms);
    }
}

// Only the standard bias is applied, never the daylight-saving one: a local
// time in summer converts one hour off the true instant. Callers (and the
// CTime(seconds) inverse) rely on exactly this behaviour.
std::int64_t CTime::makeTime() const
{
    return fieldSeconds(*this) + biasSeconds();
}

// Stays in local time, so no bias is involved. Results outside 1970 to 2038 stop at the first or
// last second of that range.
CTime CTime::operator+(std::int64_t seconds) const
{
    return fromFieldSeconds(fieldSeconds(*this) + seconds);
}

std::int64_t CTime::operator-(const CTime& other) const
{
    return fieldSeconds(*this) - fieldSeconds(other);
}

namespace {

// Compares from the year down, and the first difference decides. The weekday is left out because
// it follows from the date, and the fields are taken as they are, without clamping.
int compareFields(const CTime& a, const CTime& b)
{
    const int av[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int bv[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int i = 0; i < 6; ++i)
        if (av[i] != bv[i])
            return av[i] < bv[i] ? -1 : 1;
    return 0;
}

} // namespace

bool CTime::operator<(const CTime& other) const { return compareFields(*this, other) < 0; }
bool CTime::operator>(const CTime& other) const { return compareFields(*this, other) > 0; }
bool CTime::operator<=(const CTime& other) const { return compareFields(*this, other) <= 0; }
bool CTime::operator>=(const CTime& other) const { return compareFields(*this, other) >= 0; }
bool CTime::operator==(const CTime& other) const { return compareFields(*this, other) == 0; }
bool CTime::operator!=(const CTime& other) const { return compareFields(*this, other) != 0; }

void CTime::format(char* buffer, std::size_t size, const char* pattern, int flags) const
{
    if (buffer == nullptr || size == 0)
        return;
    if (pattern == nullptr)
        pattern = "";

    // Letters are counted over the whole pattern, and the date texts are built before any output
    // so that they can be placed in another order than the pattern's. For 2005, "yyyy" gives
    // "2005" and "yy" gives "05".
    int ny = countOf(pattern, 'y'), nm = countOf(pattern, 'M'), nd = countOf(pattern, 'd');
    std::string yearText, monthText, dayText;
    if (ny > 2)
        appendNumber(yearText, year, true);
    else if (ny > 0)
        appendNumber(yearText, year % 100, true);
    appendNumber(monthText, month, month >= 10 || nm >= 2);
    appendNumber(dayText, day, day >= 10 || nd >= 2);
    if (nm == 0)
        monthText.clear();
    if (nd == 0)
        dayText.clear();

    // Without fmtPatternOrder, "dd/MM/yyyy" prints March 5, 2024 as "2024-03-05"; with it and
    // fmtKeepSeparator, as "05/03/2024".
    DateOrder order = (flags & fmtPatternOrder) ? dateOrder(pattern) : orderYMD;
    LUMA_ASSERT(order != orderOther);
    const std::string* byOrder[3];
    switch (order) {
    case orderMDY: byOrder[0] = &monthText; byOrder[1] = &dayText; byOrder[2] = &yearText; break;
    case orderDMY: byOrder[0] = &dayText; byOrder[1] = &monthText; byOrder[2] = &yearText; break;
    default: byOrder[0] = &yearText; byOrder[1] = &monthText; byOrder[2] = &dayText; break;
    }
    // Only the parts the pattern asks for are listed, so that no date position is spent on an
    // empty text.
    const std::string* dates[3];
    int dateCount = 0;
    for (const std::string* text : byOrder)
        if (!text->empty())
            dates[dateCount++] = text;

    // Needs both the flag and an 'h' in the pattern. Hour 0 shows as 12, 12 stays 12 and 13 shows
    // as 1.
    bool twelve = (flags & fmtTwelveHour) && std::strchr(pattern, 'h') != nullptr;
    int shownHour = hour;
    if (twelve) {
        if (hour > 12)
            shownHour = hour - 12;
        else if (hour == 0)
            shownHour = 12;
    }

    std::string out;
    int nextDate = 0;
    for (const char* p = pattern; *p;) {
        char c = *p;
        // Each run of one character is handled as a unit; the terminating NUL differs from c and
        // so ends the last run.
        int run = 1;
        while (p[run] == c)
            ++run;
        switch (c) {
        case 'y':
        case 'M':
        case 'd':
            // A run of date letters takes the next text in the chosen order, whichever letter it
            // is; runs beyond the last text print nothing.
            if (nextDate < dateCount)
                out += *dates[nextDate++];
            break;
        case 'H':
        case 'h':
            appendNumber(out, shownHour, shownHour >= 10 || run >= 2);
            break;
        case 'm':
            appendNumber(out, minute, minute >= 10 || run >= 2);
            break;
        case 's':
            appendNumber(out, second, second >= 10 || run >= 2);
            break;
        // The marker goes by the real hour, not the shown one. On a 24-hour clock the blanks
        // before it are dropped, so "HH:mm tt" gives "14:05".
        case 't':
            if (twelve)
                out += hour < 12 ? "AM" : "PM";
            else
                while (!out.empty() && out.back() == ' ')
                    out.pop_back();
            break;
        case '-':
        case '.':
        case '/':
            out.append(run, (flags & fmtKeepSeparator) ? c : '-');
            break;
        default:
            out.append(run, c);
            break;
        }
        p += run;
    }

    // size is at least 1 here, so size - 1 cannot wrap; longer text is cut.
    std::size_t n = out.size() < size - 1 ? out.size() : size - 1;
    std::memcpy(buffer, out.data(), n);
    buffer[n] = '\0';
}

bool CTime::parse(const char* text, const char* pattern, int /*flags*/)
{
    if (text == nullptr)
        text = "";
    if (pattern == nullptr)
        pattern = "";

    int numbers[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
    // Collects up to six runs of digits and skips everything between them, so a minus sign is just
    // a separator.
    for (const char* p = text; *p && count < 6;) {
        if (*p < '0' || *p > '9') {
            ++p;
            continue;
        }
        long long v = 0;
        // Digits stop being added once v exceeds INT_MAX, which keeps v itself from overflowing
        // however long the run is.
        for (; *p >= '0' && *p <= '9'; ++p)
            if (v <= INT_MAX)
                v = v * 10 + (*p - '0');
        numbers[count++] = v > INT_MAX ? INT_MAX : static_cast<int>(v);
    }

    // The pattern decides only the order of the date numbers; the time is taken from the last
    // three in any case.
    switch (dateOrder(pattern)) {
    case orderYMD: year = numbers[0]; month = numbers[1]; day = numbers[2]; break;
    case orderMDY: month = numbers[0]; day = numbers[1]; year = numbers[2]; break;
    case orderDMY: day = numbers[0]; month = numbers[1]; year = numbers[2]; break;
    default: break;
    }
    hour = numbers[3];
    minute = numbers[4];
    second = numbers[5];

    bool ok = true;
    if (count < 6) {
        LUMA_LOG_THIS(2, "CTime parser input information is not enough.\n");
        ok = false;
    } else if (std::strchr(pattern, 'h') != nullptr) {
        // An 'h' calls for an hour up to 12 and a capital AM or PM in the text: 3 PM becomes 15,
        // 12 PM stays 12 and 12 AM becomes 0.
        if (hour >= 13) {
            LUMA_LOG_THIS(2, "CTime parser input hour format is not accord with real value format.\n");
            ok = false;
        } else if (std::strstr(text, "PM") != nullptr) {
            if (hour != 12)
                hour += 12;
        } else if (std::strstr(text, "AM") != nullptr) {
            if (hour == 12)
                hour = 0;
        } else {
            LUMA_LOG_THIS(2, "12 hours time point is unclear.\n");
            ok = false;
        }
    }

    if (!ok) {
        // Returning without normalize keeps the zeros, which it would otherwise raise to
        // 1970-01-01.
        year = month = day = hour = minute = second = 0;
        return false;
    }
    // Out-of-range input is adjusted, not refused: month 13 is stored as 12 and true is returned.
    normalize();
    return true;
}

} // namespace Infra
} // namespace Orvane
