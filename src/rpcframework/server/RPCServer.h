#ifndef ORVANE_RPCFRAMEWORK_RPCSERVER_H
#define ORVANE_RPCFRAMEWORK_RPCSERVER_H

#include "rpcframework/common/MessageNode.h"
#include "rpcframework/common/RPCInprocLink.h"
#include "rpcframework/server/RPCSession.h"

namespace Orvane {
namespace RPCFramework {

// The process-wide server side behind in-process client streams. It has no
// instances; its state (service providers, method list, the server
// instance) is built when the library loads. No server instance runs in
// this library, so every in-process request is refused.
class CRPCServer
{
public:
    // A session for the in-process client stream with that handler id,
    // with the providers' route maps and the method list; empty on failure.
    static RPCSessionPtr createInprocSession(long streamId);
    // Hands a client stream's request to the server instance; false
    // (logged) while there is none.
    static bool sendMessage(const RPCSessionPtr& session, const MessageNodePtr& message);
    // The request goes to the session's request proc.
    static void send(CRPCSession* session, MessageNodePtr& message);
    // The session's oldest reply for its client stream.
    static bool fetchResponse(const RPCSessionPtr& session, MessageNodePtr& response);

    // Connects client streams of the in-process connection type to this
    // server (the client factory does it when the library starts), or
    // disconnects them again.
    static void installInprocLink();
    static void removeInprocLink();
    static bool isInprocLinkInstalled();

    CRPCServer() = delete;

private:
    static CRPCServer* m_rpcServer;
};

} // namespace RPCFramework
} // namespace Orvane

#endif
