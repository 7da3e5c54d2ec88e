/*
 * Exercises the signal templates: attaching and detaching delegates, the order in which an emit
 * calls them, and how a detach with wait behaves while a call is running. The threaded tests share
 * one pattern: a slot reports that it has been entered and then blocks on a gate, so the test
 * knows a call is in progress before it detaches or moves anything. Steps that could hang if the
 * signal lost track of a running call go through a watchdog that ends the process.
 */
#include "infra/Signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Orvane::Infra;

namespace {

typedef TSignal1<int> CIntSignal;
typedef CIntSignal::Proc CIntProc;

// A gate that a slot waits on until the test opens it.
class CGate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

// Runs body on its own thread; a hang fails the whole test binary instead of
// blocking the suite.
void runWithWatchdog(std::function<void()> body, const char* what)
{
    // The packaged task stores an exception thrown by body, and done.get() rethrows it here
    // instead of letting it end the runner thread and with it the process.
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "watchdog: %s did not finish\n", what);
        std::fflush(stderr);
        // The runner is still stuck, so joining it would hang and returning would destroy a
        // joinable thread. _exit ends the process without running destructors or exit handlers.
        _exit(1);
    }
    runner.join();
    done.get();
}

// Records which methods ran and in what order, one letter per call.
struct CRecorder
{
    std::vector<char> calls;
    std::mutex mutex;
    void a(int) { record('A'); }
    void b(int) { record('B'); }
    void c(int) { record('C'); }
    void d(int) { record('D'); }
    void record(char c)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(c);
    }
};

void nothing(int) {}

} // namespace

TEST(SignalTest, AttachResults)
{
    CRecorder r;
    CIntSignal signal(8);
    EXPECT_EQ(signal.attach(CIntProc()), CIntSignal::errorEmpty);
    // The wildcard is accepted when detaching but refused here, since an attached delegate needs
    // one definite identity.
    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::a, &r, functionWildcard, nullptr)),
              CIntSignal::errorInvalid);
    // A successful attach returns the number of delegates now attached, not a slot index.
    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::a, &r)), 1);
    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::a, &r)), CIntSignal::errorAttached);
    // Positions 3 and -1 are rejected with errorNoSlot although seven of the eight slots are still
    // free.
    EXPECT_EQ(signal.attach(CIntProc(&nothing), 3), CIntSignal::errorNoSlot);
    EXPECT_EQ(signal.attach(CIntProc(&nothing), -1), CIntSignal::errorNoSlot);

    // Fill the remaining seven slots, then the ninth finds none.
    CRecorder others[8];
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(signal.attach(CIntProc(&CRecorder::a, &others[i])), i + 2);
    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::a, &others[7])), CIntSignal::errorNoSlot);
    // A full signal refuses positions 1 and 2 as well as the default, so asking for an end does
    // not push another delegate out.
    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::a, &others[7]), 1), CIntSignal::errorNoSlot);
    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::a, &others[7]), 2), CIntSignal::errorNoSlot);
    EXPECT_TRUE(signal.isAttached(CIntProc(&CRecorder::a, &others[6])));
    EXPECT_FALSE(signal.isAttached(CIntProc(&CRecorder::a, &others[7])));
    EXPECT_FALSE(signal.isAttached(CIntProc()));

    CIntSignal none(0);
    EXPECT_EQ(none.attach(CIntProc(&nothing)), CIntSignal::errorNoSlot);
    EXPECT_EQ(none.detach(CIntProc(&nothing)), CIntSignal::errorNotAttached);
}

TEST(SignalTest, PositionsGiveCallOrder)
{
    CRecorder r;
    CIntSignal signal(8);
    // Position 1 adds at the back and position 2 at the front: A, then A B, then C A B. The
    // results 1, 2, 3 are the growing count.
    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::a, &r), 0), 1);
    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::b, &r), 1), 2);
    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::c, &r), 2), 3);
    signal(0);
    EXPECT_EQ(std::string(r.calls.begin(), r.calls.end()), "CAB");

    // A hole left by a detach is what position 0 fills next.
    EXPECT_EQ(signal.detach(CIntProc(&CRecorder::a, &r)), 2);
    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::d, &r)), 3);
    r.calls.clear();
    signal(0);
    EXPECT_EQ(std::string(r.calls.begin(), r.calls.end()), "CDB");
}

TEST(SignalTest, DetachResultsAndWildcard)
{
    CRecorder r, other;
    CIntSignal signal(8);
    EXPECT_EQ(signal.detach(CIntProc()), CIntSignal::errorEmpty);
    EXPECT_EQ(signal.detach(CIntProc(&CRecorder::a, &r)), CIntSignal::errorNotAttached);

    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::a, &r, 16u, "CRecorder")), 1);
    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::b, &r)), 2);
    // The number is part of a delegate's identity: the same method on the same object with 17
    // instead of 16 is a new delegate, not errorAttached.
    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::a, &r, 17u, "CRecorder")), 3);
    EXPECT_EQ(signal.attach(CIntProc(&CRecorder::a, &other, 16u, "CRecorder")), 4);
    // The wildcard matches both numbers for this method and object, so one call removes two of the
    // four delegates. The method b on r and the same method on other stay, hence the result 2.
    EXPECT_EQ(signal.detach(CIntProc(&CRecorder::a, &r, functionWildcard, nullptr)), 2);
    EXPECT_FALSE(signal.isAttached(CIntProc(&CRecorder::a, &r, 16u, nullptr)));
    EXPECT_FALSE(signal.isAttached(CIntProc(&CRecorder::a, &r, 17u, nullptr)));
    // The type name is left null here and the delegate is still found, so the name need not be
    // repeated to match.
    EXPECT_TRUE(signal.isAttached(CIntProc(&CRecorder::a, &other, 16u, nullptr)));
    EXPECT_EQ(signal.detach(CIntProc(&CRecorder::a, &r, functionWildcard, nullptr)),
              CIntSignal::errorNotAttached);
    signal(0);
    EXPECT_EQ(std::string(r.calls.begin(), r.calls.end()), "B");
    EXPECT_EQ(std::string(other.calls.begin(), other.calls.end()), "A");
}

namespace {

// A slot that stays inside its call until told to leave. The pause between release and finished
// gives a detach that failed to wait time to return while finished is still false.
struct CBlocking
{
    CGate entered;
    CGate release;
    std::atomic<bool> finished{false};
    void run(int)
    {
        entered.open();
        release.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
    }
};

} // namespace

TEST(SignalTest, DetachWithWaitFromAnotherThreadWaitsForTheRunningCall)
{
    CBlocking slot;
    CIntSignal signal(8);
    CIntProc proc(&CBlocking::run, &slot);
    ASSERT_EQ(signal.attach(proc), 1);
    std::thread emitter([&] { signal(1); });
    // Without this the detach could run before the emit reached the slot, and there would be no
    // running call to wait for.
    slot.entered.wait();

    std::atomic<bool> detachReturned{false};
    std::atomic<bool> finishedBeforeReturn{false};
    std::thread detacher([&] {
        EXPECT_EQ(signal.detach(proc, true), 0);
        // The flag is sampled straight after detach returns; reading it later from the test thread
        // would prove nothing about the order.
        finishedBeforeReturn = slot.finished.load();
        detachReturned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(detachReturned.load());
    slot.release.open();
    runWithWatchdog([&] { detacher.join(); }, "detach with wait");
    emitter.join();
    EXPECT_TRUE(finishedBeforeReturn.load());

    // Without wait the detach returns while the call still runs.
    CBlocking second;
    CIntProc proc2(&CBlocking::run, &second);
    ASSERT_EQ(signal.attach(proc2), 1);
    std::thread emitter2([&] { signal(2); });
    second.entered.wait();
    EXPECT_EQ(signal.detach(proc2, false), 0);
    // This cannot be true yet: the release gate is still closed, so the call is held inside run.
    EXPECT_FALSE(second.finished.load());
    second.release.open();
    emitter2.join();
}

namespace {

struct CSelfDetach
{
    CIntSignal* signal = nullptr;
    // The value 99 marks a result that was never stored, as a successful detach of the last
    // delegate returns 0.
    int result = 99;
    void run(int) { result = signal->detach(CIntProc(&CSelfDetach::run, this), true); }
};

// Two threads inside the same slot; the first to arrive detaches it with
// wait once the other is inside too.
struct CTwoEmitters
{
    CIntSignal* signal = nullptr;
    std::atomic<int> inside{0};
    std::atomic<bool> detached{false};
    std::atomic<int> detacher{0};
    int result = 99;
    void run(int)
    {
        // The increment gives each thread its own number, so exactly one of them sees 1 and
        // detaches. Neither goes on until both are inside.
        int order = ++inside;
        while (inside.load() < 2)
            std::this_thread::yield();
        if (order == 1) {
            result = signal->detach(CIntProc(&CTwoEmitters::run, this), true);
            detached = true;
        } else {
            // The second thread stays inside the slot until the detach has returned. If the detach
            // waited for that other call, the two threads would wait for each other for good.
            while (!detached.load())
                std::this_thread::yield();
        }
    }
};

} // namespace

TEST(SignalTest, SelfDetachNeverWaitsForItself)
{
    CIntSignal signal(8);
    CSelfDetach self;
    self.signal = &signal;
    ASSERT_EQ(signal.attach(CIntProc(&CSelfDetach::run, &self)), 1);
    runWithWatchdog([&] { signal(0); }, "self-detach");
    EXPECT_EQ(self.result, 0);
    EXPECT_FALSE(signal.isAttached(CIntProc(&CSelfDetach::run, &self)));

    // Two threads emit at once and one of them detaches its own delegate.
    for (int round = 0; round < 20; ++round) {
        CIntSignal shared(8);
        CTwoEmitters two;
        two.signal = &shared;
        ASSERT_EQ(shared.attach(CIntProc(&CTwoEmitters::run, &two)), 1);
        runWithWatchdog(
            [&] {
                std::thread first([&] { shared(1); });
                std::thread second([&] { shared(2); });
                first.join();
                second.join();
            },
            "two emitters with a self-detach");
        EXPECT_EQ(two.result, 0);
    }
}

TEST(SignalTest, RunningCallFollowsItsSlotWhenSlotsMove)
{
    // X runs while an attach at the front moves it to another slot; its call
    // must still be accounted to X, or a later detach with wait never returns.
    CBlocking x;
    CRecorder y;
    CIntSignal signal(4);
    CIntProc px(&CBlocking::run, &x);
    CIntProc py(&CRecorder::a, &y);
    ASSERT_EQ(signal.attach(px), 1);
    std::thread emitter([&] { signal(1); });
    x.entered.wait();
    // The attach has to succeed while px is still inside its call, which is held at the release
    // gate until the next line.
    ASSERT_EQ(signal.attach(py, 2), 2);
    x.release.open();
    emitter.join();
    runWithWatchdog([&] { EXPECT_EQ(signal.detach(px, true), 1); }, "detach after slots moved");
    // The moved-in delegate must not have inherited the running call either, or this wait would
    // not end.
    runWithWatchdog([&] { EXPECT_EQ(signal.detach(py, true), 0); }, "detach of the moved-in slot");
}

namespace {

struct CSleeper
{
    void run(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void run2(int ms, int) { run(ms); }
};

} // namespace

TEST(SignalTest, SlotsKeepTheDurationOfTheirLastCall)
{
    CSleeper sleeper, quick;
    TSignal1<int> micro(128);
    ASSERT_EQ(micro.attach(TSignal1<int>::Proc(&CSleeper::run, &sleeper, "CSleeper")), 1);
    micro(30);
    std::vector<std::uint64_t> costs;
    // The visitor gets the last call's duration together with the object and type name given to
    // the delegate, so a slow slot can be traced to its owner.
    micro.visitAttached([&](std::uint64_t cost, void* object, const char* typeName) {
        costs.push_back(cost);
        EXPECT_EQ(object, &sleeper);
        EXPECT_STREQ(typeName, "CSleeper");
    });
    ASSERT_EQ(costs.size(), 1u);
    // A sleep of 30 ms is 30000 microseconds; the lower bound leaves some slack for timing.
    EXPECT_GE(costs[0], 25000u);  // microseconds

    // This signal, built with 256 instead of 128, reports milliseconds: the same 30 ms sleep now
    // gives about 30. The upper bound would catch a value of about 30000.
    TSignal2<int, int> milli(256);
    ASSERT_EQ(milli.attach(TSignal2<int, int>::Proc(&CSleeper::run2, &sleeper)), 1);
    ASSERT_EQ(milli.attach(TSignal2<int, int>::Proc(&CSleeper::run2, &quick)), 2);
    milli(30, 0);
    costs.clear();
    milli.visitAttached([&](std::uint64_t cost, void*, const char*) { costs.push_back(cost); });
    ASSERT_EQ(costs.size(), 2u);
    EXPECT_GE(costs[0], 25u);     // milliseconds
    EXPECT_LT(costs[0], 25000u);  // not microseconds
}

TEST(SignalTest, ThrowingSlotLeavesNoRunningCall)
{
    struct CThrower
    {
        void run(int) { throw 42; }
    } thrower;
    CIntSignal signal(8);
    CIntProc proc(&CThrower::run, &thrower);
    ASSERT_EQ(signal.attach(proc), 1);
    // The exception passes through the emit to the caller. The running call must be dropped on
    // that path too, or the detach below would wait for a call that has already ended.
    EXPECT_THROW(signal(0), int);
    runWithWatchdog([&] { EXPECT_EQ(signal.detach(proc, true), 0); }, "detach after a throw");
}
