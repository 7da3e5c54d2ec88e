/*
 * Checks the platform layer against the kernel and the C library: thread ids against the gettid
 * system call, local time against gmtime_r, and the processor count against the affinity mask. The
 * counter and the processor count can be overridden for the whole process, so the tests that do so
 * restore the defaults before they end.
 */
#include "platform/Calendar.h"
#include "platform/Clock.h"
#include "platform/Processor.h"
#include "platform/ThreadId.h"

#include <gtest/gtest.h>

#include "support/TimeZoneScope.h"

#include <cstdlib>
#include <ctime>
#include <sched.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace Orvane::Platform;

namespace {

std::uint64_t g_fake = 0;
std::uint64_t fakeCounter()
{
    return g_fake;
}

using CTimeZone = LumaTest::TimeZoneScope;

} // namespace

TEST(PlatformTest, ThreadIdIsTheKernelIdPerThread)
{
    int mine = currentThreadId();
    EXPECT_EQ(mine, static_cast<int>(syscall(SYS_gettid)));
    EXPECT_EQ(currentThreadId(), mine);
    int other = 0;
    std::thread t([&] { other = currentThreadId(); });
    t.join();
    EXPECT_NE(other, 0);
    EXPECT_NE(other, mine);
}

TEST(PlatformTest, CounterSeam)
{
    std::uint64_t a = readCounter();
    std::uint64_t b = readCounter();
    EXPECT_LE(a, b);
    EXPECT_EQ(counterFrequency(), 1000000000u);
    EXPECT_LE(loadCounter(), a);

    g_fake = 5000;
    // The second argument is the frequency: at 1000 counts per second, a reading of 5000 stands
    // for 5 seconds.
    setCounter(&fakeCounter, 1000);
    EXPECT_EQ(readCounter(), 5000u);
    EXPECT_EQ(counterFrequency(), 1000u);
    g_fake = 10;  // may run backwards
    EXPECT_EQ(readCounter(), 10u);
    // A null function brings back the nanosecond counter; without this, later readers in the
    // process would keep getting g_fake.
    setCounter(nullptr, 0);
    EXPECT_EQ(counterFrequency(), 1000000000u);
    EXPECT_GE(readCounter(), b);
    EXPECT_GE(monotonicNanoseconds(), b);
}

TEST(PlatformTest, LocalTimeAndStandardBias)
{
    {
        CTimeZone utc("UTC");
        EXPECT_EQ(standardBiasMinutes(), 0);
        LocalTime now;
        currentLocalTime(now);
        std::time_t t = static_cast<std::time_t>(currentUtcSeconds());
        std::tm parts;
        gmtime_r(&t, &parts);
        EXPECT_EQ(now.year, parts.tm_year + 1900);
        EXPECT_GE(now.month, 1);
        EXPECT_LE(now.month, 12);
        EXPECT_GE(now.millisecond, 0);
        EXPECT_LE(now.millisecond, 999);
        EXPECT_EQ(now.weekday, parts.tm_wday);
    }
    {
        // Standard bias only: five hours west, whether or not daylight saving is on.
        CTimeZone est("EST5EDT");
        EXPECT_EQ(standardBiasMinutes(), 300);
    }
    {
        // The bias is what must be added to local time to reach UTC, so a zone one hour east gives
        // -60.
        CTimeZone east("CET-1CEST");
        EXPECT_EQ(standardBiasMinutes(), -60);
    }
}

TEST(PlatformTest, ProcessorCountFollowsAffinityAndSeam)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    EXPECT_EQ(processorCount(), CPU_COUNT(&set));
    setProcessorCount(3);
    EXPECT_EQ(processorCount(), 3);
    // Zero lifts the override, and the count follows the affinity mask again.
    setProcessorCount(0);
    EXPECT_EQ(processorCount(), CPU_COUNT(&set));
}
