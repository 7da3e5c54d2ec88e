#ifndef ORVANE_RPCFRAMEWORK_RPCSESSION_H
#define ORVANE_RPCFRAMEWORK_RPCSESSION_H

#include <cstddef>
#include <list>
#include <map>
#include <string>

#include <json/value.h>

#include "infra/Mutex.h"
#include "memory/Packet.h"
#include "netframework/NetHandler.h"
#include "netframework/SockAddrStorage.h"
#include "rpcframework/common/MessageNode.h"

namespace Orvane {
namespace RPCFramework {

class CRPCServiceBase;
class CRPCUniformStream;

// One client connection of the server side: a network stream, or an
// in-process link to a client stream of this process (no stream; replies
// wait in a list and the peer stream is told by a posted message).
//
// Held by a TSharedPtr whose deleter is Destructor: the last owner starts
// the teardown, which runs on a network thread; handle_close deletes it.
class CRPCSession : public NetFramework::CNetHandler
{
public:
    enum { stateOpen = 0, stateClosing = 1, stateClosed = 2 };

    // Messages the session handles.
    enum
    {
        MSG_CLOSE = 0x2000,           // from itself: tear down; from another handler: Close
        MSG_RESPONSE_READY = 0x2002,  // posted to the in-process peer stream
        MSG_ILLEGAL_DATA = 0x2003,    // raw data on the stream: answered with an error reply
        MSG_SERVICE_AUTH = 0x2006     // attach: the CRPCServiceBase, or 0 for the login response
    };

    // The error code of the reply to data this server cannot take.
    enum : std::uint32_t { errorIllegalData = 0x10070000 };

    // A network session over stream (owned from here on), or an in-process
    // one with null.
    explicit CRPCSession(CRPCUniformStream* stream = nullptr);
    ~CRPCSession() override;

    // The deleter of the session's shared pointers.
    static void Destructor(CRPCSession* session);

    // Adds {sub-service -> service} for every string of "SubServices"
    // (an existing sub-service keeps its service). 0, or -1 (nothing added)
    // without a string "Service" or with "SubServices" neither null nor an
    // array.
    int SetRouteMap(Json::Value& routeMap);

    // Every request of the session comes here: queued for the workers.
    void onRequest(MessageNodePtr& message);

    // Sends the reply (network) or keeps it for the peer stream
    // (in-process). 0.
    int sendResponse(Json::Value& reply, Memory::CPacket* attachment);
    // The oldest kept reply for the in-process peer; false when none.
    bool getResponse(MessageNodePtr& response);
    // {"result": false, "error": {"code", "message"}, "session", "id"}.
    void sendErrorResponse(const Json::Value& request, int code);

    // Passes a service's authority to every service, or with null sends
    // the stored login response. 0, or -1 when there is nothing to send.
    int set_service_auth(CRPCServiceBase* service);

    // Starts the teardown (posted to the session itself).
    void CloseSession();
    // A network session tears down; an in-process one tells its peer stream.
    void Close() override;

    int handle_close(NetFramework::CNetHandler* handler) override;
    int handle_message(long from, int type, long attach) override;

    void setPeerStreamId(long id);
    long getPeerStreamId();
    void setMethodList(const std::list<std::string>& methods);
    int getState();
    int getSessionId() const { return m_sessionId; }
    int getKickOutIndex() const { return m_kickOutIndex; }
    int getTaskCount();
    std::map<std::string, std::string> getRouteMap();
    std::size_t serviceCount();

private:
    void teardown();
    bool isListedMethod(const Json::Value& message);

    int m_state;
    int m_sessionId;
    CRPCUniformStream* m_stream;
    Infra::CMutex m_lock;
    NetFramework::CSockAddrStorage m_peerAddress;
    std::map<std::string, std::string> m_routeMap;
    std::map<std::string, CRPCServiceBase*> m_serviceMap;
    Json::Value m_serviceAuth;
    Infra::CMutex m_loginLock;
    Json::Value m_login_response;
    Infra::CMutex m_taskLock;
    int m_taskCount;
    int m_kickOutIndex;
    long m_peerStreamId;
    Infra::CMutex m_responseLock;
    std::list<MessageNodePtr> m_responses;
    Infra::CMutex m_methodLock;
    std::list<std::string> m_methods;
};

} // namespace RPCFramework
} // namespace Orvane

#endif
