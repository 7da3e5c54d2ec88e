/*
 * Checks how the bit rate and frame rate algorithms turn a bandwidth estimate into a new encoder
 * setting. A test sets the state, calls increase, decrease or restore with the encoder's current
 * format, then compares the return value, the rate written into that format and the remembered
 * state. Options switched on in CSharedOptions change how the next rate is chosen. The frame rate
 * algorithm leans on a bit rate algorithm, its brother, and maps that one's position between
 * minimum and maximum onto its own range.
 */
#include <gtest/gtest.h>

#include "netautoadaptor/SharedOptions.h"
#include "netautoadaptor/encodeadjust/AdjustAlg.h"
#include "support/NaaTestSupport.h"

using namespace Orvane::NetAutoAdaptor;
using NaaTest::LogCapture;

namespace {

VideoFormat fmt(std::uint32_t bps, std::uint32_t fps = 25)
{
    VideoFormat f = VideoFormat();
    f.bitRate = bps;
    f.fps = fps;
    return f;
}

struct Alg
{
    // Declared before bps because bps is built with its address; members are initialised in this
    // order.
    CSharedOptions options{UserInfo()};
    CBPSAdjustAlg bps{&options};
    Alg(std::uint32_t lo, std::uint32_t hi) { bps.init(fmt(lo), fmt(hi)); }
    void enable(int alg, std::uint32_t param = 0, bool withParam = false)
    {
        // The parameter size is 4 when a value is passed and 0 with a null pointer. A failed
        // ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(options.setAlgorithm(alg, 1, withParam ? &param : nullptr, withParam ? 4 : 0));
    }
};

TEST(BPSAdjustAlgTest, IncreaseTable)
{
    // Result 0 means a new rate was written, 1 that the target was not above the encoder's own
    // rate, and 2 that the state already stood at the maximum. In the capped row 2000 + 3 x 680 =
    // 4040, so 2 x 2000 = 4000 wins.
    struct Case
    {
        std::uint32_t cur, count, encoder;
        int alg;  // 0 none
        std::uint32_t estimate;
        int result;
        std::uint32_t written;
    } cases[] = {
        {5000, 0, 5000, 0, 0, 2, 5000},       // at the top
        {2000, 0, 2000, 0, 0, 0, 2680},       // 2000 + 80 + 600
        {2000, 2, 2000, 0, 0, 0, 4000},       // 2000 + 3 x 680 capped at 2 x cur
        {2000, 5, 2000, 1, 0, 0, 2680},       // algorithm 1: one step, no doubling cap
        {2000, 0, 2000, 3, 4500, 0, 4500},    // estimate
        {2000, 0, 2000, 3, 9000, 0, 5000},    // clamped to max
        {2000, 0, 3000, 3, 2500, 1, 3000},    // target below the encoder: not written
    };
    for (const Case& c : cases) {
        Alg a(1000, 5000);
        if (c.alg)
            a.enable(c.alg, 0, c.alg == 3);
        a.bps.setState(c.cur, c.count);
        VideoFormat f = fmt(c.encoder);
        LogCapture log(0x1);
        EXPECT_EQ(c.result, a.bps.increase(c.estimate, f)) << c.cur << "/" << c.alg;
        EXPECT_EQ(c.written, f.bitRate) << c.cur << "/" << c.alg;
        if (c.result == 2) {
            EXPECT_TRUE(LogCapture::contains("increase failed, original:5000, cur:5000, max:5000"));
        }
        if (c.result == 1) {
            EXPECT_TRUE(LogCapture::contains("increase failed, original:3000, target:2500"));
        }
    }
}

TEST(BPSAdjustAlgTest, DecreaseTable)
{
    Alg a(1000, 5000);
    a.bps.setState(4000, 3);
    VideoFormat f = fmt(4000);
    // The target is 31/32 of the estimate: 3200 x 31 / 32 = 3100. The rate left behind becomes the
    // base and the count returns to 0.
    EXPECT_EQ(0, a.bps.decrease(3200, f));
    EXPECT_EQ(3100u, f.bitRate);
    EXPECT_EQ(4000u, a.bps.base());
    EXPECT_EQ(0u, a.bps.count());
    EXPECT_EQ(3100u, a.bps.curRate());

    f = fmt(4000);
    LogCapture log(0x1);
    // 4200 x 31 / 32 = 4068 in whole numbers, which is above the encoder's 4000. The format stays
    // as it was, yet the algorithm's own current rate does move to 4068.
    EXPECT_EQ(1, a.bps.decrease(4200, f));
    EXPECT_EQ(4000u, f.bitRate);
    EXPECT_EQ(4068u, a.bps.curRate());
    EXPECT_TRUE(LogCapture::contains("decrease failed, original:4000, target:4068"));

    a.bps.setState(1000, 0);
    f = fmt(1000);
    EXPECT_EQ(2, a.bps.decrease(100, f));
    EXPECT_TRUE(LogCapture::contains("decrease failed, original:1000, cur:1000, min:1000"));

    a.bps.setState(3000, 0);  // below min: clamped
    f = fmt(3000);
    EXPECT_EQ(0, a.bps.decrease(10, f));
    EXPECT_EQ(1000u, f.bitRate);
}

TEST(BPSAdjustAlgTest, PathMemory)
{
    Alg a(1000, 5000);
    // The parameter limits the remembered path to two rates.
    a.enable(5, 2, true);
    VideoFormat f = fmt(5000);
    // Inverts the 31/32 factor so that the target is a round number: 4000 x 32 / 31 + 1 = 4130,
    // and 4130 x 31 / 32 = 4000.
    ASSERT_EQ(0, a.bps.decrease(4000 * 32 / 31 + 1, f));
    EXPECT_EQ(4000u, f.bitRate);
    ASSERT_EQ(0, a.bps.decrease(3000 * 32 / 31 + 1, f));
    EXPECT_EQ(3000u, f.bitRate);
    EXPECT_EQ((std::vector<std::uint32_t>{5000, 4000}), a.bps.path());
    ASSERT_EQ(0, a.bps.decrease(2000 * 32 / 31 + 1, f));
    // With two entries held, the rate being left, 3000, replaces the newest entry 4000 while the
    // oldest, 5000, stays.
    EXPECT_EQ((std::vector<std::uint32_t>{5000, 3000}), a.bps.path());
    // Each increase goes back to the newest remembered rate and removes it, first 3000 and then
    // 5000, which leaves the path empty.
    ASSERT_EQ(0, a.bps.increase(0, f));
    EXPECT_EQ(3000u, f.bitRate);
    ASSERT_EQ(0, a.bps.increase(0, f));
    EXPECT_EQ(5000u, f.bitRate);
    EXPECT_TRUE(a.bps.path().empty());
}

TEST(BPSAdjustAlgTest, LineSteps)
{
    Alg a(1000, 5000);
    a.enable(16, 4, true);
    VideoFormat f = fmt(5000);
    ASSERT_EQ(0, a.bps.decrease(3000 * 32 / 31 + 1, f));
    EXPECT_EQ(3000u, f.bitRate);
    EXPECT_EQ(501u, a.bps.step());  // (5000 - 3000) / 4 + 1
    ASSERT_EQ(0, a.bps.increase(0, f));
    EXPECT_EQ(3501u, f.bitRate);

    Alg b(1000, 5000);
    b.enable(6);
    b.enable(16, 0, true);  // divisor 0 is used as 1
    VideoFormat g = fmt(5000);
    ASSERT_EQ(0, b.bps.decrease(3000, g));  // target 2906; 5000 - 3000 >= 3000 - 2906
    EXPECT_EQ(2095u, b.bps.step());         // (5000 - 2906) / 1 + 1
    // 2906 + 2095 = 5001, one above the maximum, so 5000 is written.
    ASSERT_EQ(0, b.bps.increase(0, g));     // encoder below base: cur + step, clamped
    EXPECT_EQ(5000u, g.bitRate);
}

TEST(FPSAdjustAlgTest, FrameRateFollowsBitRatePosition)
{
    CSharedOptions options{UserInfo()};
    CFPSAdjustAlg fps(&options, new CBPSAdjustAlg(&options));
    VideoFormat lo = fmt(1000, 5), hi = fmt(5000, 25);
    ASSERT_TRUE(fps.init(lo, hi));
    fps.brother()->setState(2000, 0);
    VideoFormat f = fmt(2000, 25);
    // The bit rate moves first, then the frame rate follows: (2680 - 1000) x 100 / 4000 = 42
    // percent, and 5 + 20 x 42 / 100 = 13 frames per second in whole numbers.
    ASSERT_EQ(0, fps.increase(0, f));  // 2680: fidelity 42
    EXPECT_EQ(2680u, f.bitRate);
    EXPECT_EQ(5u + 20 * 42 / 100, f.fps);
    fps.brother()->setState(3000, 0);
    EXPECT_EQ(50u, fps.fidelity());

    fps.brother()->setState(4000, 0);
    f = fmt(4000, 25);
    ASSERT_EQ(0, fps.decrease(3000 * 32 / 31 + 1, f));
    EXPECT_EQ(15u, f.fps);  // fidelity 50 of 5..25

    f = fmt(5000, 25);
    // The result 1 concerns the bit rate; the frame rate state still goes from 15 back to 25.
    EXPECT_EQ(1, fps.restore(f));  // already at the top bit rate
    EXPECT_EQ(25u, fps.curRate());

    // Without a brother init fails, increase answers 2 as if at the limit, and fidelity reports
    // 100.
    CFPSAdjustAlg orphan(&options, nullptr);
    LogCapture log;
    EXPECT_FALSE(orphan.init(lo, hi));
    EXPECT_EQ(2, orphan.increase(0, f));
    EXPECT_EQ(100u, orphan.fidelity());
    EXPECT_TRUE(LogCapture::contains("m_brother != NULL field."));
}

TEST(AdjustAlgTest, FidelityEdges)
{
    // Equal minimum and maximum leave a range of 0 to divide by; the answer must be 0.
    Alg a(3000, 3000);
    EXPECT_EQ(0u, a.bps.fidelity());
    Alg b(1000, 5000);
    b.bps.setState(1000, 0);
    EXPECT_EQ(0u, b.bps.fidelity());
    b.bps.setState(5000, 0);
    EXPECT_EQ(100u, b.bps.fidelity());
    VideoFormat f = fmt(4000);
    EXPECT_EQ(0, b.bps.restore(f));
    EXPECT_EQ(5000u, f.bitRate);
    EXPECT_EQ(1, b.bps.restore(f));
}

} // namespace
