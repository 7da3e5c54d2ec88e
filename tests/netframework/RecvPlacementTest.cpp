#include "netframework/RecvPlacement.h"

#include <gtest/gtest.h>

#include <vector>

using Orvane::NetFramework::CRecvPlacement;

namespace {

// The placement's clock, moved by hand.
int64_t g_now = 0;
int64_t testClock() { return g_now; }

struct HandlerState
{
    int receivers;
    int load;  // per mille, published by a finished window
    bool stuck;
};

// A placement whose handlers show the given counts, loads and stuck steps
// (a stuck handler is one the watcher saw in one step for kStuckUs).
class Placement
{
public:
    explicit Placement(const std::vector<HandlerState>& states)
        : m_p(static_cast<int>(states.size()), &testClock)
    {
        g_now = 1000000;
        for (int h = 0; h < m_p.handlers(); ++h) {
            const HandlerState& s = states[static_cast<std::size_t>(h)];
            m_p.setReceivers(h, s.receivers);
            if (s.load > 0) {
                // One window of kLoadWindowUs with the share in steps.
                int64_t busy = CRecvPlacement::kLoadWindowUs * s.load / 1000;
                m_p.addBusy(h, g_now, g_now + busy, s.receivers);
                m_p.addBusy(h, g_now + CRecvPlacement::kLoadWindowUs, g_now + CRecvPlacement::kLoadWindowUs,
                            s.receivers);
            }
            if (s.stuck)
                m_p.stepBegins(h);
        }
        m_p.watch();
        g_now += CRecvPlacement::kStuckUs;
        m_p.watch();
    }
    CRecvPlacement& operator*() { return m_p; }
    CRecvPlacement* operator->() { return &m_p; }

private:
    CRecvPlacement m_p;
};

} // namespace

TEST(RecvPlacement, PacksOntoHandlersInUseAndSkipsFullBusyAndStuckOnes)
{
    const struct
    {
        const char* name;
        std::vector<HandlerState> handlers;
        int except;
        int picked;
    } rows[] = {
        {"all idle: the first", {{0, 0, false}, {0, 0, false}, {0, 0, false}}, -1, 0},
        {"packs onto the one in use", {{0, 0, false}, {12, 100, false}, {0, 0, false}}, -1, 1},
        {"a full one sends to the first idle", {{256, 0, false}, {0, 0, false}, {0, 0, false}}, -1, 1},
        {"a busy one is passed over for the next in use", {{3, 250, false}, {0, 0, false}, {5, 0, false}}, -1, 2},
        {"a stuck one takes none", {{3, 0, true}, {0, 0, false}, {0, 0, false}}, -1, 1},
        {"the one left is never taken back", {{3, 0, false}, {0, 0, false}}, 0, 1},
        {"all full or busy: the fewest", {{256, 0, false}, {300, 0, false}, {20, 900, false}}, -1, 2},
        {"the fewest is never a stuck one", {{256, 0, false}, {1, 900, true}, {300, 0, false}}, -1, 0},
        {"every other one stuck: none", {{10, 0, false}, {4, 0, true}, {0, 0, true}}, 0, -1},
        {"every one stuck: none", {{1, 0, true}, {1, 0, true}}, -1, -1},
    };
    for (const auto& row : rows) {
        Placement p(row.handlers);
        EXPECT_EQ(p->pick(row.except), row.picked) << row.name;
    }
}

TEST(RecvPlacement, ReceiversLeavingAHandlerFillOneHandlerBeforeTheNext)
{
    Placement p({{300, 0, true}, {0, 0, false}, {250, 0, false}, {0, 0, false}});
    std::vector<int> to = p->destinations(0, 300);
    ASSERT_EQ(to.size(), 300u);
    // Handler 2 takes 6 up to its 256, then the first idle one 256, then the
    // next idle one the rest.
    std::vector<int> counts(4, 0);
    for (int h : to) {
        ASSERT_GE(h, 0);
        ++counts[static_cast<std::size_t>(h)];
    }
    EXPECT_EQ(counts, (std::vector<int>{0, 256, 6, 38}));
    EXPECT_EQ(to.front(), 2);
    EXPECT_EQ(to.back(), 3);
    // The plan changes nothing yet: the counts are the handlers' own.
    EXPECT_EQ(p->receivers(1), 0);

    Placement alone({{5, 0, true}, {2, 0, true}});
    EXPECT_EQ(alone->destinations(0, 3), (std::vector<int>{-1, -1, -1}));
}

TEST(RecvPlacement, AStepRunningPastTheBoundMarksItsHandlerStuckOnceUntilItEnds)
{
    g_now = 5000000;
    CRecvPlacement p(3, &testClock);
    for (int h = 0; h < 3; ++h)
        p.setReceivers(h, 4);
    // Handler 1 steps receivers back to back: every round sees another step.
    // Handler 2 enters one step and stays there.
    p.stepBegins(2);
    std::vector<int> seen;
    int64_t begun = g_now;
    for (int round = 0; round < 20; ++round) {
        p.stepBegins(1);
        p.stepEnds(1);
        p.stepBegins(1);
        for (int h : p.watch())
            seen.push_back(h);
        if (!seen.empty() && g_now - begun < CRecvPlacement::kStuckUs)
            ADD_FAILURE() << "stuck after " << g_now - begun << " us";
        g_now += CRecvPlacement::kWatchUs;
        p.stepEnds(1);
    }
    EXPECT_EQ(seen, std::vector<int>{2});
    EXPECT_TRUE(p.stuck(2));
    EXPECT_FALSE(p.stuck(1));
    EXPECT_EQ(p.pick(-1), 0);
    EXPECT_EQ(p.pick(0), 1);
    // Its step returns: the next round frees it, and a later long step is
    // counted from when the watcher first sees it.
    p.stepEnds(2);
    EXPECT_TRUE(p.watch().empty());
    EXPECT_FALSE(p.stuck(2));
    g_now += CRecvPlacement::kStuckUs * 3;
    p.stepBegins(2);
    EXPECT_TRUE(p.watch().empty());
    g_now += CRecvPlacement::kStuckUs - 1;
    EXPECT_TRUE(p.watch().empty());
    g_now += 1;
    EXPECT_EQ(p.watch(), std::vector<int>{2});
}

TEST(RecvPlacement, ALoadWindowPublishesItsShareAndAsksToShedAboveHalf)
{
    g_now = 0;
    CRecvPlacement p(2, &testClock);
    const int64_t w = CRecvPlacement::kLoadWindowUs;
    const struct
    {
        int64_t busyUs;  // spent in steps over one window, in 10 passes
        int listed;
        int load;
        bool shed;
    } rows[] = {
        {w / 10, 4, 100, false},
        {w * 6 / 10, 4, 600, true},
        {w * 6 / 10, 1, 600, false},  // one receiver: nothing to move
        {w / 2, 4, 500, false},
    };
    int64_t t = 1000000;
    for (const auto& row : rows) {
        p.resetLoad(0);
        bool shed = false;
        for (int pass = 0; pass < 10; ++pass) {
            int64_t start = t + pass * w / 10;
            shed = p.addBusy(0, start, start + row.busyUs / 10, row.listed) || shed;
        }
        // The window ends at the next pass.
        shed = p.addBusy(0, t + w, t + w, row.listed) || shed;
        EXPECT_EQ(p.load(0), row.load) << row.busyUs;
        EXPECT_EQ(shed, row.shed) << row.busyUs << " " << row.listed;
        t += 2 * w;
    }
    // A handler in use with a low share takes more; at a quarter it does not.
    p.setReceivers(0, 3);
    p.resetLoad(0);
    p.addBusy(0, t, t + w / 4, 3);
    p.addBusy(0, t + w, t + w, 3);
    EXPECT_EQ(p.load(0), 250);
    EXPECT_EQ(p.pick(-1), 1);
}
