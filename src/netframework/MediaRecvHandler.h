// Receive handlers: each runs its list of media stream receivers on one
// thread pinned to one processor. Pool A handlers keep an epoll set of their
// receivers' sockets: a receiver is stepped when its socket becomes
// readable, and every receiver not stepped during a period is stepped at the
// period's tick (drift-free), so the period is the longest wait unless
// every receiver is armed: then the wait runs to the tick that steps the
// armed ones, and an eventfd cuts it back to the next tick for a removal
// or an unarmed receiver. Pool B polls every period. Where pool A places
// and moves receivers is CRecvPlacement's: a watcher thread moves the other
// receivers off a handler stuck in one step.
#ifndef ORVANE_NETFRAMEWORK_MEDIARECVHANDLER_H
#define ORVANE_NETFRAMEWORK_MEDIARECVHANDLER_H

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "infra/Mutex.h"
#include "netframework/NetHandler.h"

struct epoll_event;

namespace Orvane {
namespace NetFramework {

class CMediaStreamReceiver;
class CRecvPlacement;

class CMediaRecvHandler : public CNetHandler
{
public:
    // Pool kinds: A polls modes 0 and 1 every 20 ms, B mode 2 every 40 ms.
    enum { POOL_A = 0, POOL_B = 2 };

    // Builds both pools with `handlers` handlers each (done by the network
    // thread pool); a second call while they stand does nothing.
    static void CreatePools(int handlers);
    // Ends every paced loop and closes every handler; waits (bounded) until
    // the reactor has deleted them. Called before the network threads stop.
    static void ClosePools();
    // Receivers listed per handler of a pool (empty without pools).
    static std::vector<int> ReceiverCounts(int kind);

    // Adds a receiver to a handler of its pool and starts that handler's
    // loop when it was idle. Pool A: the first handler in use that takes
    // more (fewer than 256 receivers, under a quarter of its time in steps),
    // else the first idle one; otherwise, and in pool B, the one with the
    // fewest receivers. -1 without pools.
    static int Assign(CMediaStreamReceiver* receiver, int mode);

    // A listed receiver was marked for removal (its Close): the handlers
    // look for it at their next pass, not at every pass.
    static void NoteRemoval();

    // One round of pool A's watcher (the pools' watcher thread): the
    // receivers of every handler stuck in one step move to handlers that
    // run.
    static void Watch();

    int handle_message(long from, int type, long attach) override;
    int handle_close(CNetHandler* handler) override;

private:
    CMediaRecvHandler(int kind, int index, int poolSize);
    ~CMediaRecvHandler() override;

    void Append(CMediaStreamReceiver* receiver, int mode, bool& started, bool moved);
    // Posts the loop's start when Append started the handler.
    void Start(bool started);
    // Moves the receivers from the list's `first` one on (0: all), except
    // the one in its step, to handlers the placement picks (back here when
    // none takes them). Under the pool mutex; from any thread.
    void MoveOut(int first);
    // Adds a pass's step time; at the end of a load window publishes the
    // share of time spent stepping and sheds the later half when it is too
    // high.
    void CountLoad(int64_t start, int64_t end, int listed);
    // Takes the next receiver to step from the work list, from `i` on, as
    // the one in its step; null (and none in its step) at the end. A
    // receiver that asked for another step (`again`) is listed for it.
    CMediaStreamReceiver* NextStep(std::size_t& i, CMediaStreamReceiver* again);
    void RunLoop();
    void RunPolled();
    void RunWatched();
    // Removes receivers marked for removal from the front of the list, or
    // after `prev`; under the list lock.
    void RemoveDead(CMediaStreamReceiver* prev);
    // Removes every receiver marked for removal; under the list lock.
    void RemoveAllDead();
    void Unwatch(CMediaStreamReceiver* receiver);
    // The bookkeeping of a receiver just taken off the list: count, unarmed
    // count, readiness registration, pending step; under the list lock.
    void Detach(CMediaStreamReceiver* receiver);
    // Cuts a watched loop's wait past the next tick short (`always`: any
    // wait).
    void Wake(bool always);
    // Resets the wake-up event when it is among the `n` reports and drops
    // it from them; returns the number left.
    int TakeWake(::epoll_event* events, int n);
    // Turns the readiness reports of a watched receiver on or off.
    void Arm(CMediaStreamReceiver* receiver, bool on);
    // Steps one receiver of the watched loop and re-arms or parks it; true
    // when it asked for another step.
    bool Step(CMediaStreamReceiver* receiver, int64_t now, bool ready);
    // The next tick's delay from now; re-anchors after 20 periods of lead,
    // or of lag beyond the long wait's.
    int64_t NextDelay(int64_t now);
    int64_t Anchor(int64_t now) const;

    int64_t m_anchor;
    int m_index;
    int m_poolSize;
    int m_kind;
    uint64_t m_ticks;
    int64_t m_period;
    Infra::CMutex m_listMutex;
    CMediaStreamReceiver* m_head;
    CMediaStreamReceiver* m_tail;
    int m_number;
    std::atomic<bool> m_looping;
    int m_epoll;  // pool A: the receivers' sockets; -1 otherwise
    int m_wake;   // eventfd in m_epoll that ends its wait; -1: none
    uint64_t m_nextKey;
    uint64_t m_swept;  // removals counted when the list was last swept
    // Listed receivers whose readiness is not reported (the ticks step
    // them); added to under the list lock, changed by the loop.
    std::atomic<int> m_unarmed;
    // Set while the watched loop waits past the next tick.
    std::atomic<bool> m_waitingLong;
    // Registration keys of the watched receivers, under the list lock: a
    // report is only acted on for a receiver still listed.
    std::unordered_map<uint64_t, CMediaStreamReceiver*> m_watched;
    // The loop's work list of the pass m_pass, and the receivers that asked
    // for another step; under the list lock (a receiver taken off the list
    // is cleared to null in both, so the loop never steps one that left).
    std::vector<CMediaStreamReceiver*> m_steps;
    std::vector<CMediaStreamReceiver*> m_again;
    uint64_t m_pass;
    // The receiver in its step (set under the list lock): it never moves.
    CMediaStreamReceiver* m_current;
    // Moved receivers not yet stepped here, under the list lock.
    int m_fresh;
    // Pool A's placement (the pools'); null in pool B.
    CRecvPlacement* m_placement;
};

} // namespace NetFramework
} // namespace Orvane

#endif
