#ifndef ORVANE_RPCFRAMEWORK_RPCPROXY_H
#define ORVANE_RPCFRAMEWORK_RPCPROXY_H

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "component/ServerInfo.h"
#include "infra/Mutex.h"
#include "memory/Packet.h"
#include "netframework/NetHandler.h"
#include "rpcframework/common/ConnectFailure.h"
#include "rpcframework/common/MessageNode.h"

namespace Orvane {
namespace RPCFramework {

class CRPCUniformStream;

// One RPC connection to a device, shared by the modules (one per login) that
// log in with an equal description. It logs in once on the wire, replays the
// stored login replies to modules that come later, keeps the connection
// alive, numbers requests, matches replies by "id", routes notifications by
// "callback" and "params"."SID", and hands every message to its module
// through the module's queue and a posted MSG_RPC_MESSAGE_ARRIVE.
//
// Lock order: module lock, proxy lock, proxy-list lock, stream lock. No
// module code runs under the proxy lock: modules only learn of messages
// through posted reactor messages.
class CRPCProxy : public NetFramework::CNetHandler
{
public:
    enum State
    {
        stateCreated = 0,
        stateStarted = 1,      // stream started, connection not yet confirmed
        stateConnected = 2,    // no login sent
        stateFirstSent = 3,    // first login request on its way
        stateChallenged = 4,   // first reply said "result" false
        stateSecondSent = 5,   // second login request on its way
        stateLoggedIn = 6,
        stateLogoutSent = 7,
        stateLoggedOut = 8,
        stateBroken = 9
    };

    // Request kinds recorded for replies.
    enum RequestType
    {
        requestCall = 1,             // also the keep-alive
        requestSubscribe = 2,
        requestUnsubscribe = 4,      // removes the first matching subscription
        requestUnsubscribeExact = 5, // removes the subscription of exactly {SID, proc}
        requestLogout = 6
    };

    // Reactor messages between stream, proxy and modules.
    enum
    {
        MSG_RPC_DISCONNECT = 0x2000,      // attach 1: the keep-alive failed
        MSG_RPC_CONNECTED = 0x2001,
        MSG_RPC_MESSAGE_ARRIVE = 0x2002,  // one message queued for the module
        MSG_RPC_ILLEGAL_DATA = 0x2003,
        MSG_RPC_REPLY = 0x2004            // delivered at once, attach: a DirectReply
    };

    // A call's reply handed to its module on the thread that read it, with
    // no proxy lock held: the module completes its waiting caller (taken)
    // or leaves it to the module's queue.
    struct DirectReply
    {
        MessageNodePtr message;
        bool taken;
    };

    // Creation kinds.
    enum
    {
        kindShareOrNew = 0,
        kindShareOnly = 1,
        kindOwnConnection = 2
    };

    // Finds or makes a proxy for the module and starts it; null on failure.
    // Kind 0 shares an equal listed proxy or makes a listed one, kind 2 makes
    // an unlisted one of its own, any other kind only shares. When the start
    // fails, failure (when given) receives its cause.
    static CRPCProxy* Create(const Component::ServerInfo* info, long moduleId, int kind,
                             const char* text = nullptr, ConnectFailure* failure = nullptr);

    // The reuse key: whether two descriptions may share one connection.
    static bool IsSameServer(const Component::ServerInfo& a, const Component::ServerInfo& b);

    // 0 or -1.
    int Start(const Component::ServerInfo* info, long moduleId);

    // Sends or queues a login step (1 or 2) for the module and fills the
    // request's "id" and "session"; the id under which the module finds the
    // reply, or -1.
    int Login(Json::Value& request, long moduleId, int step);

    // The request id, or -1. A shared connection that other logins still use
    // answers locally with {"result": true, "id": n}.
    int Logout(Json::Value& request, long moduleId, bool direct);

    // The module stops using the proxy; the last one closes it.
    void Close(long moduleId);
    using NetFramework::CNetHandler::Close;

    // Numbers and sends a request of a logged-in connection and records it
    // for the reply; the request id, or -1.
    int SendRequest(Json::Value& request, Memory::CPacket* attachment, long moduleId, int type,
                    std::uint32_t sid, std::uint32_t proc);

    // 0 with the module's oldest queued message; -1 when there is none.
    int FetchMessage(MessageNodePtr& message, long moduleId);

    int GetState();
    bool IsBroken() { return GetState() == stateBroken; }
    // Why the connection could not be made or was lost (with the server's
    // address and port); empty while it stands.
    ConnectFailure GetFailure();

    // The module that gets notifications no subscription claims (0: none).
    void SetDefaultModule(long moduleId);
    long GetDefaultModule();

    std::int64_t handle_timeout(long id) override;
    int handle_close(NetFramework::CNetHandler* handler) override;
    int handle_message(long from, int type, long attach) override;

private:
    struct RequestEntry
    {
        long moduleId;
        int type;
        std::uint32_t sid;
        std::uint32_t proc;
    };

    struct Subscription
    {
        long moduleId;
        int type;
        std::uint32_t sid;
        std::uint32_t proc;
    };

    typedef std::list<MessageNodePtr> MessageQueue;

    explicit CRPCProxy(bool ownConnection);
    ~CRPCProxy() override;

    void onMessage(MessageNodePtr& message);
    void proc_message_arrive(MessageNodePtr& message);
    void proc_login_arrive(MessageNodePtr& message);
    void proc_common_arrive(MessageNodePtr& message);
    void procSubscribeResponse(const Json::Value& message, RequestEntry& entry);
    void procUnsubscribeResponse(const Json::Value& message, const RequestEntry& entry);
    void proc_notify_arrive(MessageNodePtr& message);
    void procLogoutResponse(MessageNodePtr& message);
    std::int64_t keepAlive();
    void setupKeepAlive(const Json::Value& reply);

    void breakProxy(bool keepAliveFailed);
    void takeStreamFailure();
    void markEntryDead();
    void queueMessage(long moduleId, const MessageNodePtr& message);
    void deliverStoredReply(long moduleId, const Json::Value& reply);
    void replyToPending(const MessageNodePtr& message);
    void fillLocalAddress(Json::Value& request);
    int sendPendingLogin();

    Infra::CMutex m_lock;
    CRPCUniformStream* m_stream;
    int m_state;
    unsigned m_login_index;
    int m_request_counter;
    int m_session_id;
    int m_keepalive_tries;
    long m_keepalive_timer;
    unsigned m_keepalive_half;
    std::map<std::uint64_t, Subscription> m_notify_map;
    std::map<int, RequestEntry> m_request_map;
    std::map<long, MessageQueue> m_response_map;
    std::vector<std::pair<long, MessageNodePtr> > m_direct;  // replies for DirectReply
    std::map<long, Json::Value> m_pending_logins;
    std::list<long> m_users;
    Json::Value m_login_request[2];
    Json::Value m_login_reply[2];
    bool m_own_connection;
    long m_default_module;
    bool m_first_success;
    ConnectFailure m_failure;
};

} // namespace RPCFramework
} // namespace Orvane

#endif
