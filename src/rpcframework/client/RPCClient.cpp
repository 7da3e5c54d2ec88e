/*
 * Forwards login, time and status calls to a core object that does the work, and registers a
 * factory through which such clients are created by class id. The client holds a plain pointer to
 * its core from construction until destroy(), which closes the core and deletes the client.
 * destroy() must therefore be the last call on a client, as the other methods use the pointer
 * without checking it.
 */
#include "rpcframework/client/RPCClient.h"

#include <new>

#include "component/ComponentHelper.h"
#include "infra/Log.h"
#include "rpcframework/client/RPCClientCore.h"

namespace Orvane {
namespace RPCFramework {

using Component::ServerInfo;

namespace {
const char* const kClassId = "Orvane3";
} // namespace

CRPCClient::CRPCClient(const ServerInfo& info) : m_core(new CRPCClientCore(info)) {}

// Doesn't touch the core: destroy() has already closed it and left its deletion to the reactor.
CRPCClient::~CRPCClient() {}

void CRPCClient::destroy()
{
    // The reactor deletes the core once it is closed.
    m_core->Close();
    m_core = nullptr;
    delete this;
}

Infra::CVersion CRPCClient::getVersion()
{
    return Infra::CVersion("RPCClient", 1, 0, 0, "", "Jul 28 2017");
}

bool CRPCClient::isBroken()
{
    return m_core->isBroken();
}

bool CRPCClient::login()
{
    return m_core->login();
}

bool CRPCClient::logout()
{
    return m_core->logout();
}

bool CRPCClient::getId(int& id)
{
    id = m_core->getId();
    return true;
}

bool CRPCClient::getCurrentTime(Infra::CTime& time)
{
    return m_core->getCurrentTime(time);
}

bool CRPCClient::setCurrentTime(const Infra::CTime& time, int tolerance)
{
    return m_core->setCurrentTime(time, tolerance);
}

bool CRPCClient::loginAgain(ServerInfo& info)
{
    // A null or empty name is refused before anything is stored or sent to the core.
    if (!info.userName || !*info.userName) {
        LUMA_LOG(Infra::logLevelError, "this:%p,userName is NULL!\n", static_cast<void*>(this));
        return false;
    }
    // The name is stored in the client first; if that fails, the core is not asked to log in.
    if (!setUserName(info.userName)) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,saveUserName failed!\n", static_cast<void*>(this));
        return false;
    }
    return m_core->loginAgain(info);
}

bool CRPCClient::loginFirst()
{
    return m_core->loginFirst();
}

bool CRPCClient::getChallenge(Challenge* challenge)
{
    return m_core->getChallenge(challenge);
}

bool CRPCClient::attachStatusProc(StatusProc proc)
{
    return m_core->attachStatusProc(proc);
}

bool CRPCClient::detachStatusProc(StatusProc proc)
{
    return m_core->detachStatusProc(proc);
}

bool CRPCClient::isLogined()
{
    return m_core->isLogined();
}

CRPCFactory::CRPCFactory()
{
    Component::Detail::CComponentHelper::registerFactory(this, "Client");
}

// Must undo the constructor's registration under the same interface name, since the helper was
// given this object's address.
CRPCFactory::~CRPCFactory()
{
    Component::Detail::CComponentHelper::unregisterFactory(this, "Client");
}

Component::ClassID CRPCFactory::getClassID() const
{
    return kClassId;
}

Component::IClient* CRPCFactory::create(const ServerInfo& info)
{
    return new (std::nothrow) CRPCClient(info);
}

} // namespace RPCFramework
} // namespace Orvane
