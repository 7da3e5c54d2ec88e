/*
 * Checks CTime: how it clamps fields, computes weekdays, adds and compares, formats and parses,
 * and converts to and from UTC seconds. Expected values come from the C library where possible,
 * with timegm and gmtime_r as references that do not depend on the time zone. Conversions that do
 * depend on it run inside a zone scope. The last test feeds the millisecond clock a fake counter,
 * and does so in a child process because the clock remembers its highest value.
 */
#include "infra/Time.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include "support/TimeZoneScope.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using namespace Orvane::Infra;

namespace {

void expectFields(const CTime& t, int y, int m, int d, int h, int mi, int s, int wday)
{
    EXPECT_EQ(t.year, y);
    EXPECT_EQ(t.month, m);
    EXPECT_EQ(t.day, d);
    EXPECT_EQ(t.hour, h);
    EXPECT_EQ(t.minute, mi);
    EXPECT_EQ(t.second, s);
    EXPECT_EQ(t.weekday, wday);
}

std::string formatted(const CTime& t, const char* pattern, int flags)
{
    char buf[64];
    t.format(buf, sizeof buf, pattern, flags);
    return buf;
}

using ZoneScope = LumaTest::TimeZoneScope;

// Uses timegm, which reads the fields as UTC whatever zone is set, so it stays a fixed reference
// inside the zone scopes.
std::int64_t utcSeconds(int y, int m, int d, int h, int mi, int s)
{
    tm parts{};
    parts.tm_year = y - 1900;
    parts.tm_mon = m - 1;
    parts.tm_mday = d;
    parts.tm_hour = h;
    parts.tm_min = mi;
    parts.tm_sec = s;
    return timegm(&parts);
}

} // namespace

TEST(TimeTest, NormalisationClampsFields)
{
    // Fields clamp instead of carrying into the next one. An hour above 23 turns the whole time
    // into 23:59:59, which is why the second -3 ends as 59. February 30 becomes the 28th even in
    // this leap year.
    expectFields(CTime(2016, 2, 30, 25, 70, -3), 2016, 2, 28, 23, 59, 59, 0);
    expectFields(CTime(2016, 2, 29, 12, 0, 0), 2016, 2, 29, 12, 0, 0, 1);  // leap day stays
    expectFields(CTime(2015, 2, 29, 0, 0, 0), 2015, 2, 28, 0, 0, 0, 6);
    // Values below the range go to the lowest one, giving the first representable moment, a
    // Thursday.
    expectFields(CTime(1969, 0, 0, -1, -1, -1), 1970, 1, 1, 0, 0, 0, 4);
    // The year is capped at 2038. The valid hour 12 stays, while minute and second 60 each become
    // 59.
    expectFields(CTime(2100, 13, 32, 12, 60, 60), 2038, 12, 31, 12, 59, 59, 5);
    expectFields(CTime(2019, 1, 8, 13, 5, 9), 2019, 1, 8, 13, 5, 9, 2);
    expectFields(CTime(2000, 3, 1, 0, 0, 0), 2000, 3, 1, 0, 0, 0, 3);
    expectFields(CTime(), 1970, 1, 1, 0, 0, 0, 4);
}

TEST(TimeTest, WeekdayMatchesTheSystemCalendarEveryDay)
{
    // Steps three days and one hour at a time, so the weekday, the date and the hour all vary. The
    // first step lands on 1970-01-04 01:00, a Sunday.
    for (std::int64_t s = 0; s < utcSeconds(2038, 12, 31, 0, 0, 0); s += 86400 * 3 + 3600) {
        time_t t = static_cast<time_t>(s);
        tm parts;
        gmtime_r(&t, &parts);
        CTime c(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, 0, 0);
        ASSERT_EQ(c.weekday, parts.tm_wday) << s;
        // Zone-free arithmetic agrees with the system calendar.
        ASSERT_EQ(c - CTime(), s - s % 3600) << s;
        CTime back = CTime() + (s - s % 3600);
        ASSERT_EQ(back, c) << s;
    }
}

TEST(TimeTest, ArithmeticAndComparisonIgnoreTheWeekday)
{
    CTime a(2019, 12, 31, 23, 59, 59);
    CTime b = a + 1;
    // One second carries through all the fields into the next year, and the weekday is worked out
    // anew: 1 January 2020 was a Wednesday.
    expectFields(b, 2020, 1, 1, 0, 0, 0, 3);
    EXPECT_EQ(b - a, 1);
    EXPECT_EQ(a - b, -1);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a <= a);
    EXPECT_TRUE(a >= a);
    EXPECT_TRUE(a != b);
    CTime c = a;
    // The weekday is a public field and can be changed on its own; comparison must not see it.
    c.weekday = 6;
    EXPECT_FALSE(c != a);
    EXPECT_EQ(CTime(2020, 2, 28, 0, 0, 0) + 86400, CTime(2020, 2, 29, 0, 0, 0));
}

TEST(TimeTest, FormatCases)
{
    CTime t(2019, 1, 8, 13, 5, 9);
    EXPECT_EQ(formatted(t, "yyyy-MM-dd HH:mm:ss", 7), "2019-01-08 13:05:09");
    EXPECT_EQ(formatted(t, "yyyy-MM-dd HH:mm:ss", 0), "2019-01-08 13:05:09");
    // With flags 7 the pattern decides the order, the separators and the 12-hour clock.
    EXPECT_EQ(formatted(t, "d/M/yy h:m:s tt", 7), "8/1/19 1:5:9 PM");
    // With flags 0 the same pattern gives year-month-day with dashes and a 24-hour clock, and the
    // AM/PM mark goes along with the space before it. The digit counts still come from the
    // pattern: yy gives 19 and M gives 1.
    EXPECT_EQ(formatted(t, "d/M/yy h:m:s tt", 0), "19-1-8 13:5:9");
    EXPECT_EQ(formatted(t, "MM.dd.yyyy", 3), "01.08.2019");
    // On the 12-hour clock midnight is written as 12 AM and noon as 12 PM.
    EXPECT_EQ(formatted(CTime(2019, 1, 8, 0, 7, 0), "h:mm tt", 4), "12:07 AM");
    EXPECT_EQ(formatted(CTime(2019, 11, 28, 12, 0, 0), "h tt", 4), "12 PM");
    // Without a year in the pattern the month moves up to the first date run.
    EXPECT_EQ(formatted(t, "MM/dd", 0), "01-08");
}

TEST(TimeTest, FormatNeverWritesPastTheBuffer)
{
    CTime t(2019, 1, 8, 13, 5, 9);
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // A size of 5 leaves room for four characters and the terminator, so the text stops after the
    // year. The byte behind it must keep its fill value.
    t.format(buf, 5, "yyyy-MM-dd HH:mm:ss", 0);
    EXPECT_STREQ(buf, "2019");
    EXPECT_EQ(buf[5], 'x');
    buf[0] = 'z';
    // With size 0 not even a terminator may be written.
    t.format(buf, 0, "yyyy", 0);
    EXPECT_EQ(buf[0], 'z');
}

TEST(TimeTest, ParseSucceedsOrZeroesTheFields)
{
    CTime t;
    ASSERT_TRUE(t.parse("2019-01-08 13:05:09", "yyyy-MM-dd HH:mm:ss", 7));
    expectFields(t, 2019, 1, 8, 13, 5, 9, 2);

    // The text ends before the pattern does. The fields become 0 instead of keeping the earlier
    // date, and year 0 cannot be mistaken for a clamped result, which starts at 1970.
    EXPECT_FALSE(t.parse("2019-01-08", "yyyy-MM-dd HH:mm:ss", 0));
    EXPECT_EQ(t.year, 0);
    EXPECT_EQ(t.month, 0);
    EXPECT_EQ(t.day, 0);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);

    // Parsing follows the pattern's order even with flags 0, unlike formatting: 8/1 is read as day
    // 8, month 1.
    ASSERT_TRUE(t.parse("8/1/19 1:5:9 PM", "d/M/yy h:m:s tt", 0));
    expectFields(t, 1970, 1, 8, 13, 5, 9, 4);  // two-digit year 19 clamps to 1970
    ASSERT_TRUE(t.parse("01/08/2019 12:00:00 AM", "MM/dd/yyyy hh:mm:ss tt", 0));
    expectFields(t, 2019, 1, 8, 0, 0, 0, 2);
    ASSERT_TRUE(t.parse("2019-01-08 12:30:00 PM", "yyyy-MM-dd hh:mm:ss tt", 0));
    EXPECT_EQ(t.hour, 12);

    // Hour 13 does not exist on the 12-hour clock, so the parse fails instead of clamping.
    EXPECT_FALSE(t.parse("2019-01-08 13:00:00 PM", "yyyy-MM-dd hh:mm:ss tt", 0));
    EXPECT_EQ(t.year, 0);
    // A 12-hour field without an AM/PM mark is ambiguous and is refused, although 10:00:00 would
    // be a valid time.
    EXPECT_FALSE(t.parse("2019-01-08 10:00:00", "yyyy-MM-dd hh:mm:ss", 0));
    EXPECT_EQ(t.hour, 0);
    // The hour has twenty digits and does not fit in 64 bits. It still counts as too large rather
    // than as an error, so the time becomes 23:59:59.
    ASSERT_TRUE(t.parse("2019-01-08 99999999999999999999:00:00", "yyyy-MM-dd HH:mm:ss", 0));
    expectFields(t, 2019, 1, 8, 23, 59, 59, 2);
}

TEST(TimeTest, RoundTripsUnderUtcAndEst5Edt)
{
    {
        ZoneScope zone("UTC");
        CTime t(2020, 1, 15, 12, 0, 0);
        EXPECT_EQ(t.makeTime(), utcSeconds(2020, 1, 15, 12, 0, 0));
        EXPECT_EQ(CTime(t.makeTime()), t);
        CTime summer(2020, 7, 15, 12, 0, 0);
        EXPECT_EQ(summer.makeTime(), utcSeconds(2020, 7, 15, 12, 0, 0));
        EXPECT_EQ(CTime(summer.makeTime()), summer);
    }
    {
        ZoneScope zone("EST5EDT");
        CTime winter(2020, 1, 15, 12, 0, 0);
        // The standard bias is five hours, so noon local time is 17:00 UTC.
        EXPECT_EQ(winter.makeTime(), utcSeconds(2020, 1, 15, 17, 0, 0));
        EXPECT_EQ(CTime(winter.makeTime()), winter);

        // Only the standard bias applies: a summer time is taken as EST, one
        // hour off the true instant, and the inverse undoes exactly that.
        CTime summer(2020, 7, 15, 12, 0, 0);
        EXPECT_EQ(summer.makeTime(), utcSeconds(2020, 7, 15, 17, 0, 0));
        tm local{};
        local.tm_year = 120;
        local.tm_mon = 6;
        local.tm_mday = 15;
        local.tm_hour = 12;
        // A value of -1 lets mktime decide about daylight saving. It finds EDT and gives 16:00
        // UTC, one hour before makeTime's 17:00.
        local.tm_isdst = -1;
        EXPECT_EQ(summer.makeTime() - mktime(&local), 3600);
        EXPECT_EQ(CTime(summer.makeTime()), summer);

        // Before 1970 in local time clamps to the first representable time.
        expectFields(CTime(std::int64_t(0)), 1970, 1, 1, 0, 0, 0, 4);
    }
}

TEST(TimeTest, CurrentTimeAgreesWithTheSystemClock)
{
    std::int64_t before = static_cast<std::int64_t>(time(nullptr));
    std::int64_t utc = CTime::getCurrentUTCtime();
    EXPECT_GE(utc, before);
    EXPECT_LE(utc, before + 5);

    SystemTime st;
    CTime::getLocalSystemTime(st);
    CTime now = CTime::getCurrentTime();
    EXPECT_GE(now.year, 2020);
    EXPECT_EQ(st.year, now.year);
    EXPECT_LT(st.milliseconds, 1000);
    // The weekday the system reports must match the one CTime computes for the same date.
    EXPECT_EQ(st.dayOfWeek, CTime(st.year, st.month, st.day, 0, 0, 0).weekday);
}

namespace {

std::uint64_t g_fakeCounter = 0;
std::uint64_t fakeCounter()
{
    return g_fakeCounter;
}

} // namespace

static void checkFakeCounterJumps();

TEST(TimeTest, MillisecondClockNeverGoesBackWhenTheCounterDoes)
{
    std::uint64_t a = CTime::getCurrentMilliSecond();
    std::uint64_t b = CTime::getCurrentMilliSecond();
    EXPECT_GE(b, a);
    std::uint64_t us = CTime::getCurrentMicroSecond();
    // The microsecond reading is taken after b; the added 1 covers the fraction lost in the
    // division.
    EXPECT_GE(us / 1000 + 1, b);

    // The high-water mark outlives the fake counter, so the jumps run in a
    // child process and leave this process's clock (and its timers) alone.
    EXPECT_EXIT(
        {
            checkFakeCounterJumps();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs in the child process, where a failed check reaches the parent only through the exit code
// that the caller derives from HasFailure.
static void checkFakeCounterJumps()
{
    // A nanosecond counter counted from the library's load moment.
    std::uint64_t load = Orvane::Platform::loadCounter();
    Orvane::Platform::setCounter(&fakeCounter, 1000000000ull);
    g_fakeCounter = load + 10000000000000ull;  // 10^7 ms after load
    EXPECT_EQ(CTime::getCurrentMilliSecond(), 10000000ull);
    EXPECT_EQ(CTime::getCurrentMicroSecond(), 10000000000ull);

    // The millisecond clock holds its highest value, while the microsecond clock follows the
    // counter down to 2 seconds.
    g_fakeCounter = load + 2000000000ull;  // back to 2 s after load
    EXPECT_EQ(CTime::getCurrentMilliSecond(), 10000000ull);
    EXPECT_EQ(CTime::getCurrentMicroSecond(), 2000000ull);  // no high-water mark

    // The counter is now below the load moment. A plain unsigned difference would wrap to a huge
    // number, so the microsecond clock must stop at 0.
    g_fakeCounter = 0;  // before load
    EXPECT_EQ(CTime::getCurrentMilliSecond(), 10000000ull);
    EXPECT_EQ(CTime::getCurrentMicroSecond(), 0ull);

    // This is 5 ms above the remembered value, so the millisecond clock moves again.
    g_fakeCounter = load + 10000005000000ull;
    EXPECT_EQ(CTime::getCurrentMilliSecond(), 10000005ull);

    // The real counter is far less than 10^7 ms, nearly three hours, past load, so the remembered
    // value still holds.
    Orvane::Platform::setCounter(nullptr, 0);
    EXPECT_EQ(CTime::getCurrentMilliSecond(), 10000005ull);
}
