/*
 * Drives the policy queue through pushes and pops under a fake clock and checks what it accepts,
 * drops and reports, then how the manager divides memory among policies. A push is the point where
 * most decisions fall: a key frame (level 1) closes a period, the delay to the oldest queued frame
 * is compared with the thresholds, and the policy then drops frames or asks for a different bit
 * rate. Time therefore has to be set before the push that should react to it. Draining between
 * pushes decides whether the next key finds an empty queue.
 */
#include <gtest/gtest.h>

#include <vector>

#include "netautoadaptor/NAAManagerImp.h"
#include "netautoadaptor/NAAPolicyImp.h"
#include "support/FakeEncoder.h"
#include "support/NaaTestSupport.h"

using namespace Orvane::NetAutoAdaptor;
using NaaTest::FakeClock;
using NaaTest::frame;
using NaaTest::identity;
using NaaTest::LogCapture;

namespace {

// Replaces the default flags rather than adding to them, so withFlags(0) also turns off the
// default 0x100 and leaves a plain queue.
NAAConfig withFlags(std::uint32_t flags, std::uint8_t role = 0)
{
    NAAConfig c = defaultNAAConfig();
    c.flags = flags;
    c.role = role;
    return c;
}

int push(CNAAPolicyImp& p, int level, int size, std::uint64_t pt)
{
    MediaFramePtr f = frame(level, size, pt);
    return p.pushFrame(f);
}

// Pops until popFrame reports a failure, so the queue is empty afterwards; the levels come back in
// pop order, which lets a test see which frames survived.
std::vector<int> drain(CNAAPolicyImp& p)
{
    std::vector<int> out;
    MediaFramePtr f;
    while (p.popFrame(f) == 0)
        out.push_back(f->getLevel());
    return out;
}

TEST(PolicyQueueTest, PlainQueueRefusesWhenFullAndNeverDrops)
{
    CNAAPolicyImp p(identity(100, 0, 1));
    ASSERT_EQ(0, p.config(withFlags(0)));
    ASSERT_EQ(0, p.adjustBufferSize(3000));
    // Three frames of 1000 bytes fill the 3000 exactly, so even a single further byte is refused.
    EXPECT_EQ(0, push(p, 1, 1000, 1));
    EXPECT_EQ(0, push(p, 5, 1000, 2));
    EXPECT_EQ(0, push(p, -11, 1000, 3));
    LogCapture log(0x4);
    EXPECT_EQ(-1, push(p, 1, 1, 4));
    EXPECT_TRUE(LogCapture::contains("UI[100:0:1]Buffer full, level:1, length:1"));
    // Level 0 asks for the totals over audio and video, -11 for the audio alone.
    EXPECT_EQ(3, p.frameSize(0));
    EXPECT_EQ(1, p.frameSize(-11));
    EXPECT_EQ(1, p.frameSize(5));
    EXPECT_EQ(1000, p.dataLength(-11));
    EXPECT_EQ(3000, p.dataLength(0));
    // With the flags at 0 a refusal does not mark the queue late, unlike under the default flags.
    EXPECT_FALSE(p.state().late);

    // Shrinking drops the oldest group; what is left must fit before more
    // is taken.
    ASSERT_EQ(0, p.adjustBufferSize(1500));
    EXPECT_EQ(1, p.frameSize(0));
    // The video group went and 1000 bytes of audio stayed, so 600 more would make 1600, above the
    // limit of 1500.
    EXPECT_EQ(-1, push(p, 3, 600, 5));
    MediaFramePtr f;
    ASSERT_EQ(0, p.popFrame(f));
    EXPECT_EQ(-1, push(p, 3, 600, 6));  // the emptied video list left a tail drop
    // A level 1 frame ends the tail drop. The frame before it had the same size and an empty
    // queue, so space was not what refused it.
    EXPECT_EQ(0, push(p, 1, 600, 7));
}

// Both pop procedures must make popFrame return -1: one by a negative result, the other by
// reporting success with no frame.
int failingPop(MediaFramePtr&) { return -2; }
int emptyPop(MediaFramePtr& f)
{
    f = MediaFramePtr();
    return 0;
}
int syncA(MediaFramePtr&, INAAPolicy::ILockHelper&, const UserInfo&) { return 0; }
int syncB(MediaFramePtr&, INAAPolicy::ILockHelper&, const UserInfo&) { return 1; }

TEST(PolicyQueueTest, ProceduresAndSmallOperations)
{
    CNAAPolicyImp p(identity(101, 0, 1));
    // This frame stays queued while the custom procedures run, and the built-in pop returns it
    // once they are detached.
    push(p, 1, 100, 1);
    p.setPopProc(INAAPolicy::PopProc(&failingPop));
    MediaFramePtr f;
    EXPECT_EQ(-1, p.popFrame(f));
    p.setPopProc(INAAPolicy::PopProc(&emptyPop));  // ignored: one is set
    EXPECT_EQ(-1, p.popFrame(f));
    p.setPopProc(INAAPolicy::PopProc());  // an empty one detaches
    p.setPopProc(INAAPolicy::PopProc(&emptyPop));
    EXPECT_EQ(-1, p.popFrame(f));
    p.setPopProc(INAAPolicy::PopProc());
    EXPECT_EQ(0, p.popFrame(f));

    EXPECT_EQ(0, p.setSyncProc(INAAPolicy::SyncProc(&syncA)));
    // A second procedure is refused while one is attached; it has to be detached with an empty one
    // first.
    EXPECT_EQ(-1, p.setSyncProc(INAAPolicy::SyncProc(&syncB)));
    EXPECT_EQ(0, p.setSyncProc(INAAPolicy::SyncProc()));
    EXPECT_EQ(0, p.setSyncProc(INAAPolicy::SyncProc(&syncB)));

    p.setAttribute(42);
    EXPECT_EQ(42u, p.getAttribute());
    EXPECT_EQ(25, p.getFps());
    std::uint32_t lgop = 11;
    EXPECT_EQ(-1, p.setAlgorithm(32, 1, &lgop, 4));
    p.enableAlgorithm(8);
    UserInfo id;
    p.getIdentity(&id);
    EXPECT_EQ(101, id.channelId);
    NAAConfig c;
    p.getConfig(&c);
    // Enabling an algorithm leaves the configuration flags alone, so the default 0x100 is still
    // reported.
    EXPECT_EQ(0x100u, c.flags);
    EXPECT_EQ(-1, p.setNetInfoProc(INAAPolicy::NetInfoProc(), true));
}

TEST(PolicyQueueTest, ConfigRefusalsKeepTheOldConfiguration)
{
    CNAAPolicyImp p(identity(102, 0, 1));
    NAAConfig bad = defaultNAAConfig();
    bad.threshold = 0;
    EXPECT_EQ(-1, p.config(bad));
    // Encoder adjustment without any encoder component: refused.
    LogCapture log;
    EXPECT_EQ(-1, p.config(withFlags(0x101)));
    EXPECT_TRUE(LogCapture::contains("Get INAAVideoEnc failed."));
    NAAConfig c;
    p.getConfig(&c);
    // Both refused configurations left no trace: the flags are still the default and not 0x101.
    EXPECT_EQ(0x100u, c.flags);

    NAAConfig small = defaultNAAConfig();
    small.threshold = 30;
    small.maxDataLength = 1024;
    ASSERT_EQ(0, p.config(small));
    EXPECT_EQ(30u, p.state().floor);
    // maxDataLength counts KiB, so 1024 gives a capacity of 1 MiB. The later adjustBufferSize
    // still returns 0 but does not change it.
    EXPECT_EQ(1024u * 1024, p.state().capacity);
    EXPECT_EQ(0, p.adjustBufferSize(48 * 1024 * 1024));  // fixed budget wins
    EXPECT_EQ(1024u * 1024, p.state().capacity);
    ASSERT_EQ(0, p.config(defaultNAAConfig()));
    CNAAPolicyImp::State s = p.state();
    // The floor stays at 30 from the previous configuration, although a new policy starts at 50;
    // the other three thresholds have their default values.
    EXPECT_EQ(30u, s.floor);
    EXPECT_EQ(2000u, s.bottom);
    EXPECT_EQ(5000u, s.middle);
    EXPECT_EQ(8000u, s.top);
}

// Key frames at 1000..1300 then one at 4000 closes the period 3 s late.
void becomeLateWithKeys(CNAAPolicyImp& p, int keys)
{
    // Only fills the queue. The policy turns late when the caller moves the clock and pushes the
    // next key.
    for (int i = 0; i < keys; ++i)
        ASSERT_EQ(0, push(p, 1, 100, 1000 + 100 * i));
}

TEST(PolicyDropTest, DefaultStrategyClearsAllVideoWhenFourKeysQueued)
{
    FakeClock clock;
    CNAAPolicyImp p(identity(103, 0, 1));
    becomeLateWithKeys(p, 4);
    push(p, -11, 100, 1350);
    clock.set(4000);
    // The oldest frame is from 1000, so the delay is 3000 ms, above the bottom threshold of 2000.
    // With four keys waiting, all queued video goes, the audio frame stays, and the new key is
    // appended after the drop.
    EXPECT_EQ(0, push(p, 1, 100, 4000));
    EXPECT_TRUE(p.state().late);
    EXPECT_EQ(1u, p.state().dropCount);
    EXPECT_EQ(4000u, p.state().lastActionTime);
    EXPECT_EQ((std::vector<int>{-11, 1}), drain(p));
}

TEST(PolicyDropTest, DefaultStrategyCountsByFrameLevel)
{
    FakeClock clock;
    CNAAPolicyImp p(identity(104, 0, 1));
    // Late through a refused frame.
    ASSERT_EQ(0, p.adjustBufferSize(1000));
    push(p, 1, 600, 100);
    EXPECT_EQ(-1, push(p, 1, 600, 200));
    EXPECT_TRUE(p.state().late);
    ASSERT_EQ(0, p.adjustBufferSize(1 << 20));
    // One key queued: n = 1, algorithm 8 off: nothing.
    push(p, 3, 100, 300);
    // The arriving key is not counted: at this point only the 600-byte key is waiting, so n is 1.
    push(p, 1, 100, 400);
    EXPECT_EQ(3, p.frameSize(0));
    // Two keys queued now: n = 2, clear above level 1 (the 3 goes).
    push(p, 1, 100, 500);
    EXPECT_EQ((std::vector<int>{1, 1, 1}), drain(p));
    EXPECT_EQ(1u, p.state().dropCount);

    // Reset keeps the late state: a key frame drops at once.
    p.reset();
    EXPECT_TRUE(p.state().late);
    push(p, 1, 100, 600);
    push(p, 1, 100, 700);
    push(p, 4, 100, 800);
    // The keys from 600 and 700 are waiting, so n is 2 again and the level 4 frame is cleared
    // without a new refusal having to mark the queue late.
    push(p, 1, 100, 900);
    EXPECT_EQ((std::vector<int>{1, 1, 1}), drain(p));
}

TEST(PolicyDropTest, FluencyAndRealtimeStrategies)
{
    FakeClock clock;
    {
        CNAAPolicyImp p(identity(105, 0, 1));
        // Strategy 1 tolerates being late: between the thresholds it keeps the five frames, and it
        // clears only when the delay passes the top of 8000.
        ASSERT_EQ(0, p.setBufferStrategy(1));
        becomeLateWithKeys(p, 3);
        push(p, 3, 100, 1400);
        clock.set(4000);
        push(p, 1, 100, 4000);  // d = 3000: between bottom and top
        EXPECT_TRUE(p.state().late);
        EXPECT_EQ(5, p.frameSize(0));
        clock.set(9500);
        push(p, 1, 100, 9500);  // d = 8500 > top: clear above 0
        EXPECT_EQ(1u, p.state().dropCount);
        EXPECT_EQ((std::vector<int>{1}), drain(p));
    }
    {
        CNAAPolicyImp p(identity(106, 0, 1));
        // Strategy 2 drops as soon as the queue is late: at a delay of 3000 it already removes
        // both waiting keys, where strategy 1 kept them.
        ASSERT_EQ(0, p.setBufferStrategy(2));
        EXPECT_EQ(4u, p.state().dropCountLimit);
        becomeLateWithKeys(p, 2);
        clock.set(4000);
        push(p, 1, 100, 4000);
        EXPECT_TRUE(p.state().late);
        EXPECT_EQ(1u, p.state().dropCount);  // the two queued keys went
        drain(p);
        // A key that finds nothing to clear sets the drop count back to 0.
        push(p, 1, 100, 4100);  // nothing queued above level 0
        EXPECT_EQ(0u, p.state().dropCount);
        // Algorithm 8: frames of level 3 clear above 3.
        p.enableAlgorithm(8);
        push(p, 5, 100, 4200);
        // The level 5 frame goes because it lies above 3, while the key from 4100 stays.
        push(p, 3, 100, 4300);
        EXPECT_EQ((std::vector<int>{1, 3}), drain(p));
    }
    CNAAPolicyImp p(identity(107, 0, 1));
    // The value 7 is accepted too and gives a limit of 2, where strategy 2 gives 4.
    ASSERT_EQ(0, p.setBufferStrategy(7));
    EXPECT_EQ(2u, p.state().dropCountLimit);
}

struct NetInfoLog
{
    // The callback is a static function without a context argument, so its records live in static
    // storage. They outlast a test, which is why a user clears them before registering.
    static std::vector<AdjustRequest>& requests()
    {
        static std::vector<AdjustRequest> r;
        return r;
    }
    static void record(const UserInfo&, const AdjustRequest& r) { requests().push_back(r); }
};

TEST(PolicyFeedbackTest, RaiseLowerAndResumeBackOff)
{
    // The fake encoder has to exist before config, because flag 0x1 is refused when no encoder
    // component is found.
    NaaTest::ScopedFakeEncoder encoder;
    FakeClock clock;
    CNAAPolicyImp p(identity(108, 0, 108));
    NAAConfig c = withFlags(0x1, 1);  // reports only
    ASSERT_EQ(0, p.config(c));
    NetInfoLog::requests().clear();
    // Registration answers 1 for a new procedure and -2 for a repeated one; removal answers 0,
    // then -1 once it is gone.
    ASSERT_EQ(1, p.setNetInfoProc(INAAPolicy::NetInfoProc(&NetInfoLog::record), true));
    EXPECT_EQ(-2, p.setNetInfoProc(INAAPolicy::NetInfoProc(&NetInfoLog::record), true));

    // Clock and frame time move together, so the delay a key measures comes from older frames
    // still queued, not from the key itself.
    auto key = [&](std::uint64_t pt) {
        clock.set(pt);
        push(p, 1, 1000, pt);
    };
    key(10000);
    // A raise needs the arriving key to find an empty queue, so the queue is drained before each
    // key that tests for one.
    drain(p);
    key(30000);  // empty queue, 30 s since the last action: raise
    ASSERT_EQ(1u, NetInfoLog::requests().size());
    EXPECT_EQ(2u, NetInfoLog::requests().back().method);
    drain(p);
    clock.set(32000);
    push(p, 3, 50000, 32000);  // stays queued
    key(41000);  // d = 9000 >= top: lower, in > out
    ASSERT_EQ(2u, NetInfoLog::requests().size());
    EXPECT_EQ(1u, NetInfoLog::requests().back().method);
    EXPECT_EQ(9000u, NetInfoLog::requests().back().delay);
    EXPECT_EQ(2u, p.state().resumeCount);  // lowered right after a raise at the same rate
    drain(p);
    // The lowering at 41000 put the resume count at 2, so the next raise has to wait until 81000;
    // 60000 and 80999 are both too early.
    key(60000);  // 19 s after the lowering: not yet (needs 2 x 20 s)
    EXPECT_EQ(2u, NetInfoLog::requests().size());
    drain(p);
    key(80999);
    EXPECT_EQ(2u, NetInfoLog::requests().size());
    drain(p);
    key(83000);
    ASSERT_EQ(3u, NetInfoLog::requests().size());
    EXPECT_EQ(2u, NetInfoLog::requests().back().method);
    drain(p);
    clock.set(84000);
    push(p, 3, 50000, 84000);
    // The frame from 84000 is 9000 ms old, so the rate is lowered again. It follows a raise once
    // more, and the count grows from 2 to 3.
    key(93000);
    ASSERT_EQ(4u, NetInfoLog::requests().size());
    EXPECT_EQ(1u, NetInfoLog::requests().back().method);
    EXPECT_EQ(3u, p.state().resumeCount);
    drain(p);
    key(152999);  // 3 x 20 s after 93000 is 153000
    EXPECT_EQ(4u, NetInfoLog::requests().size());
    drain(p);
    key(155001);
    ASSERT_EQ(5u, NetInfoLog::requests().size());
    EXPECT_EQ(2u, NetInfoLog::requests().back().method);
    EXPECT_EQ(3u, p.state().resumeCount);  // reset only when a raise follows a raise
    EXPECT_EQ(0, p.setNetInfoProc(INAAPolicy::NetInfoProc(&NetInfoLog::record), false));
    EXPECT_EQ(-1, p.setNetInfoProc(INAAPolicy::NetInfoProc(&NetInfoLog::record), false));
    // Reports only: the encoder was never touched.
    EXPECT_EQ(0, NaaTest::EncoderState::get().setCount);
}

TEST(PolicyFeedbackTest, LoweringIgnoredWhenInputNotAboveOutput)
{
    NaaTest::ScopedFakeEncoder encoder;
    FakeClock clock;
    CNAAPolicyImp p(identity(109, 0, 109));
    ASSERT_EQ(0, p.config(withFlags(0x1, 1)));
    LogCapture log(0x1);
    clock.set(1000);
    push(p, 3, 10, 1000);  // stays queued; tiny input
    clock.set(2000);
    push(p, 1, 10, 2000);
    MediaFramePtr big = frame(2, 1000000, 2500);
    // Output far above input: pop a large frame pushed through the queue.
    ASSERT_EQ(0, p.adjustBufferSize(1 << 24));
    clock.set(9900);
    // The frame from 1000 is still waiting, so the delay alone would call for a lower rate.
    push(p, 1, 10, 9900);  // d = 8900 >= top, but in <= out (both tiny / 0)
    EXPECT_TRUE(LogCapture::contains("Decrease ignored,Out:0, In:")) << LogCapture::text();
    // The ignored lowering still counts as the last action in time, but lastMethod stays 0 because
    // no request was made.
    EXPECT_EQ(9900u, p.state().lastActionTime);
    EXPECT_EQ(0, p.state().lastMethod);
    EXPECT_EQ(4, p.state().netLevel);
}

TEST(PolicyFeedbackTest, NetLevelTable)
{
    NaaTest::ScopedFakeEncoder encoder;
    FakeClock clock;
    struct Case
    {
        // Each threshold belongs to the level above it: 49 is level 0 and 50 is level 1, and the
        // same holds at 2000, 5000 and 8000.
        std::uint64_t d;
        int level;
    } cases[] = {{0, 0}, {49, 0}, {50, 1}, {1999, 1}, {2000, 2}, {4999, 2}, {5000, 3}, {7999, 3}, {8000, 4}, {20000, 4}};
    for (const Case& c : cases) {
        // A new policy for each case keeps the net level and action times of one case out of the
        // next.
        CNAAPolicyImp p(identity(111, 0, 111));
        ASSERT_EQ(0, p.config(withFlags(0x1, 1)));
        push(p, 1, 100, 1000);
        drain(p);
        // After the drain this frame at 5000 is the oldest in the queue, so the closing key
        // measures exactly d. For d = 0 the queue stays empty.
        if (c.d > 0)
            push(p, 3, 100, 5000);
        clock.set(5000 + c.d);
        push(p, 1, 100, 5000 + c.d);
        EXPECT_EQ(c.level, p.state().netLevel) << c.d;
    }
}

TEST(PolicyFeedbackTest, DumpLines)
{
    CNAAPolicyImp p(identity(110, 1, 3));
    LogCapture log;
    p.dump(0);
    // 256 is the default flag value 0x100 in decimal. The next line holds the frame rate 25 and
    // the four delay thresholds 50, 2000, 5000 and 8000.
    EXPECT_TRUE(LogCapture::contains("UI[110:1:3]256:8000:2000:2000:20000:0")) << LogCapture::text();
    EXPECT_TRUE(LogCapture::contains("UI[110:1:3]0:25:0:0:0:0:50:2000:5000:8000:0:2:1"));
    EXPECT_TRUE(LogCapture::contains("Buffer Queue Details"));
}

TEST(ManagerTest, BudgetSharingAcrossGroups)
{
    LogCapture log;
    // A pool of 144 MiB yields a shared budget of 48 MiB, one third of it.
    CNAAManagerImp manager(3u * 48 * 1024 * 1024);
    EXPECT_EQ(48u * 1024 * 1024, manager.totalBudget());
    CNAAPolicyImp a(identity(1, 0, 1));
    CNAAPolicyImp b(identity(2, 0, 1));
    CNAAPolicyImp a2(identity(1, 0, 1));
    NAAConfig fixed = defaultNAAConfig();
    // This policy has its own fixed budget of 1 MiB, which joining the manager must not overwrite.
    fixed.maxDataLength = 1024;
    CNAAPolicyImp f(identity(3, -1, 1));
    ASSERT_EQ(0, f.config(fixed));

    EXPECT_EQ(0, manager.join(&a));
    EXPECT_EQ(48u << 20, a.state().capacity);
    EXPECT_EQ(0, manager.join(&b));
    // The budget is divided by groups, not by policies: two groups get 24 MiB each, and a2 then
    // joins the first group without changing the share.
    EXPECT_EQ(24u << 20, a.state().capacity);
    EXPECT_EQ(24u << 20, b.state().capacity);
    EXPECT_EQ(0, manager.join(&a2));  // same group: the current share directly
    EXPECT_EQ(24u << 20, a2.state().capacity);
    EXPECT_EQ(0, manager.join(&f));
    // The fixed policy still counts as a third group, so the others drop to 48 / 3 = 16 MiB
    // although it keeps 1 MiB itself.
    EXPECT_EQ(16u << 20, a.state().capacity);
    EXPECT_EQ(1u << 20, f.state().capacity);
    EXPECT_EQ(0, manager.leave(&f));
    EXPECT_EQ(0, manager.leave(&b));
    EXPECT_EQ(48u << 20, a.state().capacity);
    EXPECT_EQ(48u << 20, a2.state().capacity);
    EXPECT_EQ(-1, manager.leave(&b));
    EXPECT_EQ(-1, manager.join(nullptr));

    // A setting addressed to a group reaches both of its members; an unknown group gives -1.
    EXPECT_EQ(0, manager.setBufferStrategy(1, 0, 2));
    EXPECT_EQ(2, a.state().bufferStrategy);
    EXPECT_EQ(2, a2.state().bufferStrategy);
    EXPECT_EQ(-1, manager.setBufferStrategy(9, 9, 2));
    EXPECT_EQ(0, manager.setAlgorithm(1, 0, 32, 1, 4));
    EXPECT_EQ(-1, manager.config(5, 0, defaultNAAConfig()));
    // Clearing first makes the count cover only this dump: one detail block for each of the two
    // remaining policies.
    LogCapture::clear();
    EXPECT_EQ(0, manager.dump(-1, 0));
    EXPECT_EQ(2u, LogCapture::count("Buffer Queue Details"));
    EXPECT_EQ(-1, manager.dump(2, 1));

    EXPECT_EQ(0, manager.leave(&a));
    EXPECT_EQ(0, manager.leave(&a2));
    // With no group left the share is the whole budget.
    EXPECT_EQ(48u << 20, manager.groupBudget());
}

TEST(ManagerTest, ZeroPoolFallsBackTo64MB)
{
    LogCapture log;
    CNAAManagerImp manager(0);
    // 64 << 20 is 67108864. This fallback is used whole, without the division by three applied to
    // a normal pool.
    EXPECT_EQ(64u << 20, manager.totalBudget());
    EXPECT_TRUE(LogCapture::contains("Buffer too small:0, adjust to 67108864."));
    EXPECT_TRUE(LogCapture::contains("Buffer size:67108864"));
    EXPECT_TRUE(LogCapture::contains("getComponentInstance<Manager::IConsole> failed."));
    // The missing console is the normal case here: a debug line, no error.
    EXPECT_TRUE(LogCapture::contains("debug ConsoEmployer.cpp registerCmd"));
    EXPECT_FALSE(LogCapture::contains("error ConsoEmployer.cpp"));
}

TEST(ManagerTest, GroupKeySignExtendsStreamType)
{
    UserInfo u = identity(1, -1, 1);
    // The channel fills the upper 32 bits and the stream type is OR-ed in after sign extension, so
    // -1 sets every bit and the channel no longer shows in the key.
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, CNAAManagerImp::groupKey(u));
    u = identity(2, 3, 1);
    EXPECT_EQ((2ull << 32) | 3, CNAAManagerImp::groupKey(u));
}

TEST(PolicyCreateTest, CreateJoinsTheManagerAndLeavesOnRelease)
{
    NAAPolicyPtr policy = INAAPolicy::create(identity(777, 0, 1));
    ASSERT_TRUE(policy.get() != nullptr);
    CNAAManagerImp* manager = CNAAManagerImp::instance();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(0, manager->setBufferStrategy(777, 0, 1));
    // Dropping the last reference destroys the policy, which leaves the manager. Its group was
    // empty then, so the same call no longer finds it.
    policy.reset();
    EXPECT_EQ(-1, manager->setBufferStrategy(777, 0, 1));
}

} // namespace
