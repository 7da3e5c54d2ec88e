#ifndef ORVANE_RPCFRAMEWORK_RPCMODULE_H
#define ORVANE_RPCFRAMEWORK_RPCMODULE_H

#include <cstdint>
#include <string>

#include <json/value.h>

#include "component/ServerInfo.h"
#include "memory/Packet.h"
#include "netframework/NetHandler.h"
#include "rpcframework/common/ConnectFailure.h"
#include "rpcframework/common/MessageNode.h"

namespace Orvane {
namespace RPCFramework {

class CRPCProxy;

// The per-login layer over a CRPCProxy: blocking JSON-RPC calls with
// time-outs counted in ticks of one process-wide 500 ms timer, the two-step
// login, logout, subscriptions and notification delivery. Subclasses supply
// handle_close (they delete themselves there).
//
// Callers wait on a semaphore of their own with no lock held; replies are
// matched on a network thread and handlers run after the module lock is
// released. Lock order: module-list lock, module lock, proxy lock.
class CRPCModule : public NetFramework::CNetHandler
{
public:
    // Reply, notification and completion handlers: a member function of the
    // module's (sub)class, called with the message, its attachment and a key
    // (a request id, or a subscription's proc, or its SID when the proc is 0).
    // Subclasses pass static_cast<CRPCModule::Handler>(&Sub::member).
    typedef void (CRPCModule::*Handler)(Json::Value& message, Memory::CPacket& attachment,
                                        unsigned key);

    // Last errors of the RPC framework.
    enum : std::uint32_t
    {
        errorLoginRequest = 0x10070003,  // a login request cannot be built
        errorLoginReply = 0x10070004,    // a login reply without a bool "result"
        errorTimeout = 0x10070005,       // time-out, or the module closed
        errorKeepAlive = 0x10070006,     // the connection's keep-alive failed
        errorNetwork = 0x10070007        // no connection, send refused, connection lost
    };

    CRPCModule();
    ~CRPCModule() override;

    // Takes a copy of the description and a use of a connection shared with
    // equal logins (Init, which accepts only plain passwords) or of one of
    // its own (InitNewSession). 0 or -1.
    int Init(const Component::ServerInfo* info);
    int InitNewSession(const Component::ServerInfo* info);

    // Sends the request and waits up to countdown ticks of 500 ms. The
    // request id (> 0) when answered, 0 on a time-out or close, -1 when the
    // send was refused or the connection was lost (last error set). The reply
    // is judged by getResult.
    int BlockCall(Json::Value& request, Json::Value& response, unsigned countdown,
                  Memory::CPacket* attachment = nullptr, Memory::CPacket* responseAttachment = nullptr);

    // Whether the reply says success; an "error"."code" becomes the last error.
    static bool getResult(const Json::Value& reply, int* code = nullptr);

    // Brackets around a caller's use of the module: a Close meanwhile is
    // carried out by the last Fout. Fin refuses (false) once Close began.
    bool Fin();
    void Fout();

    bool IsBroken();
    // Why the module's connection could not be made or was lost (address,
    // port and the system's error, or the keep-alive's silence); empty while
    // it stands or when it ended for another reason (a refused login).
    ConnectFailure GetConnectFailure();

    // The blocking two-step login: -1 (no connection, request not buildable,
    // second step refused or lost), 0 (no reply), 1 (the first reply said
    // "result" true), else the id of the last request answered. The response
    // holds the last reply.
    int BlockLogin(Json::Value& response, unsigned countdown);
    // One login step with a caller's description; step 2 sends its password
    // as the answer the caller computed.
    int BlockLogin(int step, const Component::ServerInfo* info, Json::Value& response);

    // The asynchronous two-step login; the completion handler gets the final
    // reply (a null one on a time-out, loss or close). Negative on failure,
    // else the first request id + 1.
    int Login(Handler completion, unsigned countdown);

    int BlockLogout(Json::Value& response);
    int LogoutDirectly();

    // Subscribes with a caller-built request ("params"."proc" names the
    // subscription, 0 is refused) and binds the handler on success.
    int BlockAttach(Json::Value& request, Handler handler, Json::Value& response);
    // Unsubscribes by "params"."proc" or "params"."SID": the first binding
    // in key order that matches goes.
    int BlockDetach(Json::Value& request, Json::Value& response);
    // Unsubscribes the binding of exactly {sid, proc}; no other binding is
    // touched, even one with the same proc.
    int BlockDetachExact(Json::Value& request, std::uint32_t sid, std::uint32_t proc,
                         Json::Value& response);

    // Notifications the connection cannot route go to this module.
    void setDefaultHandler();

    // The login request builders. 0 or -1.
    int get_login_req_from_svrinfo(Json::Value& request, const Component::ServerInfo* info,
                                   bool userNameOptional);
    int get_second_login_req(Json::Value& challenge, Json::Value& request);

    // The module's own copy of the description (strings owned by the module),
    // valid until the next Init; null before the first.
    const Component::ServerInfo* GetServerInfo();

    // Whether the process-wide module timer runs (it does while modules exist).
    static bool IsTimerStarted();

    std::int64_t handle_timeout(long id) override;
    // Subclasses delete themselves here.
    int handle_close(NetFramework::CNetHandler* handler) override = 0;
    int handle_message(long from, int type, long attach) override;
    void Close() override;

    struct Internal;

protected:
    // The module's copy of a description: a null or empty client type
    // becomes "Orvane3.0", a null or empty local address the wildcard.
    bool serverinfo_cpy(const Component::ServerInfo* info);
    bool serverinfo_free();

private:
    struct RequestNode;
    struct ProcList;

    int initProxy(const Component::ServerInfo* info, int kind);
    int awaitReply(int id, RequestNode& node);
    void block_response(int* id, RequestNode& node);
    int block_login(int step, Json::Value& request, Json::Value& response, unsigned countdown);
    int login(Handler handler, Json::Value& request, int step, unsigned countdown);
    void proc_login(Json::Value& reply, Memory::CPacket& attachment, unsigned key);
    int blockDetach(Json::Value& request, int type, std::uint32_t sid, std::uint32_t proc,
                    Json::Value& response);
    int logoutRequest(Json::Value& request);
    void proc_message_arrive(ProcList& procs);
    void procRPCResponse(ProcList& procs, const MessageNodePtr& message);
    bool takeDirectReply(ProcList& procs, long from, const MessageNodePtr& message);
    void procRPCNotification(ProcList& procs, const MessageNodePtr& message);
    void completeRequest(ProcList& procs, int id, RequestNode& node, char status,
                         const MessageNodePtr& reply, bool owned = false);
    void completeAll(ProcList& procs, char status);
    void runHandlers(ProcList& procs);
    void releaseHold();

    static void timer_proc(unsigned long argument);
    bool over_time(ProcList& procs);

    Internal* m_internal;
};

} // namespace RPCFramework
} // namespace Orvane

#endif
