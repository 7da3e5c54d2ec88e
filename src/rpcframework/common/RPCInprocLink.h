#ifndef ORVANE_RPCFRAMEWORK_RPCINPROCLINK_H
#define ORVANE_RPCFRAMEWORK_RPCINPROCLINK_H

#include "memory/SharedPtr.h"
#include "rpcframework/common/MessageNode.h"

namespace Orvane {
namespace RPCFramework {

class CRPCSession;
typedef Memory::TSharedPtr<CRPCSession> RPCSessionPtr;

// What a stream with an in-process link needs of the library's own RPC
// server. The server side installs its implementation when it stands; until
// then no in-process link can be made.
class IRPCInprocLink
{
public:
    // A session for the client stream with the given handler id; empty when
    // none can be had.
    virtual RPCSessionPtr createSession(long streamId) = 0;
    // Hands a request to the server; false when refused.
    virtual bool sendMessage(const RPCSessionPtr& session, const MessageNodePtr& message) = 0;
    // Takes the session's first ready response; false when there is none.
    virtual bool fetchResponse(const RPCSessionPtr& session, MessageNodePtr& response) = 0;

    static void install(IRPCInprocLink* link);
    static IRPCInprocLink* installed();

protected:
    virtual ~IRPCInprocLink() {}
};

} // namespace RPCFramework
} // namespace Orvane

#endif
