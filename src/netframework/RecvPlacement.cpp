/*
 * Chooses handlers for receivers from the counts, loads and stuck marks kept in one slot per
 * handler. Each loop brackets its steps with stepBegins and stepEnds and reports their time to
 * addBusy, which publishes the load, while watch reads the step counters from outside and sets the
 * marks. pick and destinations share pickFrom, so a single placement and a planned batch obey the
 * same rule.
 */
#include "netframework/RecvPlacement.h"

namespace Orvane {
namespace NetFramework {

namespace {

// The packing rule over given counts (the slots' own, or a plan's).
template <class Count, class Load, class Stuck>
int pickFrom(int handlers, int except, Count count, Load load, Stuck stuck)
{
    // One pass returns the first handler in use with room, else falls back on what it noted. With
    // counts 0, 256 and 10 and low loads, handler 0 is noted as idle, 1 is full and 2 is returned.
    int idle = -1;
    int fewest = -1;
    for (int h = 0; h < handlers; ++h) {
        if (h == except || stuck(h))
            continue;
        int n = count(h);
        if (n == 0) {
            if (idle < 0)
                idle = h;
        } else if (n < CRecvPlacement::kPackCount && load(h) < CRecvPlacement::kPackLoad) {
            return h;
        }
        if (fewest < 0 || n < count(fewest))
            fewest = h;
    }
    return idle >= 0 ? idle : fewest;
}

} // namespace

CRecvPlacement::CRecvPlacement(int handlers, Clock clock) : m_clock(clock)
{
    for (int i = 0; i < handlers; ++i)
        m_slots.emplace_back(new Slot);
}

int CRecvPlacement::pick(int except) const
{
    return pickFrom(
        handlers(), except, [this](int h) { return receivers(h); }, [this](int h) { return load(h); },
        [this](int h) { return stuck(h); });
}

std::vector<int> CRecvPlacement::destinations(int from, int count)
{
    // The plan works on a copy, so the slots keep their counts. With low loads, 300 receivers
    // leaving handler 0 for idle handlers 1 and 2 put 256 on 1 and 44 on 2.
    std::vector<int> counts;
    for (int h = 0; h < handlers(); ++h)
        counts.push_back(receivers(h));
    std::vector<int> to;
    for (int i = 0; i < count; ++i) {
        int h = pickFrom(
            handlers(), from, [&counts](int k) { return counts[static_cast<std::size_t>(k)]; },
            [this](int k) { return load(k); }, [this](int k) { return stuck(k); });
        if (h >= 0)
            ++counts[static_cast<std::size_t>(h)];
        to.push_back(h);
    }
    return to;
}

void CRecvPlacement::setReceivers(int handler, int count)
{
    m_slots[static_cast<std::size_t>(handler)]->receivers.store(count, std::memory_order_relaxed);
}

int CRecvPlacement::receivers(int handler) const
{
    return m_slots[static_cast<std::size_t>(handler)]->receivers.load(std::memory_order_relaxed);
}

void CRecvPlacement::addReceivers(int handler, int delta)
{
    m_slots[static_cast<std::size_t>(handler)]->receivers.fetch_add(delta, std::memory_order_relaxed);
}

void CRecvPlacement::stepBegins(int handler)
{
    // Only the handler's loop writes its counter.
    std::atomic<uint64_t>& steps = m_slots[static_cast<std::size_t>(handler)]->steps;
    steps.store(steps.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Must pair with stepBegins: an unmatched call flips the parity, and watch would take an idle
// handler for one in a step.
void CRecvPlacement::stepEnds(int handler)
{
    std::atomic<uint64_t>& steps = m_slots[static_cast<std::size_t>(handler)]->steps;
    steps.store(steps.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

bool CRecvPlacement::addBusy(int handler, int64_t start, int64_t end, int listed)
{
    Slot& s = *m_slots[static_cast<std::size_t>(handler)];
    s.busy += end - start;
    // 0 means no window is open, and an end before its start means the clock went back; both
    // restart it with this step alone.
    if (s.windowStart == 0 || end < s.windowStart) {
        s.windowStart = start;
        s.busy = end - start;
    }
    if (end - s.windowStart < kLoadWindowUs)
        return false;
    // Divides by the real window length, which exceeds kLoadWindowUs when steps are rare. 300000
    // us busy in 500000 gives 600, above kShedLoad, but a lone receiver is not shed.
    int share = static_cast<int>(s.busy * 1000 / (end - s.windowStart));
    s.load.store(share, std::memory_order_relaxed);
    s.windowStart = end;
    s.busy = 0;
    return share > kShedLoad && listed > 1;
}

void CRecvPlacement::resetLoad(int handler)
{
    // windowStart and busy are plain fields that addBusy writes too, so the two must not run at
    // once for one handler.
    Slot& s = *m_slots[static_cast<std::size_t>(handler)];
    s.windowStart = 0;
    s.busy = 0;
    s.load.store(0, std::memory_order_relaxed);
}

int CRecvPlacement::load(int handler) const
{
    return m_slots[static_cast<std::size_t>(handler)]->load.load(std::memory_order_relaxed);
}

std::vector<int> CRecvPlacement::watch()
{
    std::vector<int> found;
    int64_t t = now();
    for (int h = 0; h < handlers(); ++h) {
        Slot& s = *m_slots[static_cast<std::size_t>(h)];
        uint64_t steps = s.steps.load(std::memory_order_relaxed);
        if ((steps & 1) == 0 || steps != s.seenStep) {
            // No step, or another one than last time: it starts counting now.
            s.seenStep = steps;
            s.seenAt = t;
            if (s.stuck.load(std::memory_order_relaxed))
                s.stuck.store(false, std::memory_order_relaxed);
            continue;
        }
        // Time counts from the first sight of a step, not its start: seen at 9 ms, it is marked by
        // a round at 49 ms. The mark then keeps later rounds from reporting it again.
        if (!s.stuck.load(std::memory_order_relaxed) && t - s.seenAt >= kStuckUs) {
            s.stuck.store(true, std::memory_order_relaxed);
            found.push_back(h);
        }
    }
    return found;
}

bool CRecvPlacement::stuck(int handler) const
{
    return m_slots[static_cast<std::size_t>(handler)]->stuck.load(std::memory_order_relaxed);
}

} // namespace NetFramework
} // namespace Orvane
