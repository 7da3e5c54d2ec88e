/*
 * Runs one server-side connection from creation to deletion. Requests enter through onRequest,
 * which counts them and queues them in the thread pool; replies leave through sendResponse, either
 * straight to the network stream or into a list that the in-process peer empties with getResponse.
 * Closing works by posted messages: CloseSession posts MSG_CLOSE to the session itself,
 * handle_message runs teardown, and handle_close deletes the object. m_lock guards state, routes
 * and services, while the task count, replies, method list and login response have locks of their
 * own.
 */
#include "rpcframework/server/RPCSession.h"

#include "infra/LastError.h"
#include "infra/Log.h"
#include "json/JsonAccess.h"
#include "netframework/Sock.h"
#include "rpcframework/common/RPCLog.h"
#include "rpcframework/common/RPCUniformStream.h"
#include "rpcframework/server/RPCServiceBase.h"
#include "rpcframework/server/RPCThreadPool.h"
#include "rpcframework/server/SessionManager.h"

namespace Orvane {
namespace RPCFramework {

namespace {

void* self(const void* object)
{
    return const_cast<void*>(object);
}

} // namespace

CRPCSession::CRPCSession(CRPCUniformStream* stream)
    : m_state(stateOpen), m_sessionId(0), m_stream(stream), m_taskCount(0), m_kickOutIndex(0),
      m_peerStreamId(0)
{
    LUMA_LOG(Infra::logLevelTrace, "this:%p,CRPCSession create\n", self(this));
    if (m_stream)
        m_stream->AttachProc(CRPCUniformStream::MessageProc(&CRPCSession::onRequest, this));
    // Registered last, when the members are set, because a KickOut event can reach a listed
    // session at once. The manager is null once the library has unloaded.
    if (CSessionManager* manager = CSessionManager::instance())
        manager->addSession(this);
}

CRPCSession::~CRPCSession()
{
    // Unlisted first: handleKickOutEvent walks the list under the manager's lock, so it cannot
    // call Close on an object whose members are already gone.
    if (CSessionManager* manager = CSessionManager::instance())
        manager->removeSession(this);
    if (m_stream) {
        m_stream->Close();
        m_stream = nullptr;
    }
    {
        Infra::CGuard g(m_responseLock);
        m_responses.clear();
    }
    // Services still in the map are only reported here, not released.
    for (std::map<std::string, CRPCServiceBase*>::iterator it = m_serviceMap.begin(); it != m_serviceMap.end(); ++it)
        LUMA_LOG(Infra::logLevelFatal, "this:%p,error, service:%s not deleted\n", self(this), it->first.c_str());
    LUMA_LOG(Infra::logLevelTrace, "this:%p,CRPCSession delete!\n", self(this));
}

// Posts a close rather than deleting, so the object outlives its last shared pointer until
// handle_close runs.
void CRPCSession::Destructor(CRPCSession* session)
{
    if (session)
        session->CloseSession();
}

int CRPCSession::SetRouteMap(Json::Value& routeMap)
{
    const Json::Value& service = JsonUtil::member(routeMap, "Service");
    const Json::Value& subServices = JsonUtil::member(routeMap, "SubServices");
    // Checked before the lock is taken and before anything is inserted. A null SubServices passes
    // and adds nothing.
    if (!service.isString() || !(subServices.isNull() || subServices.isArray())) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,route map without Service or SubServices!\n", self(this));
        return -1;
    }
    Infra::CGuard g(m_lock);
    for (Json::ArrayIndex i = 0; subServices.isArray() && i < subServices.size(); ++i) {
        const Json::Value& name = subServices[i];
        // insert leaves an existing key alone: if "a" already maps to "X", a later map with
        // Service "Y" and SubServices ["a"] changes nothing. Entries that are not strings are
        // skipped.
        if (name.isString())
            m_routeMap.insert(std::make_pair(name.asString(), service.asString()));
    }
    return 0;
}

bool CRPCSession::isListedMethod(const Json::Value& message)
{
    const Json::Value& method = JsonUtil::member(message, "method");
    if (!method.isString())
        return false;
    const std::string name = method.asString();
    Infra::CGuard g(m_methodLock);
    for (const std::string& listed : m_methods)
        if (listed == name)
            return true;
    return false;
}

void CRPCSession::onRequest(MessageNodePtr& message)
{
    {
        Infra::CGuard g(m_taskLock);
        // Counted before queuing, so that teardown on another thread cannot find the task in a
        // queue without its count.
        ++m_taskCount;
    }
    bool methodList = message && isListedMethod(message->message);
    if (!CRPCThreadPool::instance()->AddTask(this, message, methodList)) {
        // Nothing was queued: a count left behind would keep the session
        // from ever closing.
        Infra::CGuard g(m_taskLock);
        --m_taskCount;
    }
}

int CRPCSession::sendResponse(Json::Value& reply, Memory::CPacket* attachment)
{
    if (m_stream) {
        m_stream->Send(reply, attachment);
        return 0;
    }
    // Read before m_responseLock is taken, because getPeerStreamId takes m_lock and the two should
    // not be nested here.
    const long peer = getPeerStreamId();
    {
        Infra::CGuard g(m_responseLock);
        m_responses.push_back(MessageNodePtr(new MessageNode(reply, attachment ? *attachment : Memory::CPacket())));
        RPC_LOG_MESSAGE(Infra::logLevelInfo, reply, "this: %p, inproc response: %s\n", self(this));
    }
    // Posted after the reply is in the list and the lock is released, so the peer finds it when it
    // handles the message.
    Notify(peer, MSG_RESPONSE_READY, 0);
    return 0;
}

bool CRPCSession::getResponse(MessageNodePtr& response)
{
    Infra::CGuard g(m_responseLock);
    if (m_responses.empty())
        return false;
    response = m_responses.front();
    m_responses.pop_front();
    return true;
}

void CRPCSession::sendErrorResponse(const Json::Value& request, int code)
{
    Json::Value reply(Json::objectValue);
    reply["result"] = false;
    reply["error"]["code"] = code;
    reply["error"]["message"] = Infra::getErrorMessage(static_cast<std::uint32_t>(code));
    reply["session"] = m_sessionId;
    const Json::Value& id = JsonUtil::member(request, "id");
    // An id that is not an integer is answered as 0. This also covers MSG_ILLEGAL_DATA, which
    // passes a null value as the request.
    reply["id"] = JsonUtil::isIntegral(id) ? JsonUtil::toInt32(id) : 0;
    Memory::CPacket empty;
    sendResponse(reply, &empty);
}

int CRPCSession::set_service_auth(CRPCServiceBase* service)
{
    if (service) {
        Infra::CGuard g(m_lock);
        m_serviceAuth = service->getAuthority();
        for (std::map<std::string, CRPCServiceBase*>::iterator it = m_serviceMap.begin(); it != m_serviceMap.end(); ++it)
            it->second->setServiceAuth(m_serviceAuth);
        return 0;
    }
    Json::Value response;
    {
        Infra::CGuard g(m_loginLock);
        // Copied out so that m_loginLock is free again before sendResponse takes other locks.
        response = m_login_response;
    }
    if (response.isNull()) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,login response is NULL!\n", self(this));
        return -1;
    }
    sendResponse(response, nullptr);
    return 0;
}

void CRPCSession::CloseSession()
{
    LUMA_LOG(Infra::logLevelInfo, "this: %p, RPCSession[%d] destroy, CloseSession!\n", self(this), m_sessionId);
    // The session addresses itself, which is how handle_message tells a teardown from a close
    // asked for by another handler.
    if (Notify(GetID(), MSG_CLOSE, 0) < 0)
        LUMA_LOG(Infra::logLevelWarn, "this:%p,no network thread to close the session!\n", self(this));
}

void CRPCSession::Close()
{
    if (m_stream) {
        LUMA_LOG(Infra::logLevelInfo, "this: %p, net session[%d] Close!\n", self(this), m_sessionId);
        Notify(GetID(), MSG_CLOSE, 0);
        return;
    }
    LUMA_LOG(Infra::logLevelInfo, "this: %p, inproc session[%d] Close!\n", self(this), m_sessionId);
    // An in-process session does not tear down here; that starts when CloseSession runs, for
    // instance from the shared pointer's deleter.
    Notify(getPeerStreamId(), MSG_CLOSE, 0);
}

int CRPCSession::handle_close(NetFramework::CNetHandler*)
{
    {
        // A message still inside the lock finishes first.
        Infra::CGuard g(m_lock);
    }
    // The guard's scope has ended by now, as m_lock is a member and must be unlocked before it is
    // destroyed. Nothing may touch the object after this line.
    delete this;
    return 0;
}

int CRPCSession::handle_message(long from, int type, long attach)
{
    // Held for the whole message. set_service_auth and getPeerStreamId lock m_lock again on the
    // same thread, so the mutex has to allow that.
    Infra::CGuard g(m_lock);
    // Once teardown has changed the state, further messages are dropped, so a second MSG_CLOSE
    // cannot run it again.
    if (m_state != stateOpen)
        return 0;
    switch (type) {
    case MSG_CLOSE:
        if (from == GetID())
            teardown();
        else
            Close();
        break;
    case MSG_ILLEGAL_DATA:
        sendErrorResponse(Json::Value(), static_cast<int>(errorIllegalData));
        break;
    case MSG_SERVICE_AUTH:
        set_service_auth(reinterpret_cast<CRPCServiceBase*>(attach));
        break;
    default:
        break;
    }
    return 0;
}

// Under the session lock.
void CRPCSession::teardown()
{
    if (m_stream) {
        m_stream->DetachProc(CRPCUniformStream::MessageProc(&CRPCSession::onRequest, this));
        delete m_stream->Detach();
    }
    for (std::map<std::string, CRPCServiceBase*>::iterator it = m_serviceMap.begin(); it != m_serviceMap.end();) {
        CRPCServiceBase* service = it->second;
        // A busy service stays in the map, which keeps the session from closing below. An idle one
        // loses its session pointer before it is released, so getSession gives null from then on.
        if (service->busyCount() != 0) {
            ++it;
            continue;
        }
        service->setSession(nullptr);
        service->releaseService();
        it = m_serviceMap.erase(it);
    }
    int tasks;
    {
        Infra::CGuard g(m_taskLock);
        if (m_taskCount > 0) {
            // Queued tasks are dropped and taken off the count; what remains was no longer in a
            // queue. With 5 counted and 3 removed, 2 are left and the session goes to
            // stateClosing.
            m_taskCount -= CRPCThreadPool::instance()->RemoveTasks(this);
            if (m_taskCount < 0)
                m_taskCount = 0;
        }
        tasks = m_taskCount;
    }
    if (tasks == 0 && m_serviceMap.empty()) {
        m_state = stateClosed;
        // The base class is named on purpose: the session's own Close would only post another
        // message.
        NetFramework::CNetHandler::Close();
    } else {
        m_state = stateClosing;
    }
}

void CRPCSession::setPeerStreamId(long id)
{
    Infra::CGuard g(m_lock);
    m_peerStreamId = id;
}

long CRPCSession::getPeerStreamId()
{
    Infra::CGuard g(m_lock);
    return m_peerStreamId;
}

void CRPCSession::setMethodList(const std::list<std::string>& methods)
{
    Infra::CGuard g(m_methodLock);
    m_methods = methods;
}

int CRPCSession::getState()
{
    Infra::CGuard g(m_lock);
    return m_state;
}

int CRPCSession::getTaskCount()
{
    Infra::CGuard g(m_taskLock);
    return m_taskCount;
}

std::map<std::string, std::string> CRPCSession::getRouteMap()
{
    // Returned as a copy, so the caller can read it without the lock.
    Infra::CGuard g(m_lock);
    return m_routeMap;
}

std::size_t CRPCSession::serviceCount()
{
    Infra::CGuard g(m_lock);
    return m_serviceMap.size();
}

} // namespace RPCFramework
} // namespace Orvane
