#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/NetTestUtil.h"
#include "netframework/NetHandler.h"
#include "netframework/NetThread.h"
#include "platform/Processor.h"

using namespace Orvane::NetFramework;

namespace {

class ProcessorOverride
{
public:
    explicit ProcessorOverride(int n) { Orvane::Platform::setProcessorCount(n); }
    ~ProcessorOverride() { Orvane::Platform::setProcessorCount(0); }
};

} // namespace

TEST(NetThreadPool, ThreadCountFormula)
{
    struct Case
    {
        unsigned requested;
        int processors;
        int threads;
    };
    const Case cases[] = {
        {4, 1, 8},    // one processor: n + 4
        {4, 4, 8},    // 4 + max(4, 4)
        {4, 6, 12},   // raised to 6, + 6
        {7, 6, 18},   // next multiple of 6, + 6
        {4, 32, 32},  // counted as 16: 16 + 16
        {4, 8, 16},
    };
    // Once first, so helper threads that sanitizers start lazily are counted.
    ASSERT_EQ(CNetThread::CreateThreadPool(1, false), 0);
    ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.processors);
        ProcessorOverride p(c.processors);
        const int capped = CNetThread::GetProcessorNum();
        EXPECT_EQ(capped, c.processors > 16 ? 16 : c.processors);
        EXPECT_EQ(CNetThread::ComputeThreadNum(c.requested, capped), c.threads);

        const int before = NetTest::threadCount();
        ASSERT_EQ(CNetThread::CreateThreadPool(c.requested, false), 0);
        EXPECT_EQ(CNetThread::GetThreadNum(), c.threads);
        EXPECT_TRUE(LumaTest::waitUntil([&] { return NetTest::threadCount() == before + c.threads; }));
        EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
        EXPECT_EQ(NetTest::threadCount(), before);
    }
}

TEST(NetThreadPool, ReferenceCounted)
{
    ASSERT_EQ(CNetThread::CreateThreadPool(1, false), 0);
    ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);
    const int before = NetTest::threadCount();
    ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0);
    const int running = NetTest::threadCount();
    EXPECT_GT(running, before);
    ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0);  // shared: starts nothing
    EXPECT_EQ(NetTest::threadCount(), running);
    EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);  // stops nothing
    EXPECT_TRUE(CNetThread::IsRunning());
    EXPECT_EQ(NetTest::threadCount(), running);
    EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);  // tears down
    EXPECT_FALSE(CNetThread::IsRunning());
    EXPECT_EQ(NetTest::threadCount(), before);
    EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);  // nothing left: 0, no log
}

TEST(NetThreadPool, ZeroThreadsRefused)
{
    LumaTest::LogCapture log;
    EXPECT_EQ(CNetThread::CreateThreadPool(0, false), -1);
    EXPECT_TRUE(log.contains("Invalid thread num 0\n"));
    EXPECT_FALSE(CNetThread::IsRunning());
    EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
    // The failed attempt counted one use; the next creation builds the pool.
    ASSERT_EQ(CNetThread::CreateThreadPool(2, false), 0);
    EXPECT_TRUE(CNetThread::IsRunning());
    EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
}

TEST(NetThreadPool, FiftyCyclesLeakNothing)
{
    // Warm up once so lazily made process-wide objects are not counted.
    ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0);
    ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);
    const int fds = NetTest::openFds();
    const int threads = NetTest::threadCount();
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0);
        ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);
    }
    EXPECT_EQ(NetTest::openFds(), fds);
    EXPECT_EQ(NetTest::threadCount(), threads);
}

// Creation fails at each of its descriptors in turn (the poll set, its
// queue signal and timer, the wake pipe) and leaves nothing open behind.
TEST(NetThreadPool, DescriptorsExhausted)
{
    struct
    {
        int free;
        const char* line;
    } cases[] = {{0, "epoll_create1 failed!"},
                 {1, "eventfd failed!"},
                 {2, "timerfd_create failed!"},
                 {3, "CreatePipe failed!\n"},
                 {4, "CreatePipe failed!\n"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.free);
        struct rlimit saved;
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        const int before = NetTest::openFds();
        // Fill every descriptor the limit allows, then give back `free`.
        std::vector<int> spare;
        struct rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(before + 3);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        for (;;)
        {
            int fd = ::dup(0);
            if (fd < 0)
                break;
            spare.push_back(fd);
        }
        for (int i = 0; i < c.free && !spare.empty(); ++i)
        {
            ::close(spare.back());
            spare.pop_back();
        }
        {
            LumaTest::LogCapture log;
            EXPECT_EQ(CNetThread::CreateThreadPool(4, false), -1);
            EXPECT_TRUE(log.contains(c.line));
        }
        EXPECT_FALSE(CNetThread::IsRunning());
        EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
        for (int fd : spare)
            ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_EQ(NetTest::openFds(), before);
    }

    // Nothing of the failed attempts stands in the way of the next one.
    const int fds = NetTest::openFds();
    ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0);
    EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
    EXPECT_EQ(NetTest::openFds(), fds);
}
