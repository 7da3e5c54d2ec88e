/*
 * Serialises encoder adjustments. Members join two maps of groups, one keyed by uid and one by
 * channel and stream; postRequest leaves a request in a map, and a worker thread takes them out
 * one by one and runs executeAdjust. testAdjust asks the groups whether a request may go ahead,
 * without queuing it. m_mutex guards both group maps, the requests, m_busy and m_worker, but is
 * released while executeAdjust runs and while a worker is being waited for. The first source group
 * to appear starts the worker and the last to go stops it.
 */
#include "netautoadaptor/encodeadjust/GroupManager.h"

#include <atomic>
#include <vector>

#include "infra/Thread.h"
#include "netautoadaptor/NAALog.h"
#include "netautoadaptor/SharedOptions.h"
#include "netautoadaptor/encodeadjust/EncodeAdjust.h"

namespace Orvane {
namespace NetAutoAdaptor {

namespace {
std::atomic<bool> s_groupManagerGone(false);

// The destructor body runs before the manager member is destroyed, so instance() already returns
// null while ~CGroupManager is stopping its worker.
struct GroupManagerHolder
{
    CGroupManager manager;
    ~GroupManagerHolder() { s_groupManagerGone.store(true); }
};
} // namespace

CGroupManager* CGroupManager::instance()
{
    if (s_groupManagerGone.load())
        return nullptr;
    static GroupManagerHolder holder;
    return &holder.manager;
}

CGroupManager::Worker::Worker(CGroupManager* o)
    : owner(o), sem(0), thread(Infra::CThreadLite::ThreadProc(&Worker::run, this), "NAA_GroupManager", 64)
{
}

// Runs on the worker's own thread; when serve returns, the thread ends and stopWorker may delete
// the Worker.
void CGroupManager::Worker::run(Infra::CThreadLite&) { owner->serve(*this); }

CGroupManager::CGroupManager() : m_busy(nullptr), m_worker(nullptr) {}

// The worker must be gone before the groups are deleted. It is detached and cancelled under the
// lock but waited for without it, because serve needs the lock to notice the cancellation. The
// groups are owned here; the members in them are not.
CGroupManager::~CGroupManager()
{
    Worker* worker;
    {
        Infra::CGuard guard(m_mutex);
        worker = m_worker;
        m_worker = nullptr;
        if (worker)
            worker->thread.cancelThread();
    }
    if (worker)
        stopWorker(worker);
    Infra::CGuard guard(m_mutex);
    m_busy = nullptr;
    for (auto& entry : m_uidGroups)
        delete entry.second;
    for (auto& entry : m_sourceGroups)
        delete entry.second;
    m_uidGroups.clear();
    m_sourceGroups.clear();
    m_requests.clear();
}

// Stream type in the upper 16 bits, channel in the lower: stream 1, channel 2 gives 0x10002.
// Channel ids must fit in 16 bits to keep keys distinct.
std::uint32_t CGroupManager::sourceKey(const CSharedOptions* options)
{
    const UserInfo& id = options->identity();
    return (std::uint32_t(id.streamType) << 16) | std::uint32_t(id.channelId);
}

// join calls this with m_mutex held, so the new worker blocks at its first enter() until the
// joining member is in both groups.
bool CGroupManager::createThread()
{
    NAA_LOGM(logEncodeAdjust, 4, "obj:%p Create Thread for encode adjust.\n", (const void*)this);
    m_worker = new Worker(this);
    return m_worker->thread.createThread();
}

// The worker was cancelled under the lock; wake it and wait for its end
// without the lock, so it can finish the step it is in.
void CGroupManager::stopWorker(Worker* worker)
{
    // The post is counted, so it is not lost if the worker has yet to reach pend().
    worker->sem.post();
    while (!worker->thread.isThreadOver())
        Infra::CThread::sleep(1);
    delete worker;
    NAA_LOGM(logEncodeAdjust, 4, "obj:%p Destroy Thread for encode adjust.\n", (const void*)this);
}

// A step ends by coming back to the top of the loop, where the lock is taken again.
void CGroupManager::serve(Worker& worker)
{
    for (;;) {
        m_mutex.enter();
        m_busy = nullptr;
        // Checked under the lock: a cancelled worker never takes a request
        // that its successor may be serving.
        if (!worker.thread.looping()) {
            m_mutex.leave();
            return;
        }
        if (m_requests.empty()) {
            m_mutex.leave();
            // Posts can outnumber requests: two posts for one member before the worker runs leave
            // one map entry but a count of two. After serving it, the worker passes through here
            // twice without blocking, finds the map empty again and then sleeps.
            worker.sem.pend();
            continue;
        }
        // Requests are taken in the map's pointer order, not in order of arrival.
        std::map<CEncodeAdjust*, AdjustRequest>::iterator first = m_requests.begin();
        CEncodeAdjust* member = first->first;
        AdjustRequest request = first->second;
        m_requests.erase(first);
        // Set before the lock is released, so there is no gap in which the request has left the
        // map but waitNotBusy can't see its member being served.
        m_busy = member;
        m_mutex.leave();
        // Without the lock, so a slow adjustment does not hold up join, postRequest or testAdjust.
        member->executeAdjust(request);
    }
}

// Call with m_mutex held. It is released during each sleep, since the worker needs it to finish
// its step, so the caller must expect the maps to have changed. Calling this from inside
// executeAdjust for the same member would wait on itself.
void CGroupManager::waitNotBusy(CEncodeAdjust* member)
{
    while (m_busy == member) {
        m_mutex.leave();
        Infra::CThread::sleep(5);
        m_mutex.enter();
    }
}

// The groups are found from the identity in options, and leave looks them up the same way, so uid,
// channel and stream must not change in between.
bool CGroupManager::join(const CSharedOptions* options, CEncodeAdjust* member)
{
    if (member == nullptr || options == nullptr) {
        NAA_LOG(2, "%s field.\n", "ea != NULL");
        return false;
    }
    Infra::CGuard guard(m_mutex);
    std::uint32_t key = sourceKey(options);
    std::map<std::uint32_t, SourceGroup*>::iterator src = m_sourceGroups.find(key);
    if (src == m_sourceGroups.end()) {
        if (m_sourceGroups.empty() && m_worker == nullptr)
            createThread();
        src = m_sourceGroups.insert(std::make_pair(key, new SourceGroup)).first;
    }
    src->second->append(member);
    std::uint32_t uid = std::uint32_t(options->identity().uid);
    std::map<std::uint32_t, UidGroup*>::iterator u = m_uidGroups.find(uid);
    if (u == m_uidGroups.end())
        u = m_uidGroups.insert(std::make_pair(uid, new UidGroup)).first;
    u->second->append(member);
    return true;
}

bool CGroupManager::leave(const CSharedOptions* options, CEncodeAdjust* member)
{
    if (member == nullptr || options == nullptr) {
        NAA_LOG(2, "%s field.\n", "ea != NULL");
        return false;
    }
    Worker* stopping = nullptr;
    bool result = true;
    {
        Infra::CGuard guard(m_mutex);
        // Comes before the erase because the lock drops during the wait: a request posted
        // meanwhile is then removed too.
        waitNotBusy(member);
        // A request left behind would reach a member that is going away.
        m_requests.erase(member);
        std::map<std::uint32_t, SourceGroup*>::iterator src = m_sourceGroups.find(sourceKey(options));
        if (src == m_sourceGroups.end())
            return false;
        src->second->remove(member);
        if (src->second->empty()) {
            delete src->second;
            m_sourceGroups.erase(src);
            if (m_sourceGroups.empty() && m_worker) {
                // Detached under the lock, so a join that follows at once sees no worker and
                // starts a fresh one while this one is still ending.
                stopping = m_worker;
                m_worker = nullptr;
                stopping->thread.cancelThread();
            }
        }
        std::map<std::uint32_t, UidGroup*>::iterator u = m_uidGroups.find(std::uint32_t(options->identity().uid));
        if (u == m_uidGroups.end()) {
            result = false;
        } else {
            u->second->remove(member);
            if (u->second->empty()) {
                delete u->second;
                m_uidGroups.erase(u);
            }
        }
    }
    // Outside the guard's scope: the worker has to take m_mutex once more before it can end.
    if (stopping)
        stopWorker(stopping);
    return result;
}

bool CGroupManager::postRequest(CEncodeAdjust* member, const AdjustRequest& request)
{
    Infra::CGuard guard(m_mutex);
    // The latest request wins. If adjustRaise is waiting and adjustRestore is posted,
    // executeAdjust sees just the restore.
    m_requests[member] = request;
    if (m_worker)
        m_worker->sem.post();
    return true;
}

bool CGroupManager::cancelRequest(CEncodeAdjust* member)
{
    Infra::CGuard guard(m_mutex);
    // Erased before the wait, or the worker could pick this request up while the lock is released.
    m_requests.erase(member);
    waitNotBusy(member);
    return true;
}

// Lets the members with the lowest fidelity go first. With fidelities 2, 3 and 2, either member at
// 2 may raise, but the one at 3 may not because 2 < 3. A member at 0 may raise regardless of the
// others.
template <class Group>
bool CGroupManager::canRaise(CEncodeAdjust* member, const Group& group)
{
    std::uint32_t f = member->fidelity();
    if (f == 0)
        return true;
    for (CEncodeAdjust* other : group)
        if (other->fidelity() < f)
            return false;
    return true;
}

// Members of a source group share one channel and stream, so a restore is allowed just when the
// member is alone there. Methods other than raise and restore pass.
bool CGroupManager::groupAllows(const AdjustRequest& request, const SourceGroup& group, CEncodeAdjust* member)
{
    if (request.method == adjustRaise)
        return canRaise(member, group);
    if (request.method == adjustRestore)
        return group.size() == 1;
    return true;
}

// A raise must pass in both groups, a restore in the source group; other methods just need both
// groups to exist. The answer is a snapshot: nothing is reserved, and the groups may change once
// the lock is released.
bool CGroupManager::testAdjust(const CSharedOptions* options, CEncodeAdjust* member, const AdjustRequest& request)
{
    Infra::CGuard guard(m_mutex);
    const UserInfo& id = options->identity();
    std::map<std::uint32_t, UidGroup*>::iterator u = m_uidGroups.find(std::uint32_t(id.uid));
    if (u == m_uidGroups.end()) {
        NAA_LOG(1, "obj:%p Uid group for channel:%d, stream:%d, uid:%d, is inexistent.\n", (const void*)this,
                id.channelId, id.streamType, id.uid);
        return false;
    }
    if (request.method == adjustRaise && !canRaise(member, *u->second)) {
        NAA_LOGM(logEncodeAdjust, 4, "obj:%p UI[%d:%d:%d] try to %d bitrate but failed.\n", (const void*)member,
                 id.channelId, id.streamType, id.uid, int(request.method));
        return false;
    }
    std::map<std::uint32_t, SourceGroup*>::iterator src = m_sourceGroups.find(sourceKey(options));
    if (src == m_sourceGroups.end()) {
        NAA_LOG(1, "obj:%p Source group for channel:%d, stream:%d, uid:%d is inexistent.\n", (const void*)this,
                id.channelId, id.streamType, id.uid);
        return false;
    }
    if (!groupAllows(request, *src->second, member)) {
        NAA_LOGM(logEncodeAdjust, 4, "obj:%p UI[%d:%d:%d] try to %d bitrate but failed.\n", (const void*)member,
                 id.channelId, id.streamType, id.uid, int(request.method));
        return false;
    }
    return true;
}

// Turns false as soon as leave detaches the worker, even if its thread is still finishing a step.
bool CGroupManager::workerRunning()
{
    Infra::CGuard guard(m_mutex);
    return m_worker != nullptr;
}

std::size_t CGroupManager::pendingRequests()
{
    Infra::CGuard guard(m_mutex);
    // Leaves out the request being carried out, which serve removes from the map before running
    // it.
    return m_requests.size();
}

} // namespace NetAutoAdaptor
} // namespace Orvane
