/*
 * Keeps the list of live sessions and turns a KickOut event into a Close call on those with the
 * matching index. Sessions add themselves when constructed and remove themselves when destroyed;
 * the list does not own them. The shared manager attaches to the event manager if that component
 * is found. It is destroyed with the library, so callers of instance() must cope with null.
 */
#include "rpcframework/server/SessionManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "component/ComponentHelper.h"
#include "infra/Log.h"
#include "rpcframework/server/RPCSession.h"

namespace Orvane {
namespace RPCFramework {

namespace {

const char* const kKickOut = "KickOut";
const int kKickOutAction = 4;

std::atomic<CSessionManager*> g_manager{nullptr};
// Needed beside g_manager, because a null pointer alone would look like a manager not made yet,
// and a late session would create one again.
std::atomic<bool> g_unloaded{false};

std::mutex& managerMutex()
{
    // Never destroyed, so that a late session still finds it.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

// Destroys the manager when the library unloads.
struct ManagerHolder
{
    ~ManagerHolder()
    {
        std::lock_guard<std::mutex> g(managerMutex());
        // Set under the mutex that instance() takes, so no thread can make a new manager after the
        // old one is gone. The manager's destructor runs with this mutex held and must not call
        // instance().
        g_unloaded = true;
        delete g_manager.exchange(nullptr);
    }
} g_holder;

Component::TComPtr<IEventManager> eventManager()
{
    return Component::getComponentInstance<IEventManager>("EventManager", "Local");
}

} // namespace

CSessionManager* CSessionManager::instance()
{
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished object, without taking the mutex.
    CSessionManager* manager = g_manager.load(std::memory_order_acquire);
    if (manager)
        return manager;
    std::lock_guard<std::mutex> g(managerMutex());
    // Looked up again, since another thread may have made the manager while this one waited.
    manager = g_manager.load(std::memory_order_acquire);
    if (!manager && !g_unloaded) {
        manager = new CSessionManager;
        g_manager.store(manager, std::memory_order_release);
    }
    return manager;
}

IEventManager::EventProc CSessionManager::eventProc()
{
    // Bound to this object, so that attach and detach name the same target.
    return IEventManager::EventProc(&CSessionManager::onEvent, this);
}

CSessionManager::CSessionManager()
{
    // Without an event manager the object still works as a plain registry.
    Component::TComPtr<IEventManager> events = eventManager();
    if (events && !events->attachEventProc(kKickOut, eventProc()))
        LUMA_LOG(Infra::logLevelWarn, "this:%p,attach KickOut action failed!\n", static_cast<void*>(this));
}

CSessionManager::~CSessionManager()
{
    Component::TComPtr<IEventManager> events = eventManager();
    // Detached while the list is still whole, before it is cleared.
    if (events && !events->detachEventProc(kKickOut, eventProc()))
        LUMA_LOG(Infra::logLevelWarn, "this:%p,detach KickOut action failed!\n", static_cast<void*>(this));
    Infra::CGuard g(m_lock);
    m_sessions.clear();
}

int CSessionManager::addSession(CRPCSession* session)
{
    if (!session) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    LUMA_LOG(Infra::logLevelInfo, "this:%p,CSessionManager::addSession: %p\n", static_cast<void*>(this),
             static_cast<void*>(session));
    Infra::CGuard g(m_lock);
    // Duplicates are refused, so a single removeSession is enough to forget a session.
    if (std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end()) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,session[%p] already under management!\n",
                 static_cast<void*>(this), static_cast<void*>(session));
        return -1;
    }
    m_sessions.push_back(session);
    return 0;
}

int CSessionManager::removeSession(CRPCSession* session)
{
    if (!session) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    LUMA_LOG(Infra::logLevelInfo, "this:%p,CSessionManager::removeSession: %p\n", static_cast<void*>(this),
             static_cast<void*>(session));
    Infra::CGuard g(m_lock);
    std::list<CRPCSession*>::iterator it = std::find(m_sessions.begin(), m_sessions.end(), session);
    if (it == m_sessions.end()) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,session[%p] not under managerment!\n", static_cast<void*>(this),
                 static_cast<void*>(session));
        return -1;
    }
    m_sessions.erase(it);
    return 0;
}

void CSessionManager::onEvent(const char* code, int index, int action, long, long)
{
    // The null test must come before strcmp.
    if (code && std::strcmp(code, kKickOut) == 0 && action == kKickOutAction) {
        handleKickOutEvent(code, index);
        return;
    }
    LUMA_LOG(Infra::logLevelDebug, "this:%p,input code[%s] or action[%d] illegal!\n", static_cast<void*>(this),
             code ? code : "", action);
}

void CSessionManager::handleKickOutEvent(const char*, int index)
{
    // Held for the whole walk: a session being destroyed waits in removeSession, so the listed
    // pointers stay usable. Close only posts a message and does not come back for this lock.
    Infra::CGuard g(m_lock);
    for (CRPCSession* session : m_sessions) {
        if (session->getKickOutIndex() != index)
            continue;
        LUMA_LOG(Infra::logLevelInfo, "this:%p,Session[%p] close for KickOut event!\n", static_cast<void*>(this),
                 static_cast<void*>(session));
        // The walk goes on, as several sessions can have the same index.
        session->Close();
    }
}

bool CSessionManager::isManaged(CRPCSession* session)
{
    Infra::CGuard g(m_lock);
    return std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end();
}

std::size_t CSessionManager::size()
{
    Infra::CGuard g(m_lock);
    return m_sessions.size();
}

} // namespace RPCFramework
} // namespace Orvane
