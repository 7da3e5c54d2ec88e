/*
 * Holds server requests in two lists, one for methods on a session's method list and one for the
 * rest. AddTask appends under the queue's lock and then posts that queue's semaphore; RemoveTasks
 * takes a closing session's entries out of both. A task keeps a raw session pointer, so the
 * session's tasks must be gone before it is deleted.
 */
#include "rpcframework/server/RPCThreadPool.h"

#include "infra/Log.h"

namespace Orvane {
namespace RPCFramework {

CRPCThreadPool* CRPCThreadPool::instance()
{
    // Never destroyed: sessions may still drop their tasks while the process exits.
    static CRPCThreadPool* pool = new CRPCThreadPool;
    return pool;
}

namespace {
// Built when the library loads.
CRPCThreadPool* const g_poolAtLoad = CRPCThreadPool::instance();
} // namespace

bool CRPCThreadPool::AddTask(CRPCSession* session, const MessageNodePtr& message, bool methodList)
{
    if (!session || !message || message->message.isNull()) {
        LUMA_LOG(Infra::logLevelError, "Error input, obj[%p] or messageNode[%p] or json is illegal\n",
                 static_cast<void*>(session), static_cast<void*>(message.get()));
        return false;
    }
    Queue& queue = methodList ? m_methods : m_main;
    {
        Infra::CGuard g(queue.lock);
        queue.tasks.push_back(Task{session, message});
    }
    // Posted once the task is in place and the lock is free, so a woken waiter finds it without
    // blocking.
    queue.semaphore.post();
    return true;
}

// Erasing does not lower the semaphore, so a waiter can wake to an empty list and must allow for
// it.
int CRPCThreadPool::removeFrom(Queue& queue, CRPCSession* session)
{
    Infra::CGuard g(queue.lock);
    int removed = 0;
    for (std::list<Task>::iterator it = queue.tasks.begin(); it != queue.tasks.end();) {
        if (it->session == session) {
            it = queue.tasks.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

int CRPCThreadPool::RemoveTasks(CRPCSession* session)
{
    int removed = removeFrom(m_main, session);
    return removed + removeFrom(m_methods, session);
}

std::size_t CRPCThreadPool::queuedTasks(bool methodList)
{
    Queue& queue = methodList ? m_methods : m_main;
    Infra::CGuard g(queue.lock);
    return queue.tasks.size();
}

} // namespace RPCFramework
} // namespace Orvane
