#ifndef LUMATEST_CALLBACKMEETING_H
#define LUMATEST_CALLBACKMEETING_H

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "support/CommonTestSupport.h"

// Two callbacks of different objects that meet, each inside its own call on
// a thread of its own, before acting on the other's object.
namespace LumaTest {

// Both sides inside their callbacks before either acts, so each one's
// action meets the other's running call.
class CMeeting
{
public:
    void arrive()
    {
        ++m_inside;
        m_met = LumaTest::waitUntil([this] { return m_inside.load() >= 2; }, 10000);
    }
    bool met() const { return m_met.load(); }

private:
    std::atomic<int> m_inside{0};
    std::atomic<bool> m_met{false};
};

// One side: what its callback does once both are inside.
struct Side
{
    CMeeting* meeting = nullptr;
    std::function<void()> act;
    std::atomic<int> calls{0};
    std::atomic<bool> acted{false};
    std::atomic<bool> done{false};  // the action returned

    // From inside the callback: the first call meets the other side, acts
    // and notes that the action returned.
    void actOnce()
    {
        if (acted.exchange(true))
            return;
        meeting->arrive();
        act();
        done = true;
    }
};

// A deadlock shows as a hang: end the process with the reason instead of
// leaving ctest's time-out to find it.
inline void expectBothReturn(Side& a, Side& b)
{
    if (!LumaTest::waitUntil([&] { return a.done.load() && b.done.load(); }, 20000)) {
        std::fprintf(stderr, "crosswise callbacks did not return (a %d, b %d)\n", a.done.load() ? 1 : 0,
                     b.done.load() ? 1 : 0);
        std::abort();
    }
}


} // namespace LumaTest

#endif
