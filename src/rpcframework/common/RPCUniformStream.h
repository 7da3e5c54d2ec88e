#ifndef ORVANE_RPCFRAMEWORK_RPCUNIFORMSTREAM_H
#define ORVANE_RPCFRAMEWORK_RPCUNIFORMSTREAM_H

#include <string>

#include <json/value.h>

#include "infra/Function.h"
#include "infra/Mutex.h"
#include "infra/Signal.h"
#include "memory/Packet.h"
#include "netframework/NetHandler.h"
#include "rpcframework/common/ConnectFailure.h"
#include "rpcframework/common/MessageNode.h"
#include "rpcframework/common/RPCInprocLink.h"
#include "rpcframework/common/RPCRebuiltPacket.h"
#include "rpcframework/common/RPCSplitPacket.h"

namespace Orvane {
namespace NetFramework {
class CSock;
class CSockAddr;
class CStreamSender;
} // namespace NetFramework

namespace RPCFramework {

// The transport under one RPC connection: a TCP connection it opens, a
// connected socket it adopts, or an in-process link to the library's own
// server. Outgoing messages are framed and sent through a buffered sender;
// each complete received message is parsed and handed to the owner's proc.
// Connection events reach the owner as posted messages. Ended by Close; the
// reactor's handle_close deletes it.
class CRPCUniformStream : public NetFramework::CNetHandler
{
public:
    typedef Infra::TFunction1<void, MessageNodePtr&> MessageProc;

    // Messages posted to the owner (attach 0).
    enum
    {
        MSG_CONNECTION_GONE = 0x2000,
        MSG_CONNECTED = 0x2001,
        MSG_RESPONSE_READY = 0x2002,  // in-process: a response waits
        MSG_ILLEGAL_DATA = 0x2003,    // not this protocol; 0x2000 follows
    };

    enum { stateConnecting = 0, stateConnected = 1, stateDisconnected = 2 };

    explicit CRPCUniformStream(const std::string& description);
    ~CRPCUniformStream() override;

    // Adopts a connected TCP socket and the bytes already read from it.
    int Attach(long owner, NetFramework::CSock* socket, const char* bytes, int length);
    // Opens a TCP connection (time-out in microseconds), or the in-process
    // link when address is null. 0 when started or done, -1 on failure.
    int Connect(long owner, NetFramework::CSockAddr* address, int timeout);
    // 0 queued or handed over; -1 not connected or no message; -2 the writer
    // holds too many messages.
    int Send(Json::Value& message, Memory::CPacket* attachment);

    bool AttachProc(MessageProc proc);
    bool DetachProc(MessageProc proc);

    // The socket's local address text in buffer (64 bytes), or null.
    char* GetLocalIp(char* buffer);
    // Takes the socket out of the stream; the caller owns it.
    NetFramework::CSock* Detach();

    int getState() const;
    // Why the last connect failed or the connection ended (cause and error;
    // host and port are the owner's to fill); empty while none did.
    ConnectFailure failure() const;

    int handle_input(int handle) override;
    int handle_output(int handle) override;
    int handle_exception(int handle) override;
    int handle_output_timeout(int handle) override;
    int handle_close(NetFramework::CNetHandler* handler) override;
    int handle_message(long from, int type, long attach) override;

private:
    // The connection ends; the cause is kept unless an earlier one was.
    void disconnect(ConnectFailure::Cause cause, int error);
    void sendPackets();
    int parseData(unsigned count);
    void deal_data_arrive();
    int dealBufffer(const char* bytes, int length);
    void handle_recv_stream();
    void emit(MessageNodePtr& node);
    void closeSender();
    void logReceived(int count, int handle);
    void noteFailure(ConnectFailure::Cause cause, int error);

    int m_state;
    long m_owner;
    NetFramework::CSock* m_stream;
    NetFramework::CStreamSender* m_sender;
    mutable Infra::CMutex m_lock;
    CRPCSplitPacket m_writer;
    CRPCRebuiltPacket m_reader;
    bool m_sendPending;
    Infra::TSignal1<MessageNodePtr&> m_signal;
    RPCSessionPtr m_rpcSession;
    bool m_inproc;
    std::string m_description;
    ConnectFailure m_failure;
};

} // namespace RPCFramework
} // namespace Orvane

#endif
