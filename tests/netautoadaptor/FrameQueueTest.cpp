/*
 * Tests the frame queue's order, its accounting and its ways of making room. Frames carry a level:
 * 1 is a key frame, higher numbers are dropped sooner, and -11 is audio, which is popped ahead of
 * video. Room is made by clearing levels or whole groups, and when that takes the newest frame or
 * a reservation fails, the queue enters tail drop and refuses later video until a suitable frame
 * ends it. Table cases use a fresh queue each, so no tail drop carries over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "netautoadaptor/FrameQueue.h"
#include "netautoadaptor/SharedOptions.h"
#include "support/NaaTestSupport.h"

using namespace Orvane::NetAutoAdaptor;
using NaaTest::frame;
using NaaTest::LogCapture;

namespace {

class FrameQueueTest : public ::testing::Test
{
protected:
    FrameQueueTest() : options(UserInfo()), queue(&options) {}

    void pushLevels(const std::vector<int>& levels, int size = 1000)
    {
        for (int level : levels) {
            MediaFramePtr f = frame(level, size);
            ASSERT_EQ(0, queue.pushFrame(f)) << level;
        }
    }

    // Levels left, oldest first, popping everything.
    std::vector<int> drain()
    {
        std::vector<int> out;
        MediaFramePtr f;
        while (queue.popFrame(f) == 0)
            out.push_back(f->getLevel());
        return out;
    }

    // Has to be declared before queue, whose constructor is given its address.
    CSharedOptions options;
    CFrameQueue queue;
};

TEST_F(FrameQueueTest, UnknownLevelsAreRefused)
{
    LogCapture log;
    // Values just outside the video levels 1 to 10, and negative ones other than audio's -11.
    for (int level : {0, 11, -1, -10}) {
        MediaFramePtr f = frame(level);
        EXPECT_EQ(-1, queue.pushFrame(f));
        EXPECT_TRUE(LogCapture::contains("Unknown frame level:" + std::to_string(level))) << level;
    }
    EXPECT_EQ(0u, queue.frameCount(0));
}

TEST_F(FrameQueueTest, CountsPerLevelAndAudioFirst)
{
    pushLevels({1, 3, -11, 3});
    EXPECT_EQ(4u, queue.frameCount(0));
    EXPECT_EQ(2u, queue.frameCount(3));
    EXPECT_EQ(1u, queue.frameCount(-11));
    EXPECT_EQ(4000u, queue.usedBytes());
    EXPECT_EQ(2000u, queue.byteCount(3));
    MediaFramePtr f;
    ASSERT_EQ(0, queue.front(f));
    EXPECT_EQ(-11, f->getLevel());
    EXPECT_EQ((std::vector<int>{-11, 1, 3, 3}), drain());
    EXPECT_EQ(0u, queue.usedBytes());
    MediaFramePtr kept = frame(2);
    MediaFramePtr out = kept;
    EXPECT_EQ(-1, queue.popFrame(out));
    EXPECT_EQ(kept.get(), out.get());  // left as it was
}

TEST_F(FrameQueueTest, HeadDelayUsesOldestVideoOnly)
{
    MediaFramePtr a = frame(-11, 100, 500);
    queue.pushFrame(a);
    EXPECT_EQ(0u, queue.headDelay(2000));
    MediaFramePtr v = frame(1, 100, 700);
    queue.pushFrame(v);
    // The audio frame is older, but only the video stamp counts: 2000 - 700 = 1300.
    EXPECT_EQ(1300u, queue.headDelay(2000));
    EXPECT_EQ(0u, queue.headDelay(600));  // stamped before the head: no delay
}

TEST_F(FrameQueueTest, ClearGTLevelTable)
{
    // In the first case, clearing above 2 takes 3, 3 and 4. The newest frame was among them, so
    // tail drop starts at the lowest level removed, 3. In the second case the newest frame, a 2,
    // stays and tail drop remains off. Clear level -11 removes audio alone, and 0 removes all
    // video.
    struct Case
    {
        std::vector<int> levels;
        int tailBefore;  // level 3 reservation failure enters tail drop at 3
        int clearLevel;
        unsigned removed;
        std::vector<int> left;
        int tailAfter;
    } cases[] = {
        {{3, 1, 3, 2, 4}, 0, 2, 3, {1, 2}, 3},
        {{3, 1, 2}, 0, 2, 1, {1, 2}, 0},
        {{1, 2, 2}, 0, 2, 0, {1, 2, 2}, 0},
        {{1, 5, 2, 5}, 0, 1, 3, {1}, 2},
        {{1, 2, 3, -11}, 0, 0, 3, {-11}, 0},
        {{1, -11, -11, 2}, 0, -11, 2, {1, 2}, 0},
        {{1, 2}, 0, 7, 0, {1, 2}, 0},
    };
    for (const Case& c : cases) {
        CFrameQueue q(&options);
        for (int level : c.levels) {
            MediaFramePtr f = frame(level);
            ASSERT_EQ(0, q.pushFrame(f));
        }
        EXPECT_EQ(c.removed, q.clearGTLevel(c.clearLevel)) << c.clearLevel;
        EXPECT_EQ(c.tailAfter, q.tailDropLevel()) << c.clearLevel;
        std::vector<int> left;
        MediaFramePtr f;
        EXPECT_EQ(c.left.size(), q.frameCount(0));
        while (q.popFrame(f) == 0)
            left.push_back(f->getLevel());
        // Audio pops first; compare as multisets of order within kind.
        std::vector<int> expect = c.left;
        std::stable_partition(expect.begin(), expect.end(), [](int l) { return l == -11; });
        EXPECT_EQ(expect, left) << c.clearLevel;
    }
}

TEST_F(FrameQueueTest, ClearGTLevelKeptNewestOnlyLowersTailDrop)
{
    pushLevels({1, 4, 2});
    // Enter tail drop at level 5 through a failed reservation.
    queue.adjustBufferSize(3000);
    EXPECT_EQ(-1, queue.reserveBufferSize(500, 5));
    EXPECT_EQ(5, queue.tailDropLevel());
    // The three frames fill the 3000 bytes, so the reservation started tail drop at 5. Clearing
    // moves it down to 4, the level removed, even though the newest frame stays.
    EXPECT_EQ(1u, queue.clearGTLevel(2));  // drops the 4, newest (2) kept
    EXPECT_EQ(4, queue.tailDropLevel());
}

TEST_F(FrameQueueTest, ClearGOPTable)
{
    // The oldest group runs up to the next frame of the given level: in {1, 3, 2, 1, 3} the first
    // three go. Without such a next frame everything goes, and tail drop starts at the lowest
    // level removed, which is 4 for {4, 5}. Level 0 clears nothing.
    struct Case
    {
        std::vector<int> levels;
        int level;
        unsigned removed;
        std::vector<int> left;
        int tail;
    } cases[] = {
        {{1, 3, 2, 1, 3}, 1, 3, {1, 3}, 0},
        {{1, 3}, 1, 2, {}, 1},
        {{1, 4, 3}, 1, 3, {}, 1},
        {{2, 4, 3, 2}, 2, 3, {2}, 0},
        {{4, 5}, 2, 2, {}, 4},
        {{}, 1, 0, {}, 0},
        {{1, 2}, 0, 0, {1, 2}, 0},
    };
    for (const Case& c : cases) {
        CFrameQueue q(&options);
        for (int level : c.levels) {
            MediaFramePtr f = frame(level);
            ASSERT_EQ(0, q.pushFrame(f));
        }
        EXPECT_EQ(c.removed, q.clearGOP(c.level));
        EXPECT_EQ(c.tail, q.tailDropLevel());
        std::vector<int> left;
        MediaFramePtr f;
        while (q.popFrame(f) == 0)
            left.push_back(f->getLevel());
        EXPECT_EQ(c.left, left);
    }
}

TEST_F(FrameQueueTest, TailDropAfterFailedReservation)
{
    pushLevels({1, 2});
    queue.adjustBufferSize(2500);
    LogCapture log(0x4);
    // 2000 bytes in use plus 1000 exceed 2500. Tail drop then refuses even a 10-byte frame of
    // level 2, which would fit.
    EXPECT_EQ(-1, queue.reserveBufferSize(1000, 3));
    EXPECT_TRUE(LogCapture::contains("Reserve failed.size:1000 ,level:3, used:1 KB, cap:2 KB"));
    EXPECT_EQ(3, queue.tailDropLevel());

    MediaFramePtr two = frame(2, 10);
    EXPECT_EQ(-1, queue.pushFrame(two));
    EXPECT_TRUE(LogCapture::contains("TailDrop:3, level:2, length:10"));
    MediaFramePtr audio = frame(-11, 10);
    EXPECT_EQ(0, queue.pushFrame(audio));  // audio never refused by it

    std::uint32_t on = 0;
    ASSERT_TRUE(options.setAlgorithm(8, 1, &on, 0));
    // The same frame was refused a moment ago; with algorithm 8 on, a level below 3 is let in, and
    // that also ends tail drop.
    EXPECT_EQ(0, queue.pushFrame(two));  // below the tail-drop level with algorithm 8
    EXPECT_EQ(0, queue.tailDropLevel());
}

TEST_F(FrameQueueTest, KeyFrameEndsTailDropAndLgopLevelPasses)
{
    pushLevels({1, 2});
    queue.adjustBufferSize(2000);
    EXPECT_EQ(-1, queue.reserveBufferSize(1000, 4));
    MediaFramePtr three = frame(3, 10);
    EXPECT_EQ(-1, queue.pushFrame(three));
    std::uint32_t lgop = 3;
    ASSERT_TRUE(options.setAlgorithm(32, 1, &lgop, 4));
    // Level 3 is under the tail-drop level 4 and was still refused, so it is the option that lets
    // it in. The buffer is full at 2000 already: pushFrame() doesn't check capacity, which is left
    // to reserveBufferSize().
    EXPECT_EQ(0, queue.pushFrame(three));  // the long-GOP reference level passes
    EXPECT_EQ(0, queue.tailDropLevel());

    EXPECT_EQ(-1, queue.reserveBufferSize(5000, 6));
    MediaFramePtr key = frame(1, 10);
    EXPECT_EQ(0, queue.pushFrame(key));
    EXPECT_EQ(0, queue.tailDropLevel());
}

TEST_F(FrameQueueTest, ReserveTable)
{
    // Key frame: clears above level 1 and reports what it removed.
    pushLevels({1, 3, 3, 2});
    queue.adjustBufferSize(4500);
    EXPECT_EQ(0, queue.reserveBufferSize(500, 2));
    // The 500 above fitted exactly, 4000 + 500 = 4500, and a reservation isn't added to the bytes
    // in use. Now 4000 + 1000 is too much, so the two 3s and the 2 go.
    EXPECT_EQ(3, queue.reserveBufferSize(1000, 1));
    EXPECT_EQ(1000u, queue.usedBytes());
    EXPECT_EQ(2, queue.tailDropLevel());  // the newest frame went: lowest level dropped
    MediaFramePtr key = frame(1, 1000);
    ASSERT_EQ(0, queue.pushFrame(key));
    EXPECT_EQ(0, queue.tailDropLevel());
    // Still does not fit: -1; a key frame starts no tail drop of its own.
    EXPECT_EQ(-1, queue.reserveBufferSize(4000, 1));
    EXPECT_EQ(0, queue.tailDropLevel());
    // Audio: -1 without tail drop.
    EXPECT_EQ(-1, queue.reserveBufferSize(4000, -11));
    EXPECT_EQ(0, queue.tailDropLevel());
    // A size near 4 GB must not wrap into "fits".
    EXPECT_EQ(-1, queue.reserveBufferSize(0xFFFFFF00u, 5));
    // In 32 bits, 0xFFFFFF00 plus the 2000 in use would wrap to 1744, well under the capacity of
    // 4500.
    EXPECT_EQ(5, queue.tailDropLevel());
}

TEST_F(FrameQueueTest, ShrinkingDropsOldestGroupsFirst)
{
    pushLevels({1, 3, 2, 1, 3, 1, 2}, 1000);
    // Whole groups go until the rest fits: without 1, 3, 2 there are still 4000 bytes, without the
    // following 1, 3 there are 2000.
    EXPECT_EQ(3500u, queue.adjustBufferSize(3500));
    EXPECT_EQ((std::vector<int>{1, 2}), drain());

    CFrameQueue q(&options);
    for (int level : {-11, -11}) {
        MediaFramePtr f = frame(level, 1000);
        q.pushFrame(f);
    }
    LogCapture log;
    EXPECT_EQ(1000u, q.adjustBufferSize(1000));  // audio cleared, capacity set
    EXPECT_EQ(0u, q.usedBytes());

    CFrameQueue big(&options);
    MediaFramePtr f = frame(1, 3000);
    big.pushFrame(f);
    MediaFramePtr g = frame(1, 3000);
    big.pushFrame(g);
    EXPECT_EQ(100u, big.adjustBufferSize(100));  // nothing left to drop
    EXPECT_EQ(100u, big.capacity());
}

TEST_F(FrameQueueTest, ClearAndDump)
{
    pushLevels({1, 3, 3, -11});
    queue.addShieldLevel(3);
    queue.addShieldLevel(0);
    queue.addShieldLevel(11);
    LogCapture log;
    queue.dump();
    // Digits count from 0 at the left, so level 3 sets the fourth; 0 and 11 are outside the
    // shieldable levels and leave no mark. 4000 bytes show as 3 KB, rounded down.
    EXPECT_TRUE(LogCapture::contains("ShieldSet:00010000000, Size:3 KB, Count:4, Buffer Queue Details:"))
        << LogCapture::text();
    EXPECT_TRUE(LogCapture::contains("Level:3, Size:2000, Count:2"));
    EXPECT_TRUE(LogCapture::contains("Level:-11, Size:1000, Count:1"));
    EXPECT_FALSE(LogCapture::contains("Level:1,"));
    queue.clear();
    EXPECT_EQ(0u, queue.frameCount(0));
    // Nothing here called adjustBufferSize(), so this is the capacity a queue starts with.
    EXPECT_EQ(8u * 1024 * 1024, queue.capacity());
}

} // namespace
