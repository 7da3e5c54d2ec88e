/*
 * Creates sessions for in-process client streams and carries requests and replies between the two
 * sides. Client code reaches these static functions through the installed link object, which
 * forwards its three calls unchanged. A new session is filled from one shared state object, with
 * the providers' route maps and the method list, before it is returned. Requests pass on to the
 * session only while a server instance is set; replies are fetched from the session itself.
 */
#include "rpcframework/server/RPCServer.h"

#include <list>
#include <map>
#include <new>
#include <string>

#include <json/value.h>

#include "infra/Log.h"
#include "infra/Mutex.h"
#include "rpcframework/common/RPCLog.h"
#include "rpcframework/server/RPCServiceBase.h"

namespace Orvane {
namespace RPCFramework {

CRPCServer* CRPCServer::m_rpcServer = nullptr;

namespace {

struct ServerState
{
    Infra::CMutex lock;  // held across a session's creation
    std::map<std::string, IRPCServiceProvider*> providers;
    // Guards methods alone. createInprocSession takes it while already holding lock, so code that
    // needs both must keep that order or risk a deadlock.
    Infra::CMutex methodLock;
    std::list<std::string> methods;
};

ServerState& serverState()
{
    // Never destroyed: client streams may still make or drop sessions while
    // the process exits.
    static ServerState* state = new ServerState;
    return *state;
}

// Built when the library loads.
ServerState& g_serverStateAtLoad = serverState();

class CInprocLink : public IRPCInprocLink
{
public:
    RPCSessionPtr createSession(long streamId) override { return CRPCServer::createInprocSession(streamId); }
    bool sendMessage(const RPCSessionPtr& session, const MessageNodePtr& message) override
    {
        return CRPCServer::sendMessage(session, message);
    }
    bool fetchResponse(const RPCSessionPtr& session, MessageNodePtr& response) override
    {
        return CRPCServer::fetchResponse(session, response);
    }
};

CInprocLink& inprocLink()
{
    static CInprocLink* link = new CInprocLink;
    return *link;
}

} // namespace

RPCSessionPtr CRPCServer::createInprocSession(long streamId)
{
    ServerState& state = serverState();
    Infra::CGuard g(state.lock);
    CRPCSession* raw = new (std::nothrow) CRPCSession();
    if (!raw)
        return RPCSessionPtr();
    // From here on, giving up the pointer runs Destructor, which posts a close to the session
    // instead of deleting it directly.
    RPCSessionPtr session(raw, &CRPCSession::Destructor);
    for (std::map<std::string, IRPCServiceProvider*>::iterator it = state.providers.begin();
         it != state.providers.end(); ++it) {
        // A fresh value for each provider, so no entry of the previous route map carries over.
        Json::Value routeMap;
        it->second->getRouteMap(routeMap);
        session->SetRouteMap(routeMap);
    }
    {
        Infra::CGuard mg(state.methodLock);
        if (!state.methods.empty())
            session->setMethodList(state.methods);
    }
    // sendResponse reads this id to tell the client stream that a reply is waiting.
    session->setPeerStreamId(streamId);
    return session;
}

bool CRPCServer::sendMessage(const RPCSessionPtr& session, const MessageNodePtr& message)
{
    if (!m_rpcServer) {
        LUMA_LOG(Infra::logLevelWarn, "m_rpcServer is NULL!\n");
        return false;
    }
    if (message)
        RPC_LOG_MESSAGE(Infra::logLevelInfo, message->message, "inproc send message: %s\n");
    // send takes a non-const reference, so it gets a second pointer to the same node and the
    // caller's stays as it is.
    MessageNodePtr request = message;
    send(session.get(), request);
    return true;
}

void CRPCServer::send(CRPCSession* session, MessageNodePtr& message)
{
    if (!session) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,input rpcSession is NULL!\n", static_cast<void*>(m_rpcServer));
        return;
    }
    session->onRequest(message);
}

bool CRPCServer::fetchResponse(const RPCSessionPtr& session, MessageNodePtr& response)
{
    return session && session->getResponse(response);
}

void CRPCServer::installInprocLink()
{
    IRPCInprocLink::install(&inprocLink());
}

void CRPCServer::removeInprocLink()
{
    // Compared first, so that a link installed by other code is left in place.
    if (IRPCInprocLink::installed() == &inprocLink())
        IRPCInprocLink::install(nullptr);
}

bool CRPCServer::isInprocLinkInstalled()
{
    return IRPCInprocLink::installed() == &inprocLink();
}

} // namespace RPCFramework
} // namespace Orvane
