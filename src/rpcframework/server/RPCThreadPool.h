#ifndef ORVANE_RPCFRAMEWORK_RPCTHREADPOOL_H
#define ORVANE_RPCFRAMEWORK_RPCTHREADPOOL_H

#include <cstddef>
#include <list>

#include "infra/Mutex.h"
#include "infra/Semaphore.h"
#include "rpcframework/common/MessageNode.h"

namespace Orvane {
namespace RPCFramework {

class CRPCSession;

// The queues of incoming server requests: the main queue and the queue of
// methods named in a session's method list. Each has its own lock and a
// semaphore posted once per task for the workers (none runs in this library).
class CRPCThreadPool
{
public:
    static CRPCThreadPool* instance();

    // Queues the request; false (logged) for a null session, message or JSON.
    bool AddTask(CRPCSession* session, const MessageNodePtr& message, bool methodList);
    // Drops every queued task of the session (main queue first); how many.
    int RemoveTasks(CRPCSession* session);

    // Tasks waiting in one queue.
    std::size_t queuedTasks(bool methodList);

private:
    struct Task
    {
        CRPCSession* session;
        MessageNodePtr message;
    };

    struct Queue
    {
        Infra::CMutex lock;
        std::list<Task> tasks;
        Infra::CSemaphore semaphore;
    };

    CRPCThreadPool() {}
    static int removeFrom(Queue& queue, CRPCSession* session);

    Queue m_main;
    Queue m_methods;
};

} // namespace RPCFramework
} // namespace Orvane

#endif
