// Receive handlers: each polls its list of media stream receivers once per
// period on one thread, drift-free and pinned to one processor.
#ifndef ORVANE_NETFRAMEWORK_MEDIARECVHANDLER_H
#define ORVANE_NETFRAMEWORK_MEDIARECVHANDLER_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "infra/Mutex.h"
#include "netframework/NetHandler.h"

namespace Orvane {
namespace NetFramework {

class CMediaStreamReceiver;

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

    // Adds a receiver to the handler of its pool with the fewest receivers
    // and starts that handler's loop when it was idle. -1 without pools.
    static int Assign(CMediaStreamReceiver* receiver, int mode);

    int handle_message(long from, int type, long attach) override;
    int handle_close(CNetHandler* handler) override;

private:
    CMediaRecvHandler(int kind, int index, int poolSize);
    ~CMediaRecvHandler() override;

    void Append(CMediaStreamReceiver* receiver, bool& started);
    void RunLoop();
    // Removes receivers marked for removal from the front of the list, or
    // after `prev`; under the list lock.
    void RemoveDead(CMediaStreamReceiver* prev);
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
};

} // namespace NetFramework
} // namespace Orvane

#endif
