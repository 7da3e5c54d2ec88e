#include "rpcframework/client/RPCModule.h"

#include <cstring>
#include <list>
#include <utility>
#include <vector>

#include "infra/LastError.h"
#include "infra/Log.h"
#include "infra/Timer.h"
#include "json/JsonAccess.h"
#include "netframework/SockAddrStorage.h"
#include "netframework/SockDgram.h"
#include "rpcframework/client/RPCModuleInternal.h"
#include "rpcframework/client/RPCProxy.h"

namespace Orvane {
namespace RPCFramework {

using Component::ServerInfo;
using JsonUtil::isIntegral;
using JsonUtil::isObjectOrNull;
using JsonUtil::member;

namespace {

const unsigned kTickMs = 500;

// Every module, ticked by one timer that runs while the list is not empty.
struct ModuleList
{
    Infra::CMutex lock;
    std::list<CRPCModule*> modules;
    Infra::CTimer timer{"RPCModuleTimer_Static"};
};

ModuleList& moduleList()
{
    static ModuleList list;
    return list;
}

// Built when the library loads.
const ModuleList& g_moduleListAtLoad = moduleList();

} // namespace

MessageNodePtr nullMessage()
{
    return MessageNodePtr(new MessageNode(Json::Value(), Memory::CPacket()));
}

CRPCModule::CRPCModule() : m_internal(new Internal)
{
    LUMA_LOG(Infra::logLevelTrace, "this:%p,RPCModule creat\n", static_cast<void*>(this));
    ModuleList& list = moduleList();
    Infra::CGuard g(list.lock);
    list.modules.push_back(this);
    if (!list.timer.isStarted())
        list.timer.start(Infra::CTimer::Proc(&CRPCModule::timer_proc), 0, kTickMs, 0, 60000);
}

CRPCModule::~CRPCModule()
{
    {
        ModuleList& list = moduleList();
        Infra::CGuard g(list.lock);
        for (std::list<CRPCModule*>::iterator it = list.modules.begin(); it != list.modules.end(); ++it) {
            if (*it == this) {
                list.modules.erase(it);
                break;
            }
        }
        if (list.modules.empty() && list.timer.isStarted())
            list.timer.stop();
    }
    serverinfo_free();
    delete m_internal;
    m_internal = nullptr;
    LUMA_LOG(Infra::logLevelTrace, "this:%p,RPCModule delete!\n", static_cast<void*>(this));
}

bool CRPCModule::IsTimerStarted()
{
    ModuleList& list = moduleList();
    Infra::CGuard g(list.lock);
    return list.timer.isStarted();
}

bool CRPCModule::serverinfo_cpy(const ServerInfo* src)
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return false;
    }
    if (!src || !src->address)
        return false;
    ServerInfo in = *src;
    in.mediaPort = 0;  // not part of a connection's description
    if (!in.clientType || !*in.clientType)
        in.clientType = "Orvane3.0";
    char local[64] = {0};
    if (!in.ipAddr || !*in.ipAddr) {
        // The unconnected UDP socket's address: the wildcard, which the proxy
        // replaces by the connection's own local address once it connects.
        NetFramework::CSockDgram udp;
        NetFramework::CSockAddrStorage addr;
        if (udp.Open() == 0 && udp.GetLocalAddr(addr) == 0)
            addr.GetIpStr(local, sizeof(local));
        in.ipAddr = local[0] ? local : "0.0.0.0";
    }
    Internal& st = *m_internal;
    st.copy.assign(in);
    st.info = st.copy.get();
    st.info.timeout = in.timeout;
    std::memcpy(st.info.reservedWords, in.reservedWords, sizeof(in.reservedWords));
    st.hasInfo = true;
    return true;
}

bool CRPCModule::serverinfo_free()
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return false;
    }
    m_internal->copy.assign(ServerInfo{});
    m_internal->info = ServerInfo{};
    m_internal->hasInfo = false;
    return true;
}

const ServerInfo* CRPCModule::GetServerInfo()
{
    if (!m_internal)
        return nullptr;
    Infra::CGuard g(m_internal->lock);
    return m_internal->hasInfo ? &m_internal->info : nullptr;
}

int CRPCModule::initProxy(const ServerInfo* info, int kind)
{
    Internal& st = *m_internal;
    Infra::CGuard g(st.lock);
    serverinfo_free();
    if (!serverinfo_cpy(info)) {
        LUMA_LOG(Infra::logLevelError, "this:%p,serverinfo_cpy failed\n", static_cast<void*>(this));
        serverinfo_free();
        return -1;
    }
    if (st.proxy) {
        LUMA_LOG(Infra::logLevelInfo, "this:%p,m_proxy[%p] is not null! close!\n",
                 static_cast<void*>(this), static_cast<void*>(st.proxy));
        st.proxy->Close(GetID());
        st.proxy = nullptr;
    }
    st.startFailure = ConnectFailure();
    st.proxy = CRPCProxy::Create(&st.info, GetID(), kind, nullptr, &st.startFailure);
    LUMA_LOG(Infra::logLevelDebug, "this:%p,create proxy: %p\n", static_cast<void*>(this),
             static_cast<void*>(st.proxy));
    if (!st.proxy) {
        serverinfo_free();
        // Its owner reports the failure with GetConnectFailure's cause.
        if (kind == CRPCProxy::kindOwnConnection)
            LUMA_LOG(Infra::logLevelDebug, "this:%p,create CRPCProxy error!\n", static_cast<void*>(this));
        else
            LUMA_LOG(Infra::logLevelWarn, "this:%p,Create Proxy failed\n", static_cast<void*>(this));
        Infra::setLastError(errorNetwork);
        return -1;
    }
    return 0;
}

int CRPCModule::Init(const ServerInfo* info)
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    if (!info || (info->passwordType && *info->passwordType && std::strcmp(info->passwordType, "Plain") != 0)) {
        LUMA_LOG(Infra::logLevelError, "this:%p,Param invalid\n", static_cast<void*>(this));
        return -1;
    }
    return initProxy(info, CRPCProxy::kindShareOrNew);
}

int CRPCModule::InitNewSession(const ServerInfo* info)
{
    if (!m_internal || !info) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    return initProxy(info, CRPCProxy::kindOwnConnection);
}

int CRPCModule::BlockCall(Json::Value& request, Json::Value& response, unsigned countdown,
                          Memory::CPacket* attachment, Memory::CPacket* responseAttachment)
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    Internal& st = *m_internal;
    st.lock.enter();
    if (!st.proxy) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,m_proxy is NULL, return -1\n", static_cast<void*>(this));
        st.lock.leave();
        return -1;
    }
    RequestNode node;
    node.type = CRPCProxy::requestCall;
    node.countdown = countdown;
    node.response = &response;
    node.responseAttachment = responseAttachment;
    int id = st.proxy->SendRequest(request, attachment, GetID(), CRPCProxy::requestCall, 0, 0);
    if (id < 0)
        LUMA_LOG(Infra::logLevelDebug, "this:%p,send failed! request_id[%d] < 0\n", static_cast<void*>(this), id);
    return awaitReply(id, node);
}

// Called with the module lock entered once, after the proxy was asked to
// send: a refused send (negative id) releases the lock with errorNetwork,
// otherwise the caller waits for the reply.
int CRPCModule::awaitReply(int id, RequestNode& node)
{
    if (id < 0) {
        Infra::setLastError(errorNetwork);
        m_internal->lock.leave();
        return id;
    }
    block_response(&id, node);
    return id;
}

void CRPCModule::block_response(int* id, RequestNode& node)
{
    Internal& st = *m_internal;
    Infra::CSemaphore semaphore(0);
    char status = 0;
    node.semaphore = &semaphore;
    node.status = &status;
    st.pending[*id] = node;
    st.lock.leave();
    semaphore.pend();
    {
        // The completing thread posts under the module lock: once we hold it,
        // it is done with our semaphore.
        Infra::CGuard g(st.lock);
    }
    switch (status) {
    case 'F':
        LUMA_LOG(Infra::logLevelInfo, "this:%p,block response request time out! id: %d\n",
                 static_cast<void*>(this), *id);
        Infra::setLastError(errorTimeout);
        *id = 0;
        break;
    case 'E':
        LUMA_LOG(Infra::logLevelInfo, "this:%p,block response network error! id: %d\n",
                 static_cast<void*>(this), *id);
        Infra::setLastError(errorNetwork);
        *id = -1;
        break;
    case 'K':
        LUMA_LOG(Infra::logLevelInfo, "this:%p,block response keep alive failed! id: %d\n",
                 static_cast<void*>(this), *id);
        Infra::setLastError(errorKeepAlive);
        *id = -1;
        break;
    default:
        break;
    }
}

bool CRPCModule::getResult(const Json::Value& reply, int* code)
{
    bool result = false;
    if (reply.isObject() && reply.isMember("result")) {
        const Json::Value& r = reply["result"];
        if (r.isBool())
            result = r.asBool();
        else
            result = !r.isNull();
    }
    if (code)
        *code = 200;
    const Json::Value& error = member(reply, "error");
    if (JsonUtil::hasMember(reply, "error") && isObjectOrNull(error)) {
        const Json::Value& c = member(error, "code");
        if (isIntegral(c)) {
            int value = JsonUtil::toInt32(c);
            Infra::setLastError(static_cast<std::uint32_t>(value));
            if (code)
                *code = value;
        }
    }
    return result;
}

bool CRPCModule::Fin()
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return false;
    }
    Infra::CGuard g(m_internal->lock);
    if (m_internal->closeFlag != 0)
        return false;
    ++m_internal->busy;
    return true;
}

void CRPCModule::Fout()
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return;
    }
    releaseHold();
}

// Ends one use of the busy count; the last one carries out a Close that
// came meanwhile.
void CRPCModule::releaseHold()
{
    Internal& st = *m_internal;
    st.lock.enter();
    if (st.busy > 0)
        --st.busy;
    bool closeNow = st.closeFlag == 1 && st.busy == 0;
    st.lock.leave();
    if (closeNow)
        NetFramework::CNetHandler::Close();
}

bool CRPCModule::IsBroken()
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return true;
    }
    Infra::CGuard g(m_internal->lock);
    return !m_internal->proxy || m_internal->proxy->IsBroken();
}

ConnectFailure CRPCModule::GetConnectFailure()
{
    if (!m_internal)
        return ConnectFailure();
    Infra::CGuard g(m_internal->lock);
    if (!m_internal->proxy)
        return m_internal->startFailure;
    return m_internal->proxy->GetFailure();
}

std::int64_t CRPCModule::handle_timeout(long)
{
    return 0;
}

// Completes one waiting request (under the module lock): a waiter gets the
// reply (status 'T') or a null value and is woken; an asynchronous request
// becomes a handler call. The caller erases the entry. An owned reply is
// no one else's (not queued, not stored) and is moved to the waiter.
void CRPCModule::completeRequest(ProcList& procs, int id, RequestNode& node, char status,
                                 const MessageNodePtr& reply, bool owned)
{
    if (node.semaphore) {
        if (status == 'T') {
            if (owned)
                *node.response = std::move(reply->message);
            else
                *node.response = reply->message;
            if (node.responseAttachment)
                *node.responseAttachment = reply->attachment;
        } else {
            *node.response = Json::Value();
            if (node.responseAttachment)
                *node.responseAttachment = Memory::CPacket();
        }
        *node.status = status;
        node.semaphore->post();
    } else if (node.replyHandler) {
        procs.add(static_cast<std::uint64_t>(static_cast<std::int64_t>(id)),
                  status == 'T' ? reply : nullMessage(), node.replyHandler);
    }
}

void CRPCModule::completeAll(ProcList& procs, char status)
{
    Internal& st = *m_internal;
    for (std::map<int, RequestNode>::iterator it = st.pending.begin(); it != st.pending.end(); ++it)
        completeRequest(procs, it->first, it->second, status, MessageNodePtr());
    st.pending.clear();
}

void CRPCModule::runHandlers(ProcList& procs)
{
    while (!procs.nodes.empty()) {
        ProcList::Node node = procs.nodes.front();
        procs.nodes.pop_front();
        std::uint32_t high = static_cast<std::uint32_t>(node.key >> 32);
        unsigned key = high != 0 ? high : static_cast<std::uint32_t>(node.key);
        (this->*node.handler)(node.message->message, node.message->attachment, key);
    }
}

int CRPCModule::handle_message(long from, int type, long attach)
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    Internal& st = *m_internal;
    ProcList procs;
    int result = 0;
    st.lock.enter();
    if (type == CRPCProxy::MSG_RPC_DISCONNECT && (!st.proxy || st.proxy->GetID() != from)) {
        // A loss posted by a proxy this module has since left (a failed
        // attempt before the retry on another port) must not end the calls
        // waiting on the current one.
        LUMA_LOG(Infra::logLevelDebug, "this:%p,ignore disconnect from old proxy %ld\n",
                 static_cast<void*>(this), from);
    } else if (type == CRPCProxy::MSG_RPC_DISCONNECT) {
        completeAll(procs, attach == 1 ? 'K' : 'E');
        result = -1;
    } else if (type == CRPCProxy::MSG_RPC_MESSAGE_ARRIVE) {
        proc_message_arrive(procs);
    } else if (type == CRPCProxy::MSG_RPC_REPLY) {
        CRPCProxy::DirectReply* reply = reinterpret_cast<CRPCProxy::DirectReply*>(attach);
        reply->taken = takeDirectReply(procs, from, reply->message);
    }
    st.lock.leave();
    if (type == CRPCProxy::MSG_RPC_DISCONNECT && !procs.nodes.empty())
        Infra::setLastError(attach == 1 ? errorKeepAlive : errorNetwork);
    runHandlers(procs);
    return result;
}

// A call's reply from the proxy's reading thread: taken when a caller
// waits for it in a plain call; everything else (subscriptions, logins,
// asynchronous requests, a reply nobody waits for) goes through the queue.
bool CRPCModule::takeDirectReply(ProcList& procs, long from, const MessageNodePtr& message)
{
    Internal& st = *m_internal;
    if (!message || !st.proxy || st.proxy->GetID() != from)
        return false;
    const int id = JsonUtil::toInt32(member(message->message, "id"));
    std::map<int, RequestNode>::iterator it = st.pending.find(id);
    if (it == st.pending.end() || !it->second.semaphore || it->second.type != CRPCProxy::requestCall)
        return false;
    // A taken reply goes nowhere else (the proxy queues only what is not
    // taken), so the waiter gets it without a copy.
    completeRequest(procs, id, it->second, 'T', message, true);
    st.pending.erase(it);
    return true;
}

void CRPCModule::Close()
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return;
    }
    Internal& st = *m_internal;
    ProcList procs;
    st.lock.enter();
    LUMA_LOG(Infra::logLevelDebug, "this:%p,CRPCModule::Close! m_proxy: %p\n", static_cast<void*>(this),
             static_cast<void*>(st.proxy));
    st.closeFlag = 1;
    completeAll(procs, 'F');
    if (st.proxy) {
        st.proxy->Close(GetID());
        st.proxy = nullptr;
    }
    if (!procs.nodes.empty()) {
        // The handlers run without the lock; meanwhile a caller's Fout could
        // carry out the close and free the module. A hold of our own keeps
        // it, and its release closes once no caller is left.
        ++st.busy;
        st.lock.leave();
        Infra::setLastError(errorTimeout);
        runHandlers(procs);
        releaseHold();
        return;
    }
    bool closeNow = st.busy == 0;
    st.lock.leave();
    if (closeNow)
        NetFramework::CNetHandler::Close();
}

// One module's share of a tick: counts its requests down and completes the
// expired ones. True when handler calls were collected; the module is then
// held busy until they ran, so that a Close meanwhile cannot free it.
bool CRPCModule::over_time(ProcList& procs)
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return false;
    }
    Internal& st = *m_internal;
    Infra::CGuard g(st.lock);
    for (std::map<int, RequestNode>::iterator it = st.pending.begin(); it != st.pending.end();) {
        RequestNode& node = it->second;
        if (node.countdown > 0)
            --node.countdown;
        if (node.countdown > 0) {
            ++it;
            continue;
        }
        LUMA_LOG(Infra::logLevelWarn, "this:%p,CRPCModule::handle_timeout request[id: %d] call timeout\n",
                 static_cast<void*>(this), it->first);
        completeRequest(procs, it->first, node, 'F', MessageNodePtr());
        it = st.pending.erase(it);
    }
    if (procs.nodes.empty())
        return false;
    ++st.busy;
    return true;
}

// The tick. Handlers of timed-out asynchronous requests run after the walk,
// with no lock held, so that one may close or call into any module.
void CRPCModule::timer_proc(unsigned long)
{
    std::vector<std::pair<CRPCModule*, ProcList> > due;
    {
        ModuleList& list = moduleList();
        Infra::CGuard g(list.lock);
        for (std::list<CRPCModule*>::iterator it = list.modules.begin(); it != list.modules.end(); ++it) {
            if (!*it) {
                LUMA_LOG(Infra::logLevelError, "NULL pointer in module list!\n");
                continue;
            }
            ProcList procs;
            if ((*it)->over_time(procs))
                due.push_back(std::make_pair(*it, procs));
        }
    }
    for (size_t i = 0; i < due.size(); ++i) {
        Infra::setLastError(errorTimeout);
        due[i].first->runHandlers(due[i].second);
        due[i].first->releaseHold();
    }
}

} // namespace RPCFramework
} // namespace Orvane
