/*
 * Lets several modules of a process share one logged-in RPC connection to a device, keeping a
 * process-wide list of connections matched by server description. Create finds or builds a proxy
 * and Start connects it. Modules then go through Login, SendRequest, FetchMessage, Logout and
 * Close, each identifying itself by its module id. Incoming messages enter at onMessage, are
 * dispatched by the connection state, and land in a queue per module or go straight to a blocked
 * caller. The proxy lock guards the state, maps and queues, the list lock guards the shared
 * entries, and where both are held the proxy lock is taken first.
 */
#include "rpcframework/client/RPCProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>

#include "infra/Log.h"
#include "json/JsonAccess.h"
#include "rpcframework/common/RPCLog.h"
#include "netframework/GetHostByName.h"
#include "netframework/SockAddrIPv4.h"
#include "netframework/SockAddrIPv6.h"
#include "netframework/SockAddrStorage.h"
#include "netframework/SockStream.h"
#include "rpcframework/client/SubscriptionKey.h"
#include "rpcframework/common/RPCUniformStream.h"

namespace Orvane {
namespace RPCFramework {

using Component::ServerInfo;
using JsonUtil::hasMember;
using JsonUtil::isIntegral;
using JsonUtil::isObjectOrNull;
using JsonUtil::member;

namespace {

// The unspecified address (0.0.0.0, ::) names no device: a connect to it
// reaches whatever listens on this host.
bool unspecifiedAddress(const NetFramework::CSockAddr& addr)
{
    // sockaddr_storage is large enough for either family, so the family can be read before
    // choosing the cast.
    struct sockaddr_storage ss;
    std::memset(&ss, 0, sizeof(ss));
    // No family (a name that did not resolve): the connect fails by itself.
    if (!addr.GetAddr(reinterpret_cast<struct sockaddr*>(&ss)))
        return false;
    // Zero reads the same in both byte orders, so no ntohl is needed.
    if (ss.ss_family == AF_INET)
        return reinterpret_cast<const struct sockaddr_in&>(ss).sin_addr.s_addr == 0;
    if (ss.ss_family != AF_INET6)
        return false;
    const struct in6_addr& ip = reinterpret_cast<const struct sockaddr_in6&>(ss).sin6_addr;
    static const unsigned char mappedAny[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
    // The macro is true for :: alone, so the mapped form needs its own comparison.
    return IN6_IS_ADDR_UNSPECIFIED(&ip) || std::memcmp(ip.s6_addr, mappedAny, 16) == 0;
}

// Connects the stream to a device address; -1 for the unspecified one.
int connectTo(CRPCUniformStream& stream, long id, NetFramework::CSockAddr& addr, const char* text, int timeoutUs)
{
    if (unspecifiedAddress(addr)) {
        // The failure itself is reported by the caller.
        LUMA_LOG(Infra::logLevelInfo, "address \"%s\" is the unspecified address, not connecting\n", text);
        return -1;
    }
    return stream.Connect(id, &addr, timeoutUs);
}

// The address a text denotes, for comparing descriptions: "localhost" and
// "127.0.0.1" are one address, so are "::1" and "0:0:0:0:0:0:0:1".
struct AddressValue
{
    // Family and bytes mean something only when this is true; otherwise sameAddress falls back to
    // the text.
    bool resolved = false;
    int family = 0;
    // An IPv4 address fills the first 4 bytes and the rest stay zero, which lets sameAddress
    // compare all 16 bytes for both families.
    unsigned char bytes[16] = {0};
    std::string text;
    // Tells a null text from an empty one, which the string alone could not do.
    bool present = false;
};

// Each early return leaves resolved false but keeps the text, so a name that cannot be resolved
// can still be compared with an identical spelling.
AddressValue addressValue(const char* text)
{
    AddressValue v;
    if (!text)
        return v;
    v.present = true;
    v.text = text;
    NetFramework::CSockAddrStorage storage;
    if (storage.SetAddr(text, 1) != 0)
        return v;
    struct sockaddr_storage raw;
    std::memset(&raw, 0, sizeof(raw));
    struct sockaddr* sa = storage.GetAddr(reinterpret_cast<struct sockaddr*>(&raw));
    if (!sa)
        return v;
    if (sa->sa_family == AF_INET) {
        const struct sockaddr_in* in4 = reinterpret_cast<const struct sockaddr_in*>(sa);
        v.family = AF_INET;
        std::memcpy(v.bytes, &in4->sin_addr, 4);
        v.resolved = true;
    } else if (sa->sa_family == AF_INET6) {
        const struct sockaddr_in6* in6 = reinterpret_cast<const struct sockaddr_in6*>(sa);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            v.family = AF_INET;
            std::memcpy(v.bytes, in6->sin6_addr.s6_addr + 12, 4);
        } else {
            v.family = AF_INET6;
            std::memcpy(v.bytes, &in6->sin6_addr, 16);
        }
        v.resolved = true;
    }
    return v;
}

bool sameAddress(const AddressValue& a, const AddressValue& b)
{
    if (a.resolved && b.resolved)
        return a.family == b.family && std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0;
    // A text that names no address (an adopted socket needs none) is
    // compared as it stands.
    return a.present == b.present && a.text == b.text;
}

// Two nulls are equal here, but null and an empty string are not. bothEqual differs in that it
// rejects two nulls.
bool sameText(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

// Both present and equal.
bool bothEqual(const char* a, const char* b)
{
    return a && b && std::strcmp(a, b) == 0;
}

// Equal when both are present; absent on either side counts as equal.
bool equalWhenBoth(const char* a, const char* b)
{
    return !a || !b || std::strcmp(a, b) == 0;
}

// Holds the two addresses of a server description in comparable form, so a search through the list
// does not resolve the stored entries again for every comparison.
struct ServerKey
{
    AddressValue address;
    AddressValue local;
};

ServerKey serverKey(const ServerInfo& info)
{
    ServerKey key;
    key.address = addressValue(info.address);
    key.local = addressValue(info.ipAddr);
    return key;
}

// Decides whether two descriptions may share a connection. User name and password must be present
// on both sides, while the fields under equalWhenBoth act as wildcards when null. The relation is
// therefore not transitive: an entry without a deviceId matches both "A" and "B", though these do
// not match each other. The timeout and connectType take no part. The sockets are passed
// separately because a list entry may have given up its handle while its copied info still holds
// the number.
bool sameServer(const ServerInfo& a, const ServerKey& ka, int socketA, const ServerInfo& b,
                const ServerKey& kb, int socketB)
{
    return sameAddress(ka.address, kb.address) && a.port == b.port
        && bothEqual(a.userName, b.userName) && bothEqual(a.password, b.password)
        && sameText(a.clientType, b.clientType) && sameAddress(ka.local, kb.local)
        && a.loginType == b.loginType && equalWhenBoth(a.authorityType, b.authorityType)
        && equalWhenBoth(a.authorityInfo, b.authorityInfo) && socketA == socketB
        && equalWhenBoth(a.passwordType, b.passwordType) && equalWhenBoth(a.deviceId, b.deviceId)
        && equalWhenBoth(a.proxyToken, b.proxyToken) && equalWhenBoth(a.reservedText, b.reservedText);
}

// One shared connection. An entry whose connection broke stays listed until its last user closes,
// so a dead and a usable entry for the same server can exist side by side.
struct ProxyEntry
{
    std::unique_ptr<Component::CServerInfoCopy> info;
    ServerKey key;
    int socket = 0;  // the adopted socket handle; lost when the entry dies
    int state = 0;   // 0 usable, -1 dead (never shared again)
    // Not owned by the entry: the proxy deletes itself in handle_close, after Close has removed
    // the entry.
    CRPCProxy* proxy = nullptr;
    // Raised by Create and lowered by Close; the entry is erased at zero. Logout also reads it to
    // see whether anybody else still holds the connection.
    int users = 0;
};

// The lock covers the entries and their fields. A thread that needs a proxy's own lock as well
// must take that one first, as Close and Logout do; the reverse order could deadlock with them.
struct ProxyList
{
    Infra::CMutex lock;
    std::list<ProxyEntry> entries;

    // Call with the list lock held and keep it while using the iterator. The result is end() for a
    // proxy with its own connection, since Create does not list those.
    std::list<ProxyEntry>::iterator find(const CRPCProxy* proxy)
    {
        std::list<ProxyEntry>::iterator it = entries.begin();
        while (it != entries.end() && it->proxy != proxy)
            ++it;
        return it;
    }
};

// A function-local static is constructed once, on first use, so other static initialisers can call
// this regardless of their order.
ProxyList& proxyList()
{
    static ProxyList list;
    return list;
}

// Built when the library loads.
const ProxyList& g_proxyListAtLoad = proxyList();

void* self(const CRPCProxy* proxy)
{
    return const_cast<void*>(static_cast<const void*>(proxy));
}

// A missing member and one that is not a string both give an empty text, so callers comparing two
// results treat these cases as equal.
std::string textOfMember(const Json::Value& v, const char* name)
{
    const Json::Value& m = member(v, name);
    return m.isString() ? m.asString() : std::string();
}

std::string paramText(const Json::Value& request, const char* name)
{
    return textOfMember(member(request, "params"), name);
}

} // namespace

// Builds both keys on each call, so it may resolve up to four address texts.
bool CRPCProxy::IsSameServer(const ServerInfo& a, const ServerInfo& b)
{
    return sameServer(a, serverKey(a), a.socket, b, serverKey(b), b.socket);
}

// The request counter starts at 1 because the first login step uses id 1 without drawing from it;
// the first id drawn is therefore 2. The keep-alive half interval of 15 applies until a reply
// supplies another value.
CRPCProxy::CRPCProxy(bool ownConnection)
    : m_stream(nullptr), m_state(stateCreated), m_login_index(0), m_request_counter(1), m_session_id(0),
      m_keepalive_tries(1), m_keepalive_timer(0), m_keepalive_half(15), m_own_connection(ownConnection),
      m_default_module(0), m_first_success(false)
{
    LUMA_LOG(Infra::logLevelTrace, "this:%p,CRPCProxy created\n", self(this));
}

// The timer goes first so that it cannot fire on a half-destroyed proxy. The callback is detached
// before the stream is closed for the same reason: onMessage must not be called during or after
// destruction.
CRPCProxy::~CRPCProxy()
{
    LUMA_LOG(Infra::logLevelTrace, "this:%p,CRPCProxy delete! m_stream: %p\n", self(this),
             static_cast<void*>(m_stream));
    if (m_keepalive_timer != 0) {
        DestroyTimer(m_keepalive_timer);
        m_keepalive_timer = 0;
    }
    if (m_stream) {
        m_stream->DetachProc(CRPCUniformStream::MessageProc(&CRPCProxy::onMessage, this));
        m_stream->Close();
        m_stream = nullptr;
    }
}

// The proxy ends its own life here, so it must come from new, as in Create, and nothing may touch
// it after this call.
int CRPCProxy::handle_close(NetFramework::CNetHandler*)
{
    delete this;
    return 0;
}

// Returns a proxy on which the caller counts as a user and which it must give back with Close, or
// null. The failure argument is written only when Start fails; after invalid parameters,
// unresolved addresses or a search without a match it is left untouched.
CRPCProxy* CRPCProxy::Create(const ServerInfo* info, long moduleId, int kind, const char*,
                             ConnectFailure* failure)
{
    if (!info || !info->address || info->port == 0 || !info->clientType || !info->ipAddr) {
        LUMA_LOG(Infra::logLevelError, "Param error, ServerInfo invalid\n");
        return nullptr;
    }
    CRPCProxy* proxy = nullptr;
    if (kind == kindOwnConnection) {
        proxy = new CRPCProxy(true);
    } else {
        // The key is built before the list lock is taken, so a slow name lookup does not hold up
        // other users of the list.
        ServerKey key = serverKey(*info);
        // An adopted socket is already connected, so unresolved addresses are tolerated for it and
        // compared as text.
        if (info->socket == 0 && (!key.address.resolved || !key.local.resolved)) {
            LUMA_LOG(Infra::logLevelError, "SetAddr for %s/%s failed\n", info->address, info->ipAddr);
            return nullptr;
        }
        ProxyList& list = proxyList();
        // One lock spans the search and the insertion, so two callers with the same server cannot
        // both miss and create two entries.
        Infra::CGuard g(list.lock);
        for (std::list<ProxyEntry>::iterator it = list.entries.begin(); it != list.entries.end(); ++it) {
            // A dead entry is passed over even if it matches, which lets a caller get a fresh
            // connection while older users still hold the broken one.
            if (it->state == -1 || !it->proxy)
                continue;
            if (sameServer(it->info->get(), it->key, it->socket, *info, key, info->socket)) {
                // Counting the user while the list is locked keeps a concurrent Close from
                // reaching zero and removing the proxy between here and Start.
                ++it->users;
                proxy = it->proxy;
                break;
            }
        }
        if (!proxy && kind == kindShareOrNew) {
            proxy = new CRPCProxy(false);
            ProxyEntry entry;
            entry.info.reset(new Component::CServerInfoCopy(*info));
            entry.key = key;
            entry.socket = info->socket;
            entry.proxy = proxy;
            entry.users = 1;
            list.entries.push_back(std::move(entry));
        }
    }
    // Runs after the list lock is released, because Start takes the proxy lock and on failure the
    // list lock inside it. If several callers arrive together, the first to get the proxy lock
    // connects and the others just join.
    if (proxy && proxy->Start(info, moduleId) < 0) {
        // The module's owner reports the failure once, with its cause.
        ConnectFailure cause = proxy->GetFailure();
        LUMA_LOG(Infra::logLevelDebug, "start Proxy[%p] error, server[%s:%d] %s\n", self(proxy), info->address,
                 static_cast<int>(info->port), cause.describe().c_str());
        if (failure)
            *failure = cause;
        // Gives back the user counted above. A failed Start has not registered the module, so 0
        // can stand in for its id. The cause was copied out earlier because this call may end the
        // proxy.
        proxy->Close(0);
        proxy = nullptr;
    }
    LUMA_LOG(Infra::logLevelInfo, "create a new Proxy: %p\n", self(proxy));
    return proxy;
}

// Connects on the first call and only registers the module on later ones. The proxy lock is held
// throughout, so a second caller sees the finished outcome. A return of 0 does not mean connected:
// in the ordinary case MSG_RPC_CONNECTED still has to arrive.
int CRPCProxy::Start(const ServerInfo* info, long moduleId)
{
    if (!info)
        return -1;
    Infra::CGuard g(m_lock);
    // A broken proxy is not connected again; callers have to obtain a new one from Create.
    if (m_state == stateBroken)
        return -1;
    if (m_state != stateCreated) {
        m_users.push_back(moduleId);
        return 0;
    }
    m_stream = new CRPCUniformStream("Client");
    LUMA_LOG(Infra::logLevelInfo, "this: %p, Create CRPCUniformStream: %p\n", self(this), static_cast<void*>(m_stream));
    // Attached before any connect so that no early message is missed.
    m_stream->AttachProc(CRPCUniformStream::MessageProc(&CRPCProxy::onMessage, this));
    int r;
    bool inproc = false;
    bool adopted = false;
    if (info->connectType == 4) {
        LUMA_LOG(Infra::logLevelInfo, "this: %p, inproc connect! uniformStream: %p \n", self(this),
                 static_cast<void*>(m_stream));
        r = m_stream->Connect(GetID(), nullptr, 2000000);
        inproc = true;
    } else if (info->socket != 0) {
        NetFramework::CSockStream* sock = new NetFramework::CSockStream();
        sock->Attach(info->socket);
        // The handle is wrapped rather than opened here. If the stream refuses it, the wrapper
        // must let go of the handle before it is deleted.
        r = m_stream->Attach(GetID(), sock, nullptr, 0);
        if (r < 0) {
            sock->Detach();  // the handle stays the caller's
            delete sock;
        }
        adopted = true;
    } else {
        const std::uint16_t port = static_cast<std::uint16_t>(info->port);
        // The description's timeout is multiplied by 1000 for the stream: 3000 milliseconds become
        // 3000000 microseconds.
        const int timeoutUs = static_cast<int>(info->timeout) * 1000;
        // Recorded before the attempt so that any failure can name the server; takeStreamFailure
        // adds only the cause and error.
        m_failure.host = info->address;
        m_failure.port = port;
        NetFramework::CSockAddrIPv6 addr6;
        NetFramework::CSockAddrIPv4 addr4;
        NetFramework::CSockAddr* addr = &addr4;
        int set;
        if (std::strchr(info->address, ':')) {
            set = addr6.SetAddr(info->address, port);
            addr = &addr6;
        } else {
            set = addr4.SetAddr(info->address, port);
        }
        if (set < 0) {
            // A name that does not resolve never reaches a connect.
            m_failure.cause = ConnectFailure::resolve;
            m_failure.error = NetFramework::CGetHostByName::LastError();
            r = -1;
        } else {
            r = connectTo(*m_stream, GetID(), *addr, info->address, timeoutUs);
            if (r < 0)
                takeStreamFailure();
        }
    }
    if (r >= 0) {
        m_users.push_back(moduleId);
        if (inproc) {
            m_state = stateConnected;
        } else if (adopted) {
            // An adopted socket is connected already and no connect event
            // follows: start the login now.
            m_state = stateConnected;
            sendPendingLogin();
        } else {
            // The login has to wait for the connect event; handle_message moves on only from this
            // state.
            m_state = stateStarted;
        }
        return 0;
    }
    LUMA_LOG(Infra::logLevelDebug, "this:%p,Connect failed\n", self(this));
    // Detach first, then close, as in the destructor. The list entry is only marked dead here,
    // since the failing caller's Close still has to find it and count itself out.
    m_stream->DetachProc(CRPCUniformStream::MessageProc(&CRPCProxy::onMessage, this));
    m_stream->Close();
    m_stream = nullptr;
    m_state = stateBroken;
    markEntryDead();
    return -1;
}

// Under the proxy lock; takes the proxy-list lock.
void CRPCProxy::markEntryDead()
{
    ProxyList& list = proxyList();
    Infra::CGuard g(list.lock);
    std::list<ProxyEntry>::iterator it = list.find(this);
    // A proxy with its own connection has no entry, so nothing happens for it. Repeated calls are
    // harmless too.
    if (it != list.entries.end() && it->state != -1) {
        it->socket = 0;
        it->state = -1;
    }
}

void CRPCProxy::fillLocalAddress(Json::Value& request)
{
    Json::Value& params = request["params"];
    const std::string ip = textOfMember(params, "ipAddr");
    if (!ip.empty() && ip != "0.0.0.0")
        return;
    // Room enough for the longest textual IPv6 address, 45 characters and the terminator.
    char buffer[64] = {0};
    if (m_stream && m_stream->GetLocalIp(buffer))
        params["ipAddr"] = buffer;
}

// Sends the login request of the lowest waiting module; the others wait for
// the same reply.
int CRPCProxy::sendPendingLogin()
{
    if (m_pending_logins.empty() || !m_stream)
        return -1;
    // The map is ordered by id, so its first element is the lowest. Working on a copy leaves the
    // waiting entry as it was stored; it stays in the map until the reply is handed out.
    Json::Value request = m_pending_logins.begin()->second;
    fillLocalAddress(request);
    m_stream->Send(request, nullptr);
    // Set after Send, yet the reply cannot overtake it: callers hold the proxy lock, and onMessage
    // needs that lock to process a message.
    m_state = stateFirstSent;
    return 0;
}

// Handles the stream's connect and disconnect events. If no login is waiting at connect time, the
// state simply stays connected and the first Login sends its request itself.
int CRPCProxy::handle_message(long from, int type, long)
{
    Infra::CGuard g(m_lock);
    if (type == MSG_RPC_CONNECTED) {
        if (m_state == stateStarted) {
            m_state = stateConnected;
            sendPendingLogin();
        }
    } else if (type == MSG_RPC_DISCONNECT) {
        // Taken before breakProxy so that a module reacting to the disconnect finds the cause
        // through GetFailure.
        takeStreamFailure();
        // The modules' owners report it, once, with this cause.
        LUMA_LOG(Infra::logLevelDebug, "this: %p, connect error! from_id: %ld, %s\n", self(this), from,
                 m_failure.reason().c_str());
        breakProxy(false);
    }
    return 0;
}

// Under the proxy lock: the stream's cause, with this proxy's server.
void CRPCProxy::takeStreamFailure()
{
    // The first cause wins: a later disconnect does not replace a reason that is already recorded.
    if (!m_stream || !m_failure.empty())
        return;
    ConnectFailure seen = m_stream->failure();
    m_failure.cause = seen.cause;
    m_failure.error = seen.error;
}

ConnectFailure CRPCProxy::GetFailure()
{
    Infra::CGuard g(m_lock);
    return m_failure;
}

// The connection is unusable for everyone: every module is told once.
void CRPCProxy::breakProxy(bool keepAliveFailed)
{
    // Marking the entry dead first stops Create from handing the proxy to further modules. Queued
    // messages are kept, so a module can still fetch what arrived before the break. Clearing the
    // user list is what makes a second call notify nobody.
    markEntryDead();
    m_request_map.clear();
    m_pending_logins.clear();
    for (std::list<long>::iterator it = m_users.begin(); it != m_users.end(); ++it)
        Notify(*it, MSG_RPC_DISCONNECT, keepAliveFailed ? 1 : 0);
    m_users.clear();
    m_state = stateBroken;
}

// Under the proxy lock. Modules that left the proxy get nothing: their
// queue would never be drained.
void CRPCProxy::queueMessage(long moduleId, const MessageNodePtr& message)
{
    bool user = false;
    for (std::list<long>::iterator it = m_users.begin(); it != m_users.end() && !user; ++it)
        user = *it == moduleId;
    if (!user)
        return;
    // Creates the module's queue on its first message. The queue remains after being emptied, and
    // Login and Logout take its presence as a sign that the module has received something here.
    m_response_map[moduleId].push_back(message);
    // Follows the push so that a module answering the notice with FetchMessage finds the message.
    Notify(moduleId, MSG_RPC_MESSAGE_ARRIVE, 0);
}

// Gives a module that comes late the reply an earlier one received, in a node of its own with an
// empty attachment.
void CRPCProxy::deliverStoredReply(long moduleId, const Json::Value& reply)
{
    queueMessage(moduleId, MessageNodePtr(new MessageNode(reply, Memory::CPacket())));
}

// Hands one reply to every module waiting for a login. The new state must be set beforehand,
// because each module counts as logged in only if the state already says so.
void CRPCProxy::replyToPending(const MessageNodePtr& message)
{
    for (std::map<long, Json::Value>::iterator it = m_pending_logins.begin(); it != m_pending_logins.end(); ++it) {
        if (m_state == stateLoggedIn)
            ++m_login_index;
        queueMessage(it->first, message);
    }
    m_pending_logins.clear();
}

// Both login steps of all modules run through here, but each step goes over the wire once. The
// return value is the id of the reply to wait for, 1 for the first step and 2 for the second, or
// -1. Module ids are zero or negative.
int CRPCProxy::Login(Json::Value& request, long moduleId, int step)
{
    if (moduleId > 0 || request.isNull() || (step != 1 && step != 2))
        return -1;
    Infra::CGuard g(m_lock);
    // The first request of each step becomes the reference. Later modules must agree with it in
    // method and the four parameters, since they will be given the answer to that request.
    Json::Value& stored = m_login_request[step - 1];
    if (stored.isNull()) {
        stored = request;
    } else {
        static const char* const kParams[] = {"userName", "password", "clientType", "ipAddr"};
        if (textOfMember(request, "method") != textOfMember(stored, "method"))
            return -1;
        for (const char* name : kParams) {
            if (paramText(request, name) != paramText(stored, name))
                return -1;
        }
    }

    // A module waits for each reply before its next step, so a stored first
    // reply finds at most one message (states 4, 6) or none (state 5) queued.
    auto queueWithin = [this, moduleId](size_t limit) {
        std::map<long, MessageQueue>::iterator q = m_response_map.find(moduleId);
        LUMA_LOG(Infra::logLevelInfo, "this:%p,m_response_map size = %zu\n", self(this), m_response_map.size());
        if (q == m_response_map.end())
            return true;
        LUMA_LOG(Infra::logLevelInfo, "this:%p,m_response_map list size = %d\n", self(this),
                 static_cast<int>(q->second.size()));
        return q->second.size() <= limit;
    };

    switch (m_state) {
    case stateCreated:
    case stateStarted:
    case stateFirstSent:
        // Only queued: either the connect event sends the lowest waiting request, or the reply
        // already under way answers this module as well.
        request["id"] = 1;
        request["session"] = 0;
        m_pending_logins[moduleId] = request;
        return 1;
    case stateConnected:
        request["id"] = 1;
        request["session"] = 0;
        if (!m_stream)
            return -1;
        fillLocalAddress(request);
        // Nobody has sent a login yet, so this module does it for all. It joins the waiting ones
        // like any other and gets its reply from replyToPending.
        m_pending_logins[moduleId] = request;
        m_stream->Send(request, nullptr);
        m_state = stateFirstSent;
        return 1;
    case stateChallenged:
        if (step == 1) {
            if (!queueWithin(1))
                return -1;
            deliverStoredReply(moduleId, m_login_reply[0]);
            return 1;
        } else {
            // Nothing else draws an id before the login succeeds, so the counter goes from 1 to 2
            // here. Modules that join in the next state rely on this when they are told to wait
            // for 2.
            int id = ++m_request_counter;
            request["id"] = id;
            request["session"] = m_session_id;
            fillLocalAddress(request);
            {
                ProxyList& list = proxyList();
                Infra::CGuard lg(list.lock);
                std::list<ProxyEntry>::iterator it = list.find(this);
                // sameServer rejects a null user name, so an entry created without one could not
                // match anybody. The name now used for the login takes its place.
                if (it != list.entries.end() && !it->info->get().userName)
                    it->info->setUserName(paramText(request, "userName").c_str());
            }
            if (!m_stream)
                return -1;
            m_stream->Send(request, nullptr);
            m_state = stateSecondSent;
            m_pending_logins[moduleId] = request;
            return id;
        }
    case stateSecondSent:
        if (step == 1) {
            if (!queueWithin(0))
                return -1;
            deliverStoredReply(moduleId, m_login_reply[0]);
            return 1;
        }
        // The second request is on its way already; this module only waits for the same answer.
        m_pending_logins[moduleId] = request;
        return 2;
    case stateLoggedIn:
        if (step == 1) {
            if (!queueWithin(1))
                return -1;
            deliverStoredReply(moduleId, m_login_reply[0]);
            // If the first step alone sufficed, this module's login is complete and is counted.
            // Otherwise it is counted when its second step gets the stored reply below.
            if (m_first_success)
                ++m_login_index;
            return 1;
        }
        if (m_first_success) {
            LUMA_LOG(Infra::logLevelError, "this:%p,login first success, should not login second times!!!!!!\n",
                     self(this));
            return -1;
        }
        // The first step would have created a queue, so a module without one has not gone through
        // it.
        if (m_response_map.find(moduleId) == m_response_map.end()) {
            LUMA_LOG(Infra::logLevelFatal,
                     "this:%p,incoming response with obj_id[%ld] not found in response_map\n", self(this), moduleId);
            return -1;
        }
        deliverStoredReply(moduleId, m_login_reply[1]);
        ++m_login_index;
        return 2;
    case stateBroken:
        // breakProxy reached only the modules registered at that time, so one that tries to log in
        // afterwards is told here.
        Notify(moduleId, MSG_RPC_DISCONNECT, 0);
        return -1;
    default:
        return -1;
    }
}

// Undoes one counted login. The real request goes out for an own connection, for a direct call, or
// when no counted login is left and the entry has a single user. With two logins the first logout
// takes the count from 2 to 1 and is answered locally.
int CRPCProxy::Logout(Json::Value& request, long moduleId, bool direct)
{
    if (moduleId > 0 || request.isNull())
        return -1;
    Infra::CGuard g(m_lock);
    if (m_state != stateLoggedIn)
        return -1;
    ProxyList& list = proxyList();
    Infra::CGuard lg(list.lock);
    if (m_login_index == 0) {
        LUMA_LOG(Infra::logLevelError, "this:%p,logout without a login on this connection\n", self(this));
        return -1;
    }
    // A locally answered logout draws an id too, so it cannot collide with a request in flight.
    int id = ++m_request_counter;
    --m_login_index;
    std::list<ProxyEntry>::iterator entry = list.find(this);
    const bool found = entry != list.entries.end();
    if (!m_own_connection && !direct && (m_login_index != 0 || !found || entry->users != 1)) {
        // Other logins still use the connection: answer here.
        if (m_response_map.find(moduleId) == m_response_map.end()) {
            LUMA_LOG(Infra::logLevelError, "this:%p,rpc_assert:m_response_map.find(obj_id[%ld]) failed!\n",
                     self(this), moduleId);
            return -1;
        }
        Json::Value reply;
        reply["result"] = true;
        reply["id"] = id;
        queueMessage(moduleId, MessageNodePtr(new MessageNode(reply, Memory::CPacket())));
        return id;
    }
    // Marked dead before the request goes out, so that Create cannot add a module to a session
    // that is ending.
    if (!m_own_connection && found) {
        entry->socket = 0;
        entry->state = -1;
    }
    request["session"] = m_session_id;
    request["id"] = id;
    if (!m_stream)
        return -1;
    m_stream->Send(request, nullptr);
    m_state = stateLogoutSent;
    // procLogoutResponse recognises the reply by this record and finds the module to tell.
    m_request_map[id] = RequestEntry{moduleId, requestLogout, 0, 0};
    return id;
}

// Ends one module's use, and the connection with the last user. The locks are left by hand because
// the handler's Close leads to handle_close, which deletes the proxy together with its lock; a
// guard would still have to release it afterwards.
void CRPCProxy::Close(long moduleId)
{
    m_lock.enter();
    if (m_own_connection) {
        m_lock.leave();
        NetFramework::CNetHandler::Close();
        return;
    }
    ProxyList& list = proxyList();
    list.lock.enter();
    std::list<ProxyEntry>::iterator entry = list.find(this);
    // The last user has already closed this proxy, so a further call does nothing.
    if (entry == list.entries.end()) {
        list.lock.leave();
        m_lock.leave();
        return;
    }
    // Others remain, so only this module's traces go. Replies to its erased requests then match
    // nothing, and notifications for its subscriptions are dropped by queueMessage because it is
    // no longer a user.
    if (--entry->users > 0) {
        m_response_map.erase(moduleId);
        for (std::map<int, RequestEntry>::iterator it = m_request_map.begin(); it != m_request_map.end();) {
            if (it->second.moduleId == moduleId)
                it = m_request_map.erase(it);
            else
                ++it;
        }
        m_users.remove(moduleId);
        m_pending_logins.erase(moduleId);
        if (m_default_module == moduleId)
            m_default_module = 0;
        list.lock.leave();
        m_lock.leave();
        return;
    }
    // Erased while both locks are held, so no new user can find the proxy once the count is zero.
    list.entries.erase(entry);
    list.lock.leave();
    const int session = m_session_id;
    m_lock.leave();
    LUMA_LOG(Infra::logLevelInfo, "this: %p, CRPCProxy::Close, user_index = 0, Close!session: %d\n", self(this),
             session);
    NetFramework::CNetHandler::Close();
}

// Stamps session and id into the caller's request and returns the id, which the reply will carry.
// The sid and proc are kept with it for procSubscribeResponse and procUnsubscribeResponse. Id 0 is
// refused because it stands for no module.
int CRPCProxy::SendRequest(Json::Value& request, Memory::CPacket* attachment, long moduleId, int type,
                           std::uint32_t sid, std::uint32_t proc)
{
    if (moduleId >= 0 || request.isNull())
        return -1;
    Infra::CGuard g(m_lock);
    if (m_state != stateLoggedIn)
        return -1;
    int id = ++m_request_counter;
    request["session"] = m_session_id;
    request["id"] = id;
    if (!m_stream)
        return -1;
    m_stream->Send(request, attachment);
    m_request_map[id] = RequestEntry{moduleId, type, sid, proc};
    return id;
}

// Returns the oldest message, or -1 at once if there is none; it does not wait. Modules call it
// after MSG_RPC_MESSAGE_ARRIVE.
int CRPCProxy::FetchMessage(MessageNodePtr& message, long moduleId)
{
    if (moduleId >= 0)
        return -1;
    Infra::CGuard g(m_lock);
    std::map<long, MessageQueue>::iterator q = m_response_map.find(moduleId);
    if (q == m_response_map.end() || q->second.empty())
        return -1;
    message = q->second.front();
    q->second.pop_front();
    return 0;
}

int CRPCProxy::GetState()
{
    Infra::CGuard g(m_lock);
    return m_state;
}

// This module receives notifications that no subscription claims; 0 means there is none.
void CRPCProxy::SetDefaultModule(long moduleId)
{
    Infra::CGuard g(m_lock);
    m_default_module = moduleId;
}

long CRPCProxy::GetDefaultModule()
{
    Infra::CGuard g(m_lock);
    return m_default_module;
}

void CRPCProxy::onMessage(MessageNodePtr& message)
{
    std::vector<std::pair<long, MessageNodePtr> > direct;
    {
        Infra::CGuard g(m_lock);
        if (!message)
            return;
        proc_message_arrive(message);
        // Moved out so that the deliveries below run without the proxy lock, leaving a woken
        // module free to call back into the proxy.
        direct.swap(m_direct);
    }
    // A blocked caller is woken from here, without the posted message and
    // the second network thread it would take; anything else its module
    // does not take goes the ordinary way.
    for (size_t i = 0; i < direct.size(); ++i) {
        // Lives on this stack frame, so the receiver must be done with the pointer when
        // DeliverMessage returns. It sets taken to show that it accepted the reply.
        DirectReply reply = {direct[i].second, false};
        if (DeliverMessage(GetID(), direct[i].first, MSG_RPC_REPLY, reinterpret_cast<long>(&reply)) && reply.taken)
            continue;
        // The lock is taken anew, and the module may have left in between; queueMessage then drops
        // the reply.
        Infra::CGuard g(m_lock);
        queueMessage(direct[i].first, direct[i].second);
    }
}

// Runs under the proxy lock. While a login is pending any message counts as its reply, whatever
// its id. States outside the cases below ignore what arrives.
void CRPCProxy::proc_message_arrive(MessageNodePtr& message)
{
    const Json::Value& msg = message->message;
    switch (m_state) {
    case stateFirstSent:
    case stateChallenged:
    case stateSecondSent:
        proc_login_arrive(message);
        break;
    case stateLoggedIn:
        // Tested before the id, so a message carrying both is handled as a notification.
        if (hasMember(msg, "method")) {
            proc_notify_arrive(message);
        } else if (hasMember(msg, "id") && isIntegral(msg["id"])) {
            proc_common_arrive(message);
        } else {
            RPC_LOG_MESSAGE(Infra::logLevelWarn, msg, "this:%p,connect error! message=%s\n", self(this));
            breakProxy(false);
        }
        break;
    case stateLogoutSent:
        // Only the logout's own reply ends the wait: a notification still in
        // flight, or a reply to an earlier request, would otherwise be taken
        // for it and the real reply dropped.
        if (hasMember(msg, "method")) {
            RPC_LOG_MESSAGE(Infra::logLevelDebug, msg, "this:%p,notification while logging out, dropped: %s\n",
                            self(this));
            break;
        }
        procLogoutResponse(message);
        break;
    default:
        break;
    }
}

void CRPCProxy::proc_login_arrive(MessageNodePtr& message)
{
    const Json::Value& msg = message->message;
    if (m_state == stateFirstSent) {
        // Kept for modules that ask for the first step later.
        m_login_reply[0] = msg;
        // A positive first reply means no second step is needed. Otherwise it is the challenge,
        // which the waiting modules receive to compute their answer.
        if (JsonUtil::toBool(member(msg, "result"))) {
            m_state = stateLoggedIn;
            m_first_success = true;
        } else {
            m_state = stateChallenged;
        }
        // The state was set above because this call counts logins by it, and setupKeepAlive starts
        // the timer only when logged in.
        replyToPending(message);
        setupKeepAlive(msg);
        m_session_id = JsonUtil::toInt32(member(msg, "session"));
    } else if (m_state == stateChallenged) {
        // Nothing may come from the device between challenge and answer.
        RPC_LOG_MESSAGE(Infra::logLevelWarn, msg, "this:%p,connect error! message=%s\n", self(this));
        breakProxy(false);
    } else {
        m_login_reply[1] = msg;
        if (JsonUtil::toBool(member(msg, "result"))) {
            m_state = stateLoggedIn;
            setupKeepAlive(msg);
            replyToPending(message);
        } else {
            // The login's owner reports the refusal, once, with its reason.
            LUMA_LOG(Infra::logLevelDebug, "this:%p,login error!\n", self(this));
            markEntryDead();
            // Set before the reply is handed out so that no login is counted. breakProxy is not
            // used: the modules should get the refusal itself, not a disconnect.
            m_state = stateBroken;
            replyToPending(message);
        }
    }
}

// Matches a reply to its request by id. The subscription map is updated before the module sees the
// reply, so a notification that follows directly finds its target. Unknown ids other than 0 are
// ignored.
void CRPCProxy::proc_common_arrive(MessageNodePtr& message)
{
    const Json::Value& msg = message->message;
    const int id = JsonUtil::toInt32(msg["id"]);
    std::map<int, RequestEntry>::iterator it = m_request_map.find(id);
    if (it != m_request_map.end()) {
        RequestEntry& entry = it->second;
        if (entry.type == requestSubscribe)
            procSubscribeResponse(msg, entry);
        else if (entry.type == requestUnsubscribe || entry.type == requestUnsubscribeExact)
            procUnsubscribeResponse(msg, entry);
        // Checked before the type, because keep-alive requests are recorded as requestCall as well
        // and would otherwise go to the direct path.
        if (entry.moduleId == GetID()) {
            // The reply to our keep-alive.
            if (JsonUtil::toBool(member(msg, "result"))) {
                // A confirmed timeout of 60 gives a half interval of 30. Restoring the try is what
                // lets the next timer tick send again instead of breaking the proxy.
                m_keepalive_half = JsonUtil::toUInt32(member(member(msg, "params"), "timeout")) / 2;
                m_keepalive_tries = 1;
            }
        } else if (entry.type == requestCall) {
            // Only collected here; onMessage delivers it after releasing the lock.
            m_direct.push_back(std::make_pair(entry.moduleId, message));
        } else {
            queueMessage(entry.moduleId, message);
        }
        // Comes last because entry is a reference into this map element.
        m_request_map.erase(it);
        return;
    }
    if (id != 0)
        return;
    // "id" 0 answers every outstanding request of the modules; our own
    // keep-alive entries have no module to drain a queue.
    for (it = m_request_map.begin(); it != m_request_map.end(); ++it) {
        if (it->second.moduleId == GetID())
            continue;
        // The requests stay recorded, so a reply with a request's own id is still delivered later.
        queueMessage(it->second.moduleId, MessageNodePtr(new MessageNode(msg, message->attachment)));
    }
}

void CRPCProxy::procSubscribeResponse(const Json::Value& msg, RequestEntry& entry)
{
    if (!isObjectOrNull(msg) || !member(msg, "result").isBool()) {
        RPC_LOG_MESSAGE(Infra::logLevelError, msg, "this:%p,response=%s\n", self(this));
        return;
    }
    if (!msg["result"].asBool())
        return;
    const Json::Value& params = member(msg, "params");
    if (params.isObject() && JsonUtil::isInteger(member(params, "SID"))) {
        const std::uint32_t sid = JsonUtil::toUInt32(params["SID"]);
        if (sid == 0) {
            RPC_LOG_MESSAGE(Infra::logLevelError, msg, "this:%p,subscribeID == 0, error response: %s\n", self(this));
            return;
        }
        // The SID in the reply replaces the one sent with the request, since notifications will
        // carry it. If the reply has none, the requested value stays.
        entry.sid = sid;
    }
    const std::uint64_t key = makeSubscriptionKey(entry.sid, entry.proc);
    if (key != 0) {
        // A repeated subscription with the same key replaces the earlier one, including the module
        // it belongs to.
        m_notify_map[key] = Subscription{entry.moduleId, 3, entry.sid, entry.proc};
        LUMA_LOG(Infra::logLevelInfo, "this: %p, insert sub [proc:%d, sid:%d] into map.\n", self(this),
                 static_cast<int>(entry.proc), static_cast<int>(entry.sid));
    } else {
        RPC_LOG_MESSAGE(Infra::logLevelError, msg, "this:%p,response = %s\n", self(this));
    }
}

// An exact unsubscribe removes just the entry under its own key; the other kind uses the same
// lookup as incoming notifications. A refused unsubscribe leaves the map unchanged.
void CRPCProxy::procUnsubscribeResponse(const Json::Value& msg, const RequestEntry& entry)
{
    if (!isObjectOrNull(msg) || !member(msg, "result").isBool()) {
        RPC_LOG_MESSAGE(Infra::logLevelError, msg, "this:%p,error response with result = %s\n", self(this));
        return;
    }
    if (!msg["result"].asBool())
        return;
    const std::uint64_t key = makeSubscriptionKey(entry.sid, entry.proc);
    std::map<std::uint64_t, Subscription>::iterator it =
        entry.type == requestUnsubscribeExact ? m_notify_map.find(key) : findSubscription(m_notify_map, key);
    if (it != m_notify_map.end()) {
        m_notify_map.erase(it);
    } else {
        RPC_LOG_MESSAGE(Infra::logLevelError, msg,
                        "this:%p,response with [proc:%d, sid:%d] not found in notify map, response: %s\n",
                        self(this), static_cast<int>(entry.proc), static_cast<int>(entry.sid));
    }
}

// Finds the receiver from the callback number and the SID. A message with callback 7 and no SID is
// looked up with proc 7 and sid 0. Without a matching subscription the default module gets it, if
// one is set.
void CRPCProxy::proc_notify_arrive(MessageNodePtr& message)
{
    const Json::Value& msg = message->message;
    std::uint32_t proc = 0;
    std::uint32_t sid = 0;
    if (isObjectOrNull(msg) && hasMember(msg, "method")) {
        const Json::Value& callback = member(msg, "callback");
        if (isIntegral(callback))
            proc = JsonUtil::toUInt32(callback);
        const Json::Value& params = member(msg, "params");
        if (isObjectOrNull(params) && JsonUtil::isInteger(member(params, "SID")))
            sid = JsonUtil::toUInt32(params["SID"]);
    }
    const std::uint64_t key = makeSubscriptionKey(sid, proc);
    if (key == 0) {
        RPC_LOG_MESSAGE(Infra::logLevelError, msg, "this:%p,callback and sid are 0!, notify = %s\n", self(this));
        return;
    }
    std::map<std::uint64_t, Subscription>::iterator it = findSubscription(m_notify_map, key);
    if (it != m_notify_map.end()) {
        // A subscription recorded for module 0 belongs to nobody in particular and also goes to
        // the default module.
        const long target = it->second.moduleId != 0 ? it->second.moduleId : m_default_module;
        if (target != 0)
            queueMessage(target, message);
        return;
    }
    LUMA_LOG(Infra::logLevelError, "this:%p,[callback:%d, sid:%d] not found in nofity map!\n", self(this),
             static_cast<int>(proc), static_cast<int>(sid));
    if (m_default_module != 0)
        queueMessage(m_default_module, message);
}

void CRPCProxy::procLogoutResponse(MessageNodePtr& message)
{
    const Json::Value& msg = message->message;
    // An id without a recorded request cannot be the logout reply, so the wait goes on.
    std::map<int, RequestEntry>::iterator it = m_request_map.find(JsonUtil::toInt32(member(msg, "id")));
    if (it == m_request_map.end())
        return;
    if (it->second.type == requestLogout) {
        m_state = stateLoggedOut;
        queueMessage(it->second.moduleId, message);
        return;
    }
    RPC_LOG_MESSAGE(Infra::logLevelError, msg, "this:%p,not dealing with a logout out response: %s\n", self(this));
    if (it->second.moduleId == GetID()) {
        // A late keep-alive reply: nobody drains a queue of ours.
        m_request_map.erase(it);
        return;
    }
    queueMessage(it->second.moduleId, message);
}

// Called for both login replies. The challenge may already bring an interval, but the timer starts
// only once logged in, and only once.
void CRPCProxy::setupKeepAlive(const Json::Value& reply)
{
    const Json::Value& params = member(reply, "params");
    if (isObjectOrNull(params) && isIntegral(member(params, "keepAliveInterval")))
        m_keepalive_half = JsonUtil::toUInt32(params["keepAliveInterval"]) / 2;
    if (m_keepalive_timer == 0 && m_state == stateLoggedIn) {
        // The first tick comes after half the usual delay: an interval of 60 gives a half of 30,
        // so 15000000 here and 30000000 between later ticks.
        long id = SetTimer(static_cast<std::int64_t>(m_keepalive_half) * 1000000 / 2);
        // Zero means no timer, which the destructor relies on, so the failure value -1 is not
        // stored.
        m_keepalive_timer = id == -1 ? 0 : id;
    }
}

// The return value is the delay until the next tick, or -1 to stop. On stopping the stored id is
// cleared so that the destructor does not destroy a finished timer.
std::int64_t CRPCProxy::handle_timeout(long id)
{
    Infra::CGuard g(m_lock);
    if (id == m_keepalive_timer && m_state == stateLoggedIn) {
        std::int64_t next = keepAlive();
        if (next == -1)
            m_keepalive_timer = 0;
        return next;
    }
    if (id == m_keepalive_timer)
        m_keepalive_timer = 0;
    return -1;
}

std::int64_t CRPCProxy::keepAlive()
{
    // One unanswered request is allowed. A tick lowers the tries from 1 to 0 and sends; a positive
    // reply restores 1, otherwise the next tick arrives here and breaks the connection.
    if (m_keepalive_tries <= 0) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,time out! proxy keep alive failed !\n", self(this));
        if (m_failure.empty())
            m_failure.cause = ConnectFailure::keepAlive;
        breakProxy(true);
        return -1;
    }
    --m_keepalive_tries;
    // The request goes to the service that handled the login: a login method "x.login" yields
    // "x.keepAlive".
    std::string method = textOfMember(m_login_request[0], "method");
    const std::string::size_type pos = method.find('.');
    if (pos == std::string::npos) {
        LUMA_LOG(Infra::logLevelError, "this:%p,login method without service: %s\n", self(this), method.c_str());
        return -1;
    }
    method = method.substr(0, pos) + ".keepAlive";
    Json::Value request;
    request["method"] = method;
    // Announces the full interval again. Halving drops an odd remainder, so 61 becomes 30 and is
    // sent as 60.
    request["params"]["timeout"] = 2 * m_keepalive_half;
    request["session"] = m_session_id;
    const int id = ++m_request_counter;
    request["id"] = id;
    if (!m_stream)
        return -1;
    m_stream->Send(request, nullptr);
    // Recorded under the proxy's own id, by which the reply handlers tell it from module requests.
    m_request_map[id] = RequestEntry{GetID(), requestCall, 0, 0};
    return static_cast<std::int64_t>(m_keepalive_half) * 1000000;
}

} // namespace RPCFramework
} // namespace Orvane
