/*
 * Checks how adjust requests turn into encoder changes, both by direct calls and through the
 * worker thread that CGroupManager runs for its members. A member joins when setPolicy() succeeds
 * and leaves when its CEncodeAdjust is destroyed. In between, notifyAdjust() posts a request for
 * the worker, while executeAdjust() and testAdjust() are called straight from the test. Test and
 * worker share one EncoderState, which holds the fake encoder's format, counters and delay.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "netautoadaptor/NAAPolicy.h"
#include "netautoadaptor/SharedOptions.h"
#include "netautoadaptor/encodeadjust/AdjustAlg.h"
#include "netautoadaptor/encodeadjust/EncodeAdjust.h"
#include "netautoadaptor/encodeadjust/GroupManager.h"
#include "support/FakeEncoder.h"
#include "support/NaaTestSupport.h"

using namespace Orvane::NetAutoAdaptor;
using NaaTest::EncoderState;
using NaaTest::identity;
using NaaTest::LogCapture;

namespace {

// Since adjust is declared after options, it is destroyed first, so leaving the groups still finds
// the options it points to alive.
struct Member
{
    CSharedOptions options;
    std::unique_ptr<CEncodeAdjust> adjust;
    Member(int ch, int st, int uid, std::uint32_t flags = 0x1) : options(identity(ch, st, uid))
    {
        adjust.reset(new CEncodeAdjust(&options));
        EXPECT_TRUE(adjust->setPolicy(flags));
    }
    // With frame rate adjustment on, the algorithm is a CFPSAdjustAlg and the bit rate part is its
    // brother(); otherwise the algorithm is itself the bit rate one.
    CBPSAdjustAlg* bps()
    {
        CAdjustAlg* alg = adjust->algorithm();
        CFPSAdjustAlg* fps = dynamic_cast<CFPSAdjustAlg*>(alg);
        return fps ? fps->brother() : dynamic_cast<CBPSAdjustAlg*>(alg);
    }
};

AdjustRequest request(std::uint32_t method, std::uint32_t bw = 0)
{
    AdjustRequest r = AdjustRequest();
    r.method = method;
    r.bandwidth = bw;
    return r;
}

int setCount()
{
    std::lock_guard<std::mutex> lock(EncoderState::get().mutex);
    return EncoderState::get().setCount;
}

TEST(EncodeAdjustTest, SetPolicyNeedsAdjustFlagsAndAnEncoder)
{
    CSharedOptions options(identity(1, 0, 1));
    CEncodeAdjust bare(&options);
    LogCapture log;
    EXPECT_FALSE(bare.setPolicy(0x100));
    EXPECT_TRUE(LogCapture::contains("UI[1:0:1]policy:0x100"));
    EXPECT_FALSE(bare.setPolicy(0x1));  // no encoder component, no local bridge
    EXPECT_TRUE(LogCapture::contains("Get INAAVideoEnc failed."));
    EXPECT_EQ(100u, bare.fidelity());
    EXPECT_FALSE(bare.notifyAdjust(request(1)));
}

TEST(EncodeAdjustTest, BitAndFrameRateTogetherAndRatioFloor)
{
    // Declared ahead of the members so that it is destroyed after them: they still have an encoder
    // while they leave. The bit rate range is 1000 to 5000, the frame rate range 5 to 25.
    NaaTest::ScopedFakeEncoder encoder(1000, 5000, 5, 25);
    {
        Member m(2, 0, 2, 0x9);
        ASSERT_NE(nullptr, dynamic_cast<CFPSAdjustAlg*>(m.adjust->algorithm()));
        m.bps()->setState(2000, 0);
        {
            std::lock_guard<std::mutex> lock(EncoderState::get().mutex);
            EncoderState::get().current.bitRate = 2000;
        }
        EXPECT_TRUE(m.adjust->executeAdjust(request(adjustRaise)));
        VideoFormat now = EncoderState::get().current;
        EXPECT_EQ(2680u, now.bitRate);
        // The frame rate takes the bit rate's place in its range: (2680 - 1000) / 4000 is 42
        // percent, and 42 percent of 20 is 8 in whole numbers, so 13.
        EXPECT_EQ(5u + 20 * 42 / 100, now.fps);
        EXPECT_TRUE(m.adjust->executeAdjust(request(4)));  // unknown method: nothing
        EXPECT_EQ(1, setCount());
        EXPECT_FALSE(m.adjust->testForceSync());
    }
    EncoderState::get().reset(256, 4096, 1, 25);
    Member r(3, 0, 3);
    std::uint32_t ratio = 50;
    ASSERT_TRUE(r.options.setAlgorithm(7, 1, &ratio, 4));
    ASSERT_TRUE(r.adjust->init());
    // Algorithm 7 with 50 puts the floor at 4096 * 50 / 100 = 2048 in place of the encoder's 256,
    // once init() has run with the option set.
    EXPECT_EQ(2048u, r.bps()->minRate());
    LogCapture log;
    r.adjust->dump();
    EXPECT_TRUE(LogCapture::contains("UI[3:0:3]Fidelity: 100"));
}

TEST(GroupManagerTest, OnlyTheLowestFidelityRaises)
{
    NaaTest::ScopedFakeEncoder encoder(1000, 5000);
    Member a(10, 0, 1), b(11, 0, 1), c(12, 0, 1);
    // Fidelity is the rate's place in the range in percent: 800 / 4000 gives 20, and 2000 / 4000
    // gives 50.
    a.bps()->setState(1800, 0);  // 20
    b.bps()->setState(3000, 0);  // 50
    c.bps()->setState(3000, 0);  // 50
    CGroupManager* gm = CGroupManager::instance();
    LogCapture log(0x1);
    EXPECT_TRUE(gm->testAdjust(&a.options, a.adjust.get(), request(adjustRaise)));
    // Refused because a, at 20, is worse off than b at 50; the lowering further down is not held
    // to this order.
    EXPECT_FALSE(gm->testAdjust(&b.options, b.adjust.get(), request(adjustRaise)));
    EXPECT_FALSE(gm->testAdjust(&c.options, c.adjust.get(), request(adjustRaise)));
    EXPECT_TRUE(LogCapture::contains("UI[11:0:1] try to 2 bitrate but failed."));
    EXPECT_TRUE(gm->testAdjust(&b.options, b.adjust.get(), request(adjustLower)));
    b.bps()->setState(1000, 0);  // fidelity 0 always raises
    EXPECT_TRUE(gm->testAdjust(&b.options, b.adjust.get(), request(adjustRaise)));

    // Restore: only alone on the source.
    Member shared(10, 0, 2);
    // Uid 2 has joined a's source 10:0, so a is no longer alone there, while c still has 12:0 to
    // itself.
    EXPECT_FALSE(gm->testAdjust(&a.options, a.adjust.get(), request(adjustRestore)));
    EXPECT_TRUE(gm->testAdjust(&c.options, c.adjust.get(), request(adjustRestore)));
    int restores = EncoderState::get().restoreCount;
    {
        std::lock_guard<std::mutex> lock(EncoderState::get().mutex);
        EncoderState::get().current.bitRate = 1800;
    }
    EXPECT_TRUE(a.adjust->restore());
    EXPECT_EQ(restores, EncoderState::get().restoreCount);  // shares its source: untouched

    CSharedOptions stranger(identity(99, 0, 99));
    LogCapture::clear();
    EXPECT_FALSE(gm->testAdjust(&stranger, a.adjust.get(), request(adjustLower)));
    EXPECT_TRUE(LogCapture::contains("Uid group for channel:99, stream:0, uid:99, is inexistent."));
}

TEST(GroupManagerTest, NewerRequestReplacesOlderAndLeaveWaits)
{
    NaaTest::ScopedFakeEncoder encoder(1000, 5000);
    CGroupManager* gm = CGroupManager::instance();
    std::unique_ptr<Member> slow(new Member(20, 0, 5));
    Member b(21, 0, 6);
    ASSERT_TRUE(gm->workerRunning());

    // Keep the worker busy with the slow member while b posts twice.
    EncoderState::get().executeDelayMs = 150;
    // Once nothing is pending, the worker has taken this request and is busy with the delayed
    // encoder, so b's posts have to wait.
    ASSERT_TRUE(slow->adjust->notifyAdjust(request(adjustLower, 4000)));
    ASSERT_TRUE(LumaTest::waitUntil([&] { return gm->pendingRequests() == 0; }));
    EncoderState::get().executeDelayMs = 0;
    ASSERT_TRUE(b.adjust->notifyAdjust(request(adjustLower, 3000)));
    ASSERT_TRUE(b.adjust->notifyAdjust(request(adjustLower, 2000)));
    // The 2000 takes the place of b's waiting 3000, so one request is left, or none if the worker
    // already has it.
    EXPECT_LE(gm->pendingRequests(), 1u);
    // The target is 31/32 of the reported bandwidth, here 1937 in whole numbers; the replaced
    // request would have given 2906.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return b.bps()->curRate() == 2000u * 31 / 32; }));
    EXPECT_TRUE(LumaTest::waitUntil([&] { return setCount() == 2; }));  // one change each

    // Leave while the worker is inside the member's request: returns after it.
    {
        std::lock_guard<std::mutex> lock(EncoderState::get().mutex);
        EncoderState::get().current.bitRate = 5000;
    }
    EncoderState::get().executeDelayMs = 200;
    int before = setCount();
    ASSERT_TRUE(slow->adjust->notifyAdjust(request(adjustLower, 2500)));
    ASSERT_TRUE(LumaTest::waitUntil([&] { return gm->pendingRequests() == 0; }));
    // The request is off the list but may not have reached the encoder; 20 ms lets it get there,
    // well inside the 200 ms delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    slow.reset();  // leaves the groups
    // The change is already counted when reset() returns, so leaving waited for the running
    // request instead of freeing the member under the worker.
    EXPECT_EQ(before + 1, setCount());
    EncoderState::get().executeDelayMs = 0;
}

TEST(GroupManagerTest, WorkerRunsWhileAnySourceGroupExists)
{
    NaaTest::ScopedFakeEncoder encoder(1000, 5000);
    CGroupManager* gm = CGroupManager::instance();
    EXPECT_FALSE(gm->workerRunning());
    {
        Member a(30, 0, 1);
        EXPECT_TRUE(gm->workerRunning());
        Member b(30, 0, 2);
        {
            Member c(31, 1, 1);
        }
        EXPECT_TRUE(gm->workerRunning());
    }
    EXPECT_FALSE(gm->workerRunning());
    // The worker ended with the last member, so a new one has to start it afresh.
    Member again(32, 0, 1);
    EXPECT_TRUE(gm->workerRunning());
    ASSERT_TRUE(again.adjust->notifyAdjust(request(adjustLower, 3000)));
    EXPECT_TRUE(LumaTest::waitUntil([&] { return again.bps()->curRate() == 3000u * 31 / 32; }));
    EXPECT_FALSE(gm->join(nullptr, nullptr));
}

TEST(PolicyEncoderThreadTest, RoleZeroPolicyDrivesItsEncoder)
{
    NaaTest::ScopedFakeEncoder encoder(1000, 5000);
    NaaTest::FakeClock clock;
    {
        NAAPolicyPtr policy = INAAPolicy::create(identity(60, 0, 60));
        NAAConfig c = defaultNAAConfig();
        c.flags = 0x101;
        ASSERT_EQ(0, policy->config(c));
        MediaFramePtr f;
        auto push = [&](int level, int size, std::uint64_t pt) {
            clock.set(pt);
            MediaFramePtr frame = NaaTest::frame(level, size, pt);
            policy->pushFrame(frame);
        };
        push(1, 1000, 1000);
        // Takes the first key frame out, which leaves the big level 3 frame as the oldest one when
        // the next key arrives.
        policy->popFrame(f);
        push(3, 200000, 5000);  // stays queued: 9 s late at the next key
        push(1, 1000, 14000);
        EXPECT_TRUE(LumaTest::waitUntil([] { return setCount() == 1; }));
        EXPECT_LT(EncoderState::get().current.bitRate, 5000u);
    }
    // Destroyed with role 0: the encoder goes back to its preset format.
    EXPECT_EQ(1, EncoderState::get().restoreCount);
    EXPECT_EQ(5000u, EncoderState::get().current.bitRate);
}

TEST(GroupManagerTest, JoinLeaveRacesWithTheWorker)
{
    NaaTest::ScopedFakeEncoder encoder(1000, 5000);
    std::atomic<bool> stop(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t, &stop] {
            for (int i = 0; i < 20 && !stop; ++i) {
                // Joins, posts and leaves within about a millisecond, so the member may go before,
                // during or after the worker's turn with its request.
                Member m(40 + t, 0, t);
                m.adjust->notifyAdjust(request(i % 2 ? adjustRaise : adjustLower, 3000));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_FALSE(CGroupManager::instance()->workerRunning());
}

} // namespace
