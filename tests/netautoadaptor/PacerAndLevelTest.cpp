/*
 * Checks the arithmetic behind paced sending: mapping a media header to a frame level, granting
 * bytes per time window and splitting a frame into slices per tick, plus the registry that creates
 * objects by class name. Both pacers follow one cycle: the caller obtains a budget, sends, and
 * hands back what went unsent, so the calls inside a test build on each other. The tick interval
 * is held by the CAssistanceImp singleton, so tests that depend on it set it first, and the one
 * that forces 50 puts 10 back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "netautoadaptor/Constrain.h"
#include "netautoadaptor/FrameLevel.h"
#include "netautoadaptor/SimpleFactory.h"
#include "netautoadaptor/Uniform.h"
#include "netautoadaptor/streamchannel/Assistance.h"
#include "support/NaaTestSupport.h"

using namespace Orvane::NetAutoAdaptor;
using NaaTest::LogCapture;

namespace {

TEST(MediaInfoToLevelTest, Table)
{
    // A video P frame gets 3 plus its layer, so layer 7 gives 10; layers 8 and 200 stay at 10 and
    // log the overflow. Audio gives -11 whatever the type and layer bytes hold, and unknown kinds
    // or types fall to 7.
    struct Case
    {
        std::uint8_t kind;
        std::uint8_t vtype;
        std::uint8_t layer;
        int level;
        bool warns;
    } cases[] = {
        {'V', 'I', 0, 1, false}, {'V', 'J', 0, 1, false}, {'V', 1, 0, 1, false},   {'V', 2, 0, 2, false},
        {'V', 'P', 0, 3, false}, {'V', 'P', 7, 10, false}, {'V', 'P', 8, 10, true}, {'V', 'P', 200, 10, true},
        {'V', 'B', 0, 7, false}, {'V', 0, 0, 7, false},   {'V', 81, 0, 7, false},  {'A', 'P', 9, -11, false},
        {'X', 'I', 0, 7, false}, {0, 'I', 0, 7, false},
    };
    for (const Case& c : cases) {
        std::uint8_t header[128];
        std::memset(header, 0, sizeof header);
        header[0] = c.kind;
        header[18] = c.vtype;
        header[22] = c.layer;
        LogCapture log;
        EXPECT_EQ(c.level, mediaInfoToLevel(header)) << int(c.kind) << "/" << int(c.vtype) << "/" << int(c.layer);
        EXPECT_EQ(c.warns, LogCapture::contains("Over-flowing level, type:V, vtype:P, svc:" + std::to_string(c.layer)));
    }
}

TEST(ConstrainTest, WindowBudgets)
{
    CConstrain c;
    EXPECT_EQ(-1, c.windowBudget());
    int budget = 123456;
    c.take(budget, 10);
    EXPECT_EQ(123456, budget);  // no limit before setup

    // A kbit counts as 1024 bits here: 1000 * 1024 / 8 is 128000 bytes per second, so 64000 per
    // 500 ms window.
    c.setup(1000, 500);
    EXPECT_EQ(64000, c.windowBudget());
    budget = 50000;
    EXPECT_FALSE(c.take(budget, 1000));
    EXPECT_EQ(50000, budget);
    // The budget goes in as the request and comes out as what the window still allows. 50000 of
    // the 64000 are already used, so 14000 remain.
    budget = 50000;
    c.take(budget, 1100);
    EXPECT_EQ(14000, budget);
    budget = 50000;
    c.take(budget, 1200);
    EXPECT_EQ(0, budget);
    budget = 50000;
    c.take(budget, 1500);  // exactly 500 ms: same window
    EXPECT_EQ(0, budget);
    budget = 50000;
    c.take(budget, 1501);
    EXPECT_EQ(50000, budget);

    // The second argument selects the direction: 1 takes bytes off the used count (50000 - 20000),
    // 0 adds to it, and 7 changes nothing.
    c.giveBack(20000, 1);
    EXPECT_EQ(30000, c.used());
    c.giveBack(5000, 0);
    EXPECT_EQ(35000, c.used());
    c.giveBack(5000, 7);
    EXPECT_EQ(35000, c.used());

    c.setup(8000, 500);
    EXPECT_EQ(512000, c.windowBudget());
    c.setup(0xFFFFFFFFu, 500);  // no overflow: clamped to the largest budget
    EXPECT_EQ(0x7FFFFFFF, c.windowBudget());
}

TEST(UniformTest, SliceCounts)
{
    CAssistanceImp::instance()->setInterval(10, false);
    CUniform u;
    EXPECT_EQ(12, u.sliceCount(1));
    EXPECT_EQ(3, u.sliceCount(5));

    u.setup(25, 1);  // group length 1
    // One frame at 25 fps lasts 40 ms, which is 4 ticks of 10 ms for the key; other levels still
    // get at least one slice.
    EXPECT_EQ(4, u.sliceCount(1));
    EXPECT_EQ(1, u.sliceCount(2));

    // A group of 50 frames: key 185 ms limited to 160, others 37 ms.
    for (int i = 0; i < 50; ++i)
        u.plan(i == 0 ? 1 : 3, 100);
    // The next key closes the group, and only then is its length of 50 reported. The following
    // setup derives the new counts: 160 / 10 = 16 and 37 / 10 = 3.
    u.plan(1, 100);
    EXPECT_EQ(50, u.groupLength());
    u.setup(25, 1);
    EXPECT_EQ(16, u.sliceCount(1));
    EXPECT_EQ(3, u.sliceCount(2));

    u.setup(0, 0);  // fps 0 -> 25, key level out of range -> 1
    EXPECT_EQ(25, u.fps());
    EXPECT_EQ(1, u.keyLevel());

    // A very long group must not overflow the 32-bit product.
    CUniform v;
    for (int i = 0; i < 1000000; ++i)
        v.plan(3, 10);
    v.plan(1, 10);
    EXPECT_EQ(1000001, v.groupLength());
    v.setup(1, 1);
    EXPECT_EQ(16, v.sliceCount(1));
    EXPECT_EQ(16, v.sliceCount(3));
}

TEST(UniformTest, PlanAndSlices)
{
    CAssistanceImp::instance()->setInterval(10, false);
    CUniform u;  // levels 2..10 have 3 slices with a 10 ms tick
    int budget = 0;
    u.plan(2, 3000);  // 1000 < 1400: two slices of 1400 and the rest
    EXPECT_EQ(2, u.slicesLeft());
    EXPECT_FALSE(u.nextSlice(budget));
    EXPECT_EQ(1400, budget);
    EXPECT_TRUE(u.nextSlice(budget));
    EXPECT_EQ(1600, budget);
    EXPECT_TRUE(u.nextSlice(budget));
    EXPECT_EQ(0, budget);

    u.plan(2, 1400);
    EXPECT_EQ(1, u.slicesLeft());
    EXPECT_TRUE(u.nextSlice(budget));
    EXPECT_EQ(1400, budget);

    u.plan(2, 9000);  // 3 slices of 3000
    EXPECT_FALSE(u.nextSlice(budget));
    EXPECT_EQ(3000, budget);
    // Returned bytes rejoin the frame's remainder, and the last slice takes all that remains: 9000
    // - 3000 + 1000 - 3000 = 4000.
    u.giveBack(1000, 0);  // 1000 of it unsent
    EXPECT_FALSE(u.nextSlice(budget));
    EXPECT_TRUE(u.nextSlice(budget));
    EXPECT_EQ(4000, budget);
    u.giveBack(4000, 0);  // the last slice went unsent: a slice is added back
    EXPECT_EQ(1, u.slicesLeft());
    EXPECT_TRUE(u.nextSlice(budget));
    EXPECT_EQ(4000, budget);
}

TEST(UniformTest, TickFollowsForcedInterval)
{
    // Unforced intervals stop at 40, so 50 needs the force flag.
    CAssistanceImp::instance()->setInterval(50, true);
    CUniform u;
    EXPECT_EQ(2, u.sliceCount(1));  // 120 / 50
    EXPECT_EQ(1, u.sliceCount(2));
    CAssistanceImp::instance()->setInterval(10, false);
}

class OtherFactory : public ISimpleFactory
{
};

TEST(FactoryRegistryTest, RegisterOnceAndCheckedLookup)
{
    NAAFactoryRegistry* registry = NAAFactoryRegistry::instance();
    CUniform::CFactory::ensureRegistered();
    ISimpleFactory* first = registry->getFactory("CUniform");
    ASSERT_NE(nullptr, first);
    CUniform::CFactory second;
    EXPECT_FALSE(registry->registerFactory("CUniform", &second));
    EXPECT_EQ(first, registry->getFactory("CUniform"));
    CUniform* u = createObject<CUniform>();
    ASSERT_NE(nullptr, u);
    delete u;

    // A factory of another class under the name gives nothing.
    OtherFactory other;
    // CConstrain may already have a factory from an earlier test; then the mismatch checks below
    // are skipped.
    ASSERT_TRUE(registry->registerFactory("CConstrain", &other) || registry->getFactory("CConstrain") != nullptr);
    if (registry->getFactory("CConstrain") == &other) {
        EXPECT_EQ(nullptr, createObject<CConstrain>());
        // The registry holds the address of a local object, so it must be removed before this
        // scope ends.
        EXPECT_TRUE(registry->unregisterFactory("CConstrain"));
        EXPECT_FALSE(registry->unregisterFactory("CConstrain"));
    }
    EXPECT_EQ(nullptr, registry->getFactory("NoSuch"));
}

} // namespace
