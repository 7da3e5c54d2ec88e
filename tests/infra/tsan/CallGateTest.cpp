/*
 * Checks that CCallGate holds a waiter back exactly as long as needed: until calls of other
 * threads matching the tag have left, but never for the waiting thread's own calls. The
 * parameterised test runs each table row with one waiter thread and, where the row asks for it,
 * one call held open on a helper thread; atomic flags record what happened first. The other tests
 * cover sealing, calls nested across two gates, and steady traffic from several threads through an
 * open gate and a closing one.
 */
#include "infra/CallGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/CommonTestSupport.h"
#include "support/Latch.h"

using LumaTest::CLatch;
using Orvane::Infra::CCallGate;

namespace {

// A call held on a thread of its own until released.
class CHeldCall
{
public:
    // Returns only after the helper thread has tried the gate, so a test can count on the call
    // being under way. The thread then parks on m_release with the call still in scope.
    CHeldCall(CCallGate& gate, std::uint64_t tag)
        : m_thread([this, &gate, tag] {
              CCallGate::CCall call(gate, tag);
              m_entered = static_cast<bool>(call);
              m_inside.open();
              m_release.wait();
              // Set while the call is still inside the gate. A wait that really waited for this
              // call therefore has to find the flag true when it returns.
              m_leaving = true;
          })
    {
        m_inside.wait();
    }
    ~CHeldCall() { finish(); }
    void finish()
    {
        // The release must come before the join, or the thread would stay parked and the join
        // would never end. Tests call finish themselves and the destructor calls it again, hence
        // the joinable check.
        m_release.open();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool entered() const { return m_entered; }
    bool leaving() const { return m_leaving.load(); }

private:
    CLatch m_inside;
    CLatch m_release;
    std::atomic<bool> m_leaving{false};
    // A plain bool is enough: it is written before m_inside opens, and the constructor waits on
    // that latch before anyone can read it.
    bool m_entered = false;
    // Must stay the last member. Members are built in declaration order, and the thread uses the
    // latches and flags as soon as it starts.
    std::thread m_thread;
};

struct WaitCase
{
    const char* name;
    bool otherCall;        // a call runs on another thread meanwhile
    std::uint64_t otherTag;
    bool waitInside;       // the waiter runs inside a call of its own
    bool closeFirst;       // the waiter closes the gate before it waits
    // A number narrows the wait to calls with that tag: waiting for 7 blocks on a held 7 but not
    // on a held 8, as the last two rows show.
    std::uint64_t waitTag;
    bool waitsForOther;    // wait must not return before the other call left
};

const WaitCase kCases[] = {
    {"idle gate", false, 0, false, false, CCallGate::anyTag, false},
    {"from inside, alone", false, 0, true, false, CCallGate::anyTag, false},
    {"close from inside, alone", false, 0, true, true, CCallGate::anyTag, false},
    {"another thread's call", true, 0, false, false, CCallGate::anyTag, true},
    {"close while another thread's call runs", true, 0, false, true, CCallGate::anyTag, true},
    {"from inside, another thread's call too", true, 0, true, false, CCallGate::anyTag, true},
    {"close from inside, another thread's call too", true, 0, true, true, CCallGate::anyTag, true},
    {"another thread's call of the tag", true, 7, false, false, 7, true},
    {"another thread's call of another tag", true, 8, false, false, 7, false},
};

class CallGateWait : public ::testing::TestWithParam<WaitCase>
{
};

// The held call enters before the waiter starts, so it is already inside even in the rows where
// the waiter closes the gate first.
TEST_P(CallGateWait, ReturnsExactlyWhenTheOthersLeft)
{
    const WaitCase& c = GetParam();
    CCallGate gate;
    std::unique_ptr<CHeldCall> other;
    if (c.otherCall) {
        other.reset(new CHeldCall(gate, c.otherTag));
        ASSERT_TRUE(other->entered());
    }
    std::atomic<bool> aboutToWait{false};
    std::atomic<bool> done{false};
    std::atomic<bool> otherWasLeaving{false};
    std::atomic<bool> ownEntered{true};
    std::thread waiter([&] {
        // Lives until the lambda ends, so the waiter's own call is still open during the wait and
        // gone once the thread is joined. That is why running() is 0 at the end in each row.
        std::unique_ptr<CCallGate::CCall> own;
        if (c.waitInside) {
            own.reset(new CCallGate::CCall(gate, 3));
            ownEntered = static_cast<bool>(*own);
            EXPECT_TRUE(gate.runningHere());
        }
        if (c.closeFirst)
            gate.close();
        aboutToWait = true;
        gate.wait(c.waitTag);
        // Read straight after the wait returns: false here in a row with waitsForOther means the
        // wait came back while the other call was still held.
        otherWasLeaving = other && other->leaving();
        done = true;
    });
    ASSERT_TRUE(LumaTest::waitUntil([&] { return aboutToWait.load(); }));
    if (c.waitsForOther) {
        // A wait that returned too early shows here (the sleep only makes
        // that likelier; a right wait passes however short it is).
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(done.load());
        other->finish();
        waiter.join();
        EXPECT_TRUE(otherWasLeaving.load());
    } else {
        // The other call, if there is one, is still held at this point. Finishing within the limit
        // proves that the wait ignored it.
        EXPECT_TRUE(LumaTest::waitUntil([&] { return done.load(); }, 10000));
        waiter.join();
        if (other)
            other->finish();
    }
    EXPECT_TRUE(ownEntered.load());
    EXPECT_EQ(gate.running(), 0);
    // Waiting alone leaves the gate open; only the rows that call close() find it shut.
    EXPECT_EQ(gate.isOpen(), !c.closeFirst);
    if (c.closeFirst) {
        CCallGate::CCall late(gate);
        EXPECT_FALSE(late) << "a closed gate lets nobody in";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CallGateWait, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                             // Test names may hold only letters, digits and underscores, so "idle
                             // gate" becomes "idle_gate". Row names must still differ after this
                             // replacement.
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(CallGate, SealedStaysClosed)
{
    CCallGate gate;
    EXPECT_TRUE(gate.open());
    // Sealing is final: the open() that succeeded a moment ago now reports false, and a refused
    // call does not count as running on this thread.
    gate.seal();
    EXPECT_FALSE(gate.open());
    CCallGate::CCall call(gate);
    EXPECT_FALSE(call);
    EXPECT_FALSE(gate.runningHere());
}

TEST(CallGate, NestedCallsOfTheWaitingThreadAreNotWaitedFor)
{
    CCallGate a;
    CCallGate b;
    // a, then b, then a again on one thread: a wait on either returns.
    CCallGate::CCall outer(a);
    CCallGate::CCall middle(b);
    CCallGate::CCall inner(a);
    a.close();
    a.wait();
    b.wait();
    // Closing does not throw out calls that are already inside. The count is per call, not per
    // thread, so outer and inner make 2.
    EXPECT_EQ(a.running(), 2);
    EXPECT_TRUE(a.runningHere());
}

// Calls that keep entering after a wait began never hold it up.
TEST(CallGate, NewCallsDoNotStarveAWaiter)
{
    CCallGate gate;
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            while (!stop.load()) {
                CCallGate::CCall call(gate);
                std::this_thread::yield();
            }
        });
    // Makes sure the waits below meet real traffic and not a gate nobody has entered yet.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return gate.running() > 0; }));
    for (int round = 0; round < 50; ++round)
        gate.wait();  // the gate stays open and busy throughout
    stop = true;
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(gate.running(), 0);
}

// Many threads enter and leave while others close and wait: once a wait
// after close returned, no call runs and none enters.
TEST(CallGate, ManyThreadsCloseAndWait)
{
    for (int round = 0; round < 20; ++round) {
        CCallGate gate;
        std::atomic<int> inside{0};
        std::atomic<bool> stop{false};
        std::atomic<int> afterClose{0};
        std::atomic<bool> closed{false};
        std::vector<std::thread> callers;
        for (int i = 0; i < 8; ++i)
            callers.emplace_back([&] {
                while (!stop.load()) {
                    CCallGate::CCall call(gate);
                    if (!call)
                        continue;
                    // The flag is raised only after all waiters have returned, so a call that is
                    // inside and sees it got past a closed gate or outlived the wait.
                    if (closed.load())
                        ++afterClose;
                    ++inside;
                    std::this_thread::yield();
                    // Drops before the call's destructor leaves the gate, so once a wait after
                    // close has returned, inside must be 0 too.
                    --inside;
                }
            });
        ASSERT_TRUE(LumaTest::waitUntil([&] { return gate.running() > 0; }));
        std::vector<std::thread> waiters;
        std::atomic<int> sawInside{0};
        gate.close();
        for (int i = 0; i < 4; ++i)
            waiters.emplace_back([&] {
                gate.wait();
                sawInside += inside.load();
                sawInside += gate.running();
            });
        for (std::thread& t : waiters)
            t.join();
        closed = true;
        // The callers keep trying between closed and stop, which gives a wrongly admitted call a
        // chance to show up in afterClose.
        std::this_thread::yield();
        stop = true;
        for (std::thread& t : callers)
            t.join();
        EXPECT_EQ(sawInside.load(), 0);
        EXPECT_EQ(afterClose.load(), 0);
    }
}

} // namespace
