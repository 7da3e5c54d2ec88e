#ifndef ORVANE_RPCFRAMEWORK_SESSIONMANAGER_H
#define ORVANE_RPCFRAMEWORK_SESSIONMANAGER_H

#include <cstddef>
#include <list>

#include "component/Unknown.h"
#include "infra/Function.h"
#include "infra/Mutex.h"

namespace Orvane {
namespace RPCFramework {

class CRPCSession;

// The local "EventManager" component the session manager listens to for
// "KickOut" events. No library here registers one; this is only what the
// manager needs of it.
class IEventManager : public Component::IUnknown
{
public:
    // (event code, index, action, two further words)
    typedef Infra::TFunction5<void, const char*, int, int, long, long> EventProc;

    class IFactory : public Component::IFactoryUnknown
    {
    public:
        virtual IEventManager* create() = 0;
    };

    virtual bool attachEventProc(const char* code, EventProc proc) = 0;
    virtual bool detachEventProc(const char* code, EventProc proc) = 0;
};

// The registry of server sessions; closes the sessions named by a "KickOut"
// event.
class CSessionManager
{
public:
    // Made on first use, destroyed when the library unloads; null after that.
    static CSessionManager* instance();

    // 0, or -1 for null or a session already listed.
    int addSession(CRPCSession* session);
    // 0, or -1 for null or a session not listed.
    int removeSession(CRPCSession* session);

    // Only "KickOut" with action 4 is acted on.
    void onEvent(const char* code, int index, int action, long, long);
    void handleKickOutEvent(const char* code, int index);

    bool isManaged(CRPCSession* session);
    std::size_t size();

    CSessionManager();
    ~CSessionManager();

    CSessionManager(const CSessionManager&) = delete;
    CSessionManager& operator=(const CSessionManager&) = delete;

private:
    IEventManager::EventProc eventProc();

    Infra::CMutex m_lock;
    std::list<CRPCSession*> m_sessions;
};

} // namespace RPCFramework
} // namespace Orvane

#endif
