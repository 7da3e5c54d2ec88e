#ifndef ORVANE_RPCFRAMEWORK_RPCMODULEINTERNAL_H
#define ORVANE_RPCFRAMEWORK_RPCMODULEINTERNAL_H

// The module's private state, shared by its call and its login halves.

#include <cstdint>
#include <list>
#include <map>

#include "component/ServerInfo.h"
#include "infra/Mutex.h"
#include "infra/Semaphore.h"
#include "rpcframework/client/RPCModule.h"
#include "rpcframework/common/MessageNode.h"

namespace Orvane {
namespace RPCFramework {

// One request waiting for its reply (also the value of the subscription
// table, which uses type, sid, proc and subscriptionHandler).
struct CRPCModule::RequestNode
{
    int type = 1;  // CRPCProxy::RequestType
    std::uint32_t sid = 0;
    std::uint32_t proc = 0;
    Handler replyHandler = nullptr;         // asynchronous request, no waiter
    Handler subscriptionHandler = nullptr;  // bound on a successful subscribe
    unsigned countdown = 0;                 // ticks of 500 ms left
    Json::Value* response = nullptr;
    Memory::CPacket* responseAttachment = nullptr;
    Infra::CSemaphore* semaphore = nullptr;  // the waiter's, on its stack
    char* status = nullptr;                  // 'T' answered, 'F' time-out/close, 'E' lost, 'K' keep-alive
};

// Handler calls collected under the module lock and run after it.
struct CRPCModule::ProcList
{
    struct Node
    {
        std::uint64_t key;
        MessageNodePtr message;
        Handler handler;
    };
    std::list<Node> nodes;

    void add(std::uint64_t key, const MessageNodePtr& message, Handler handler)
    {
        nodes.push_back(Node{key, message, handler});
    }
};

struct CRPCModule::Internal
{
    Infra::CMutex lock;
    std::map<int, RequestNode> pending;
    std::map<std::uint64_t, RequestNode> subscriptions;
    int closeFlag = 0;
    int busy = 0;
    CRPCProxy* proxy = nullptr;
    ConnectFailure startFailure;  // why the last proxy could not start

    // The description: strings owned by `copy`, numbers in `info`.
    Component::CServerInfoCopy copy;
    Component::ServerInfo info;
    bool hasInfo = false;

    Handler loginCompletion = nullptr;
    unsigned loginCountdown = 0;
};

// A new message holding a null value and an empty attachment: what handlers
// get for a time-out, a lost connection or a close.
MessageNodePtr nullMessage();

} // namespace RPCFramework
} // namespace Orvane

#endif
