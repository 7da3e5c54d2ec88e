#ifndef ORVANE_RPCFRAMEWORK_RPCSERVICEBASE_H
#define ORVANE_RPCFRAMEWORK_RPCSERVICEBASE_H

#include <json/value.h>

#include "infra/Mutex.h"

namespace Orvane {
namespace RPCFramework {

class CRPCSession;

// A service living in one server session. No service is built into this
// library; the session only needs what is declared here.
class CRPCServiceBase
{
public:
    CRPCServiceBase() : m_busy(0), m_session(nullptr) {}
    virtual ~CRPCServiceBase() {}

    CRPCServiceBase(const CRPCServiceBase&) = delete;
    CRPCServiceBase& operator=(const CRPCServiceBase&) = delete;

    // Takes the session's new service authority.
    virtual void setServiceAuth(const Json::Value& authority) = 0;
    // The session lets the service go.
    virtual void releaseService() = 0;

    // Requests the service is working on right now.
    int busyCount()
    {
        Infra::CGuard g(m_busyLock);
        return m_busy;
    }

    void setSession(CRPCSession* session)
    {
        Infra::CGuard g(m_sessionLock);
        m_session = session;
    }

    CRPCSession* getSession()
    {
        Infra::CGuard g(m_sessionLock);
        return m_session;
    }

    const Json::Value& getAuthority() const { return m_authority; }

protected:
    Infra::CMutex m_busyLock;
    int m_busy;
    Infra::CMutex m_sessionLock;
    CRPCSession* m_session;
    Json::Value m_authority;
};

// Offers services to new sessions; fills in its route map
// {"Service": name, "SubServices": [names]}.
class IRPCServiceProvider
{
public:
    virtual ~IRPCServiceProvider() {}
    virtual void getRouteMap(Json::Value& routeMap) = 0;
};

} // namespace RPCFramework
} // namespace Orvane

#endif
