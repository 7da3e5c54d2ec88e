/*
 * Starts real threads through CThreadLite and checks their names, priorities, log messages and end
 * of life, partly through the object and partly through what the kernel shows under
 * /proc/self/task. A body is a member function that gets the thread object and is expected to poll
 * looping(), which turns false once the thread is told to stop. Most tests use the same looping
 * body, which publishes its id and nice value before its first round, so waiting for a round also
 * makes those values readable.
 */
#include "infra/Log.h"
#include "infra/ThreadLite.h"

#include <gtest/gtest.h>

#include "support/FoundationTestSupport.h"

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace Orvane::Infra;

namespace {

using LumaTest::LogCapture;

// A body that loops until told to stop, counting its rounds.
struct Looper
{
    std::atomic<int> rounds{0};
    std::atomic<int> tid{0};
    // Nice values run from -20 to 19, so 100 shows that the body has not yet stored one.
    std::atomic<int> nice{100};

    void run(CThreadLite& thread)
    {
        tid = CThread::getCurrentThreadID();
        errno = 0;
        // On Linux a who of 0 reads the nice value of the calling thread, so this has to run in
        // the body itself.
        nice = getpriority(PRIO_PROCESS, 0);
        while (thread.looping()) {
            ++rounds;
            CThread::sleep(1);
        }
    }
};

// The threads of this process; with a name, those whose kernel name it is.
int taskCount(const char* name = nullptr)
{
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    // The result -1 cannot pass for an empty list: waitTasksGone keeps polling on it until its
    // deadline, and the cycle test asserts a count above zero.
    if (!dir)
        return -1;
    while (dirent* e = readdir(dir)) {
        // Skips the entries "." and ".."; the remaining names are thread ids.
        if (e->d_name[0] == '.')
            continue;
        if (name) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string text;
            // A thread may end between the directory read and this open. The text then stays empty
            // and does not match the name.
            std::getline(comm, text);
            if (text != name)
                continue;
        }
        ++n;
    }
    closedir(dir);
    return n;
}

// A joined thread can stay listed for a moment after pthread_join returned
// (the kernel wakes the joiner before the thread is gone): waits, bounded,
// until no thread of that name is left.
bool waitTasksGone(const char* name)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taskCount(name) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        CThread::sleep(5);
    }
    return true;
}

// Gives up silently after ten seconds, so a body that never ran shows up in the caller's own
// checks.
void waitForRounds(const Looper& looper)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (looper.rounds == 0 && std::chrono::steady_clock::now() < deadline)
        CThread::sleep(1);
}

} // namespace

TEST(ThreadTest, NamesAreCutAt31CharactersInTheRecordAnd15InTheKernel)
{
    const char* longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";  // 40 characters
    Looper looper;
    CThreadLite thread(CThreadLite::ThreadProc(&Looper::run, &looper), longName);
    EXPECT_STREQ(thread.getThreadName(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");

    ASSERT_TRUE(thread.createThread());
    // The id is stored by the new thread, so the path below cannot be built until the body has
    // run.
    waitForRounds(looper);
    std::ifstream comm("/proc/self/task/" + std::to_string(looper.tid.load()) + "/comm");
    std::string kernelName;
    std::getline(comm, kernelName);
    // The kernel keeps 15 characters plus a terminator, while the object's own copy keeps 31: the
    // 26 letters and the digits 01234.
    EXPECT_EQ(kernelName, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(thread.getThreadID(), looper.tid.load());
    EXPECT_TRUE(thread.destroyThread());

    thread.setThreadName(nullptr);
    EXPECT_STREQ(thread.getThreadName(), "Nonamed");
    Looper other;
    CThreadLite unnamed(CThreadLite::ThreadProc(&Looper::run, &other), nullptr);
    EXPECT_STREQ(unnamed.getThreadName(), "Nonamed");
    // A thread that has not been started has the id -1.
    EXPECT_EQ(unnamed.getThreadID(), -1);
}

TEST(ThreadTest, PriorityTable)
{
    struct Row { int priority; int level; };
    // The rows sit on both sides of each border, such as 59 giving 2 and 60 giving 1. Values
    // outside the usual range, -5 and 500, fall into the nearest end band.
    const Row rows[] = {
        {-5, 15}, {1, 15},  {5, 15},   {6, 2},    {59, 2},   {60, 1},    {63, 1},   {64, 0},
        {68, 0},  {69, -1}, {72, -1},  {73, -2},  {126, -2}, {127, -15}, {500, -15},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CThread::priorityLevel(row.priority, CThread::policyNormal), row.level)
            << "priority " << row.priority;
    // Under the realtime policy the priority makes no difference: low, middle and high numbers
    // give the same level.
    for (int priority : {1, 64, 127})
        EXPECT_EQ(CThread::priorityLevel(priority, CThread::policyRealtime), 15);
    EXPECT_EQ(CThread::niceValue(-15), 19);
}

TEST(ThreadTest, PriorityIsAppliedBestEffortAndNeverFailsTheStart)
{
    // Lowering a thread's priority is always allowed: the idle level shows.
    Looper idle;
    // Priority 127 maps to level -15, and that to nice 19, the value the body should read back.
    CThreadLite low(CThreadLite::ThreadProc(&Looper::run, &idle), "IdleThread", 127);
    ASSERT_TRUE(low.createThread());
    waitForRounds(idle);
    EXPECT_EQ(idle.nice.load(), 19);
    EXPECT_TRUE(low.destroyThread());

    // Raising it may be refused; the thread starts regardless.
    Looper critical;
    CThreadLite high(CThreadLite::ThreadProc(&Looper::run, &critical), "TimerManager", 1,
                     CThread::policyRealtime);
    ASSERT_TRUE(high.createThread());
    waitForRounds(critical);
    // The nice value is not checked here because it depends on the rights of the user running the
    // test.
    EXPECT_GT(critical.rounds.load(), 0);
    EXPECT_TRUE(high.destroyThread());
}

TEST(ThreadTest, LifecycleMessagesAndResults)
{
    LogCapture log;
    Looper looper;
    CThreadLite thread(CThreadLite::ThreadProc(&Looper::run, &looper), "Lifecycle");

    EXPECT_FALSE(thread.cancelThread());
    EXPECT_TRUE(log.contains("CThread::cancelThread() thread 'Lifecycle' not exist!"));
    // A thread that was never started already counts as over.
    EXPECT_TRUE(thread.isThreadOver());

    ASSERT_TRUE(thread.createThread());
    EXPECT_FALSE(thread.createThread());
    EXPECT_TRUE(log.contains("CThread::CreateThread() thread 'Lifecycle' is still running!"));
    EXPECT_TRUE(log.contains("this:"));

    EXPECT_TRUE(thread.destroyThread());
    EXPECT_TRUE(thread.isThreadOver());
    // Destroying twice is reported but does no harm: the second call returns false and logs that
    // the thread has been destroyed.
    EXPECT_FALSE(thread.destroyThread());
    EXPECT_TRUE(log.contains("CThread::DestroyThread() thread 'Lifecycle' has been destroyed!"));

    // Started again after a successful destroy.
    int before = looper.rounds;
    ASSERT_TRUE(thread.createThread());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (looper.rounds == before && std::chrono::steady_clock::now() < deadline)
        CThread::sleep(1);
    EXPECT_GT(looper.rounds.load(), before);
    EXPECT_TRUE(thread.cancelThread());
    // Cancelling asks the body to stop, so the test polls for the end instead of taking
    // cancelThread's return as proof of it.
    while (!thread.isThreadOver())
        CThread::sleep(1);
    // The body ended after the cancel, without a destroy, so this call returns false and logs "has
    // exited" rather than "has been destroyed".
    EXPECT_FALSE(thread.destroyThread());
    EXPECT_TRUE(log.contains("CThread::DestroyThread() thread 'Lifecycle' has exited!"));
}

namespace {

struct SelfDestroyer
{
    std::promise<bool> result;
    // Starts as true so that the later false can only come from a refused createThread.
    std::atomic<bool> restarted{true};
    void run(CThreadLite& thread)
    {
        bool destroyed = thread.destroyThread();
        // Restarting from the ending body itself is refused, never a hang.
        restarted = thread.createThread();
        // Set last, so a test that has the result can also rely on restarted having been written.
        result.set_value(destroyed);
    }
};

} // namespace

TEST(ThreadTest, DestroyFromInsideTheThreadReturnsWithoutWaiting)
{
    SelfDestroyer body;
    std::future<bool> result = body.result.get_future();
    // Declared after body, so the thread object is destroyed first and its body's data is still
    // there at that point.
    CThreadLite thread(CThreadLite::ThreadProc(&SelfDestroyer::run, &body), "SelfDestroy");
    ASSERT_TRUE(thread.createThread());
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "destroyThread waited for its own thread";
    EXPECT_TRUE(result.get());
    EXPECT_FALSE(body.restarted);
    EXPECT_FALSE(thread.looping());
}

TEST(ThreadTest, DestroyWaitsForTheBodyToEnd)
{
    struct SlowExit
    {
        std::atomic<bool> ended{false};
        void run(CThreadLite& thread)
        {
            while (thread.looping())
                CThread::sleep(1);
            // The pause after the loop separates stopping from ending: a destroyThread that only
            // told the thread to stop would return with ended still false.
            CThread::sleep(50);
            ended = true;
        }
    } body;
    CThreadLite thread(CThreadLite::ThreadProc(&SlowExit::run, &body), "SlowExit");
    ASSERT_TRUE(thread.createThread());
    EXPECT_TRUE(thread.destroyThread());
    EXPECT_TRUE(body.ended);
}

TEST(ThreadTest, ThousandCreateDestroyCyclesLeaveNoThreads)
{
    Looper looper;
    {
        // A runtime may start a helper thread of its own with the first
        // thread and keep it (ThreadSanitizer does): counted from here on.
        CThreadLite warm(CThreadLite::ThreadProc(&Looper::run, &looper), "Warmup");
        ASSERT_TRUE(warm.createThread());
        ASSERT_TRUE(warm.destroyThread());
    }
    // The warm-up thread must be off the list before the baseline is taken, or the final count
    // would be one too low to match.
    ASSERT_TRUE(waitTasksGone("Warmup"));
    int before = taskCount();
    ASSERT_GT(before, 0);
    {
        CThreadLite thread(CThreadLite::ThreadProc(&Looper::run, &looper), "Cycle");
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(thread.createThread()) << "cycle " << i;
            ASSERT_TRUE(thread.destroyThread()) << "cycle " << i;
        }
    }
    {
        // Objects deleted while their thread runs take it with them.
        for (int i = 0; i < 50; ++i) {
            // The object leaves scope at the end of each round with its thread still running, so
            // its destructor must end the thread. The looper lives outside the loop and outlasts
            // it.
            CThreadLite thread(CThreadLite::ThreadProc(&Looper::run, &looper), "Dropped");
            ASSERT_TRUE(thread.createThread());
        }
    }
    // The total is compared after both names have gone, since a thread that is just leaving could
    // still be counted.
    EXPECT_TRUE(waitTasksGone("Cycle"));
    EXPECT_TRUE(waitTasksGone("Dropped"));
    EXPECT_EQ(taskCount(), before);
}
