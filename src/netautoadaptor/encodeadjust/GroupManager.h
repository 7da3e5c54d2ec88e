#ifndef ORVANE_NETAUTOADAPTOR_ENCODEADJUST_GROUPMANAGER_H
#define ORVANE_NETAUTOADAPTOR_ENCODEADJUST_GROUPMANAGER_H

#include <cstddef>
#include <cstdint>
#include <map>

#include "infra/Mutex.h"
#include "infra/Semaphore.h"
#include "infra/ThreadLite.h"
#include "netautoadaptor/ArrayItem.h"
#include "netautoadaptor/NAATypes.h"

namespace Orvane {
namespace NetAutoAdaptor {

class CEncodeAdjust;
class CSharedOptions;

// Coordinates the encoder adjustments of the process: groups them by uid and
// by source, queues one request per member and carries the requests out one
// at a time on the "NAA_GroupManager" worker, which runs while any source
// group exists.
class CGroupManager
{
public:
    // Null once destroyed at unload (the worker is stopped first).
    static CGroupManager* instance();

    CGroupManager();
    ~CGroupManager();

    bool join(const CSharedOptions* options, CEncodeAdjust* member);
    bool leave(const CSharedOptions* options, CEncodeAdjust* member);
    bool postRequest(CEncodeAdjust* member, const AdjustRequest& request);
    bool cancelRequest(CEncodeAdjust* member);
    bool testAdjust(const CSharedOptions* options, CEncodeAdjust* member, const AdjustRequest& request);

    // Read-outs for diagnostics.
    bool workerRunning();
    std::size_t pendingRequests();

private:
    typedef TItemArray<CEncodeAdjust, 0> UidGroup;
    typedef TItemArray<CEncodeAdjust, 1> SourceGroup;

    // One worker thread with its own semaphore, so a stopping worker always
    // gets its own wake-up even while a new one already runs.
    struct Worker
    {
        explicit Worker(CGroupManager* owner);
        void run(Infra::CThreadLite& thread);
        CGroupManager* owner;
        Infra::CSemaphore sem;
        Infra::CThreadLite thread;
    };

    bool createThread();
    void stopWorker(Worker* worker);
    void serve(Worker& worker);
    void waitNotBusy(CEncodeAdjust* member);
    template <class Group>
    bool canRaise(CEncodeAdjust* member, const Group& group);
    bool groupAllows(const AdjustRequest& request, const SourceGroup& group, CEncodeAdjust* member);
    static std::uint32_t sourceKey(const CSharedOptions* options);

    std::map<std::uint32_t, UidGroup*> m_uidGroups;
    std::map<std::uint32_t, SourceGroup*> m_sourceGroups;
    CEncodeAdjust* m_busy;
    Worker* m_worker;
    std::map<CEncodeAdjust*, AdjustRequest> m_requests;
    Infra::CMutex m_mutex;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
