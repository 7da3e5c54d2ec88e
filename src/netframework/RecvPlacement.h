// Placement policy of receive pool A, apart from the loops that run the
// receivers: which handler takes a new or a moved receiver (packing), when a
// handler's load sheds half its receivers, and when a handler is stuck in
// one step (an application callback that blocks), so that the others move
// off it. It keeps one record per handler, which the loops update with
// plain atomic stores; time comes from the clock it is given, so tests
// drive it without threads or sleeps.
#ifndef ORVANE_NETFRAMEWORK_RECVPLACEMENT_H
#define ORVANE_NETFRAMEWORK_RECVPLACEMENT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Orvane {
namespace NetFramework {

class CRecvPlacement
{
public:
    typedef int64_t (*Clock)();  // microseconds, monotonic

    // A handler in use takes more while it holds fewer than kPackCount and
    // its steps took less than kPackLoad of its time (per mille) in its last
    // load window; one whose steps took more than kShedLoad sheds its later
    // half. One thread woken for many sessions costs a fraction of many
    // threads woken for one each.
    static constexpr int kPackCount = 256;
    static constexpr int kPackLoad = 250;
    static constexpr int kShedLoad = 500;
    static constexpr int64_t kLoadWindowUs = 500000;
    // A step running this long holds its handler: the other receivers move
    // (checked every kWatchUs by the pool's watcher).
    static constexpr int64_t kStuckUs = 40000;
    static constexpr int64_t kWatchUs = 10000;

    CRecvPlacement(int handlers, Clock clock);

    int64_t now() const { return m_clock(); }
    int handlers() const { return static_cast<int>(m_slots.size()); }

    // The handler for a receiver (-1: none takes it): the first in use that
    // is not `except`, not stuck, holds fewer than kPackCount and had a low
    // load, else the first idle one, else the one not stuck with the fewest
    // receivers. `except` is never taken while another handler is there;
    // with every other one stuck -1.
    int pick(int except) const;
    // Destinations of `count` receivers leaving `from`, counting each one
    // placed (a handler fills up to kPackCount, then the next is taken); -1
    // for one that finds no handler.
    std::vector<int> destinations(int from, int count);

    // Receivers listed on a handler (kept by its owner under its list lock).
    void setReceivers(int handler, int count);
    int receivers(int handler) const;
    void addReceivers(int handler, int delta);

    // The loop of `handler` enters and leaves one step: two plain stores of
    // its own counter, odd while a step runs.
    void stepBegins(int handler);
    void stepEnds(int handler);

    // Load windows: a loop adds the time of its steps; at the end of a
    // window (kLoadWindowUs) the share is published and the answer says
    // whether the handler should shed its later half.
    bool addBusy(int handler, int64_t start, int64_t end, int listed);
    void resetLoad(int handler);
    int load(int handler) const;

    // The watcher's round: every handler whose running step was seen for
    // kStuckUs or longer, marked stuck (each returned once per step); a
    // handler whose step ended is no longer stuck.
    std::vector<int> watch();
    bool stuck(int handler) const;

private:
    struct Slot
    {
        std::atomic<int> receivers{0};
        std::atomic<int> load{0};
        std::atomic<uint64_t> steps{0};  // odd while a step runs
        std::atomic<bool> stuck{false};
        // The loop thread's window.
        int64_t windowStart = 0;
        int64_t busy = 0;
        // The watcher's view: the running step it saw first, and when.
        uint64_t seenStep = 0;
        int64_t seenAt = 0;
    };

    Clock m_clock;
    std::vector<std::unique_ptr<Slot>> m_slots;
};

} // namespace NetFramework
} // namespace Orvane

#endif
