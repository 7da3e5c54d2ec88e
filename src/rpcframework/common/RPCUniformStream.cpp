/*
 * Carries JSON messages with optional attachments over a TCP socket or an in-process link. Send
 * queues a message in m_writer, and sendPackets moves its packets into the buffered sender; in the
 * other direction handle_input feeds m_reader, and handle_recv_stream parses the complete messages
 * and passes them to the attached proc through emit. m_lock guards the state on both paths and is
 * released while the proc runs, so code after a delivery has to look at the state again. Failures
 * of an established connection end in disconnect, which tells the owner once.
 */
#include "rpcframework/common/RPCUniformStream.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "infra/Guard.h"
#include "infra/Log.h"
#include "json/JsonAccess.h"
#include "json/LogMask.h"
#include "lumastrel/JsonWrapper.h"
#include "netframework/NetError.h"
#include "netframework/SockAddr.h"
#include "netframework/SockAddrStorage.h"
#include "netframework/SockStream.h"
#include "netframework/StreamSender.h"

namespace Orvane {
namespace RPCFramework {

using NetFramework::CNetHandler;
using NetFramework::CSock;
using NetFramework::CSockAddr;
using NetFramework::CSockStream;
using NetFramework::CStreamSender;

// Usable in member functions alone, as both macros read this and m_description. The format must be
// a string literal because it is pasted onto the prefix, and it brings its own separator after the
// description.
#define RPC_LOG(level, fmt, ...) \
    LUMA_LOG(level, "this:%p,Des:%s" fmt, (void*)this, m_description.c_str(), ##__VA_ARGS__)
#define RPC_LOG_SP(level, fmt, ...) \
    LUMA_LOG(level, "this: %p, Des:%s" fmt, (void*)this, m_description.c_str(), ##__VA_ARGS__)

// Owner 0 means that nobody is to be notified; Attach and Connect accept negative owner ids only,
// so 0 cannot collide with a real one.
CRPCUniformStream::CRPCUniformStream(const std::string& description)
    : m_state(stateConnecting), m_owner(0), m_stream(nullptr), m_sender(nullptr), m_sendPending(false),
      m_signal(1), m_inproc(false), m_description(description)
{
    LUMA_LOG(Infra::logLevelTrace, "this:%p,RPCUniformStream create\n", (void*)this);
}

// The socket leaves the reactor before it is deleted, so that no event is dispatched for a freed
// socket. The sender is closed first because it works on that same socket.
CRPCUniformStream::~CRPCUniformStream()
{
    LUMA_LOG(Infra::logLevelTrace, "this:%p,RPCUniformStream delete! m_rpcSession: %p\n", (void*)this,
             (void*)m_rpcSession.get());
    m_rpcSession.reset();
    closeSender();
    if (m_stream) {
        RemoveSock(*m_stream);
        delete m_stream;
        m_stream = nullptr;
    }
}

int CRPCUniformStream::getState() const
{
    Infra::CGuard g(m_lock);
    return m_state;
}

ConnectFailure CRPCUniformStream::failure() const
{
    Infra::CGuard g(m_lock);
    return m_failure;
}

// The first cause of a connection's end is the one worth telling.
void CRPCUniformStream::noteFailure(ConnectFailure::Cause cause, int error)
{
    if (!m_failure.empty())
        return;
    m_failure.cause = cause;
    m_failure.error = error;
}

// The sender is told to let go of the socket before it is closed, since the callers go on to
// delete the socket or hand it away. It is not deleted here, and the null pointer makes a second
// call do nothing.
void CRPCUniformStream::closeSender()
{
    if (!m_sender)
        return;
    m_sender->DetachStream();
    m_sender->Close();
    m_sender = nullptr;
}

// On -1 the socket was not taken and stays with the caller. On 0 the stream owns it, even if the
// bytes passed along broke the frame and the connection has already been ended; the owner learns
// of that from the posted message. Bytes may be null, and length is then ignored.
int CRPCUniformStream::Attach(long owner, CSock* socket, const char* bytes, int length)
{
    LUMA_LOG(Infra::logLevelInfo, "this: %p, Des:%s, Owner id:%ld, stream:%p, buf:%p, len:%d\n", (void*)this,
             m_description.c_str(), owner, (void*)socket, (const void*)bytes, length);
    if (owner >= 0 || !socket || socket->GetType() != CSock::SOCK_TYPE_STREAM || (bytes && length <= 0)) {
        RPC_LOG(Infra::logLevelError, ", Param error, len:%d\n", length);
        return -1;
    }
    Infra::CGuard g(m_lock);
    if (m_stream || m_sender || m_inproc) {
        // Adopting a second connection would orphan the first.
        RPC_LOG(Infra::logLevelError, ", Param error, len:%d\n", length);
        return -1;
    }
    m_owner = owner;
    m_stream = socket;
    // A cause left from an earlier connection would otherwise hide the cause of this one, because
    // noteFailure keeps the first it gets.
    m_failure = ConnectFailure();
    m_sender = CStreamSender::create();
    m_sender->SetStream(this, m_stream);
    m_sender->SetOption(GetID());
    m_sender->SetBufferNum(8);
    m_writer.setMaxNum(10);
    // Set before the early bytes are processed, since handle_recv_stream discards messages in any
    // other state.
    m_state = stateConnected;
    if (!bytes) {
        RegisterSock(*m_stream, READ_MASK, 0);
    } else if (dealBufffer(bytes, length) == 0 && m_stream) {
        RegisterSock(*m_stream, READ_MASK, 0);
    }
    return 0;
}

// Starts a connect and returns without waiting for it. The result arrives later through
// handle_output, handle_exception or handle_output_timeout, and the owner then gets MSG_CONNECTED
// or MSG_CONNECTION_GONE. A failure seen here is returned as -1 with no message posted. The
// in-process link is connected at once and posts no MSG_CONNECTED.
int CRPCUniformStream::Connect(long owner, CSockAddr* address, int timeout)
{
    if (owner >= 0)
        return -1;
    Infra::CGuard g(m_lock);
    if (m_stream || m_inproc || m_state == stateConnected)
        return -1;
    if (!address) {
        IRPCInprocLink* link = IRPCInprocLink::installed();
        RPCSessionPtr session;
        if (link)
            session = link->createSession(GetID());
        if (!session)
            return -1;
        m_rpcSession = session;
        m_inproc = true;
        m_owner = owner;
        m_writer.setMaxNum(10);
        m_state = stateConnected;
        return 0;
    }
    int kind = address->GetType();
    if (kind != CSockAddr::SOCKADDR_TYPE_IPV4 && kind != CSockAddr::SOCKADDR_TYPE_IPV6
        && kind != CSockAddr::SOCKADDR_TYPE_STORAGE)
        return -1;
    m_owner = owner;
    m_failure = ConnectFailure();
    CSockStream* sock = new (std::nothrow) CSockStream();
    if (!sock || sock->Connect(*address) != 0) {
        // The error is fetched before the socket is deleted, as closing it could overwrite the
        // value.
        noteFailure(ConnectFailure::connect, NetFramework::getSocketErrno());
        RPC_LOG(Infra::logLevelDebug, ", Connected failed.\n");
        delete sock;
        return -1;
    }
    m_stream = sock;
    m_writer.setMaxNum(10);
    m_state = stateConnecting;
    // Writability reports the outcome of the connect and the exception mask its failure; reading
    // is registered later, when handle_output has confirmed the connection.
    if (RegisterSock(*m_stream, WRITE_MASK | EXCEPT_MASK, timeout) < 0) {
        // Without the registration the connect would never be reported.
        RPC_LOG(Infra::logLevelDebug, ", Connected failed.\n");
        delete m_stream;
        m_stream = nullptr;
        return -1;
    }
    return 0;
}

int CRPCUniformStream::Send(Json::Value& message, Memory::CPacket* attachment)
{
    Infra::CGuard g(m_lock);
    if (m_state != stateConnected || message.isNull() || !message.isObject()) {
        // A send on a connection already gone is the owner's to report (it
        // hears of the loss); anything else is a caller's error.
        const bool lost = m_state == stateDisconnected && message.isObject();
        RPC_LOG(lost ? Infra::logLevelDebug : Infra::logLevelWarn, ", Intra error, state: %d, message is %s\n",
                m_state, message.isNull() ? "null" : "valid");
        return -1;
    }
    // Asked once for the whole call, so that the styled text of the message is built only when it
    // will be logged.
    const bool logging = Infra::Detail::logEnabled(Infra::logLevelInfo);
    if (m_inproc) {
        Memory::CPacket pkt = attachment ? *attachment : Memory::CPacket();
        bool sent = false;
        try {
            MessageNodePtr node(new MessageNode(message, pkt));
            IRPCInprocLink* link = IRPCInprocLink::installed();
            sent = link && link->sendMessage(m_rpcSession, node);
        } catch (...) {
            sent = false;
        }
        if (!sent)
            RPC_LOG(Infra::logLevelWarn, ", inproc Send error!\n");
        if (logging)
            RPC_LOG_SP(Infra::logLevelInfo, ", inproc Send:%s\n", JsonUtil::styledForLog(message).c_str());
        return 0;
    }
    // A missing member reads as 0 and stays in the message as null; values
    // beyond 32 bits put their low 32 bits into the header.
    uint32_t session = JsonUtil::toUInt32(message["session"]);
    uint32_t id = JsonUtil::toUInt32(message["id"]);
    int r1 = m_writer.Put(session, id);
    if (logging)
        RPC_LOG_SP(Infra::logLevelInfo, ", Send:%s\n", JsonUtil::styledForLog(message).c_str());
    // When the queue is full r1 is -2, and this call is refused as well because the last queued
    // message already has its text; nothing in the queue changes.
    int r2 = m_writer.Put(message);
    if (r1 >= 0 && r2 < 0)
        m_writer.cancelLast();  // a message without text would block the writer for good
    // Has to come before sendPackets, which may cut the message to its end and take it out of the
    // queue.
    if (r1 >= 0 && r2 >= 0 && attachment && attachment->valid() && attachment->size() > 0)
        m_writer.Put(*attachment);
    if (r1 >= 0 && r2 >= 0) {
        sendPackets();
        return 0;
    }
    LUMA_LOG(Infra::logLevelWarn, "this:%p,put message retMsg: %d, put pkt retMsg: %d\n", (void*)this, r1, r2);
    return -2;
}

// Moves packets until the writer is empty or the sender refuses one. A refused packet stays in the
// writer's buffer with m_sendPending set, and must go out before build_split_pkt overwrites it. If
// the second of three packets is refused, the next call sends the second again and then builds the
// third. That call comes from MSG_SPACE_AVAILABLE or from another Send. The caller holds m_lock.
void CRPCUniformStream::sendPackets()
{
    if (!m_sender)
        return;
    if (m_sendPending) {
        if (m_sender->Send(reinterpret_cast<const char*>(m_writer.getPacket()), m_writer.getPacketLength()) < 0) {
            m_sender->WaitForSpace(GetID(), static_cast<int>(m_writer.getPacketLength()));
            return;
        }
        m_sendPending = false;
    }
    while (m_writer.build_split_pkt() == 0) {
        if (m_sender->Send(reinterpret_cast<const char*>(m_writer.getPacket()), m_writer.getPacketLength()) < 0) {
            m_sendPending = true;
            m_sender->WaitForSpace(GetID(), static_cast<int>(m_writer.getPacketLength()));
            return;
        }
    }
}

bool CRPCUniformStream::AttachProc(MessageProc proc)
{
    // The signal guards itself; the stream lock is not needed and must not
    // be held while a proc might run.
    if (m_signal.isAttached(proc)) {
        RPC_LOG(Infra::logLevelWarn, ",This proc has been attached!\n");
        return false;
    }
    return m_signal.attach(proc) > 0;
}

bool CRPCUniformStream::DetachProc(MessageProc proc)
{
    // Waits for a running call of the proc; without the stream lock, so a
    // proc that calls Send cannot deadlock with it.
    if (m_signal.detach(proc, true) < 0) {
        RPC_LOG(Infra::logLevelWarn, ",This proc is not be attached!\n");
        return false;
    }
    return true;
}

// An in-process link has no socket, so it yields null as well.
char* CRPCUniformStream::GetLocalIp(char* buffer)
{
    Infra::CGuard g(m_lock);
    if (!buffer || !m_stream)
        return nullptr;
    NetFramework::CSockAddrStorage local;
    if (m_stream->GetLocalAddr(local) != 0)
        return nullptr;
    return local.GetIpStr(buffer, 64);
}

// Sender and reactor release the socket before the caller gets it, so neither acts on it
// afterwards. With owner 0 no further event is posted, and with socket and sender null the stream
// can be given another connection through Attach.
CSock* CRPCUniformStream::Detach()
{
    Infra::CGuard g(m_lock);
    if (!m_stream)
        return nullptr;
    closeSender();
    RemoveSock(*m_stream);
    CSock* sock = m_stream;
    m_stream = nullptr;
    m_state = stateConnecting;
    m_owner = 0;
    return sock;
}

// Called with m_lock held, and may be called repeatedly: the steps test for null or for the old
// state. That is why m_state changes last; set earlier, it would suppress the owner's message. A
// socket event that still arrives finds m_stream null and is ignored by the handlers.
void CRPCUniformStream::disconnect(ConnectFailure::Cause cause, int error)
{
    if (m_state != stateDisconnected)
        noteFailure(cause, error);
    closeSender();
    if (m_stream) {
        RemoveSock(*m_stream);
        delete m_stream;
        m_stream = nullptr;
    }
    // The refused packet belonged to the connection that has just ended, so it is not to be
    // retried.
    m_sendPending = false;
    m_reader.clear();
    // One report per connection, however many failures follow.
    if (m_state != stateDisconnected && m_owner != 0)
        Notify(m_owner, MSG_CONNECTION_GONE, 0);
    m_state = stateDisconnected;
}

// Serves two phases with the same event. While connecting, writability means that the connect has
// finished, well or badly; once connected, it means that the sender can write more of its buffered
// data. The handle is compared first, because an event may still arrive for a socket that is no
// longer this stream's.
int CRPCUniformStream::handle_output(int handle)
{
    Infra::CGuard g(m_lock);
    if (!m_stream || handle != m_stream->GetHandle())
        return 0;
    if (m_state == stateConnecting) {
        int status = static_cast<CSockStream*>(m_stream)->GetConnectStatus();
        if (status != 0) {
            // The owner reports the failure with its address; here it is a step.
            RPC_LOG(Infra::logLevelDebug, ",Connected failed!\n");
            disconnect(ConnectFailure::connect, NetFramework::getSocketErrno());
            return 0;
        }
        // Write interest is dropped because an idle connected socket is nearly always writable and
        // would raise this event over and over.
        RemoveSockMask(*m_stream, READ_MASK | WRITE_MASK);
        if (!m_sender) {
            m_sender = CStreamSender::create();
            m_sender->SetStream(this, m_stream);
            m_sender->SetOption(GetID());
        }
        RegisterSock(*m_stream, READ_MASK, 0);
        // Posted before the state changes, but the lock is held across both steps, so an owner
        // that answers from another thread with Send waits and then finds the stream connected.
        Notify(m_owner, MSG_CONNECTED, 0);
        m_state = stateConnected;
        RPC_LOG(Infra::logLevelDebug, ", Connected successfully!\n");
        return -1;
    }
    if (m_state == stateConnected) {
        if (m_sender)
            m_sender->handle_output(handle);
        return 0;
    }
    return 0;
}

// The time is the one Connect gave with its registration, so this ends a connect that took too
// long. The cause says it all, hence error 0.
int CRPCUniformStream::handle_output_timeout(int handle)
{
    Infra::CGuard g(m_lock);
    if (!m_stream || handle != m_stream->GetHandle())
        return -1;
    RPC_LOG(Infra::logLevelDebug, ",Output timeout event, fd: %d\n", handle);
    disconnect(ConnectFailure::timeout, 0);
    return -1;
}

int CRPCUniformStream::handle_exception(int handle)
{
    Infra::CGuard g(m_lock);
    if (!m_stream || handle != m_stream->GetHandle())
        return -1;
    RPC_LOG(Infra::logLevelDebug, ",Exception event, fd:%d!\n", handle);
    // A refused or unreachable connect comes here: its error is the cause.
    int err = 0;
    socklen_t len = sizeof(err);
    // Reading SO_ERROR also clears it, and disconnect deletes the socket, so the value is fetched
    // once and before that call. A refused connect yields ECONNREFUSED with the cause connect; the
    // same event on an established connection is recorded as closed.
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = 0;
    disconnect(m_state == stateConnecting ? ConnectFailure::connect : ConnectFailure::closed, err);
    return -1;
}

void CRPCUniformStream::logReceived(int count, int handle)
{
    // The text is logged per whole message (handle_recv_stream): a read may
    // cut a member name, and the headers between messages are binary, so a
    // piece of the stream cannot be masked reliably.
    RPC_LOG_SP(Infra::logLevelDebug, ",Recv:%d, fd:%d\n", count, handle);
}

// Reads until a read leaves the buffer partly unfilled. With 100000 bytes waiting and a buffer of
// 65536, the first read can fill it, so the loop goes round; the second gets 34464 and ends it.
// The handle is checked in each round because handle_recv_stream releases the lock, and a proc may
// have detached the socket meanwhile.
int CRPCUniformStream::handle_input(int handle)
{
    Infra::CGuard g(m_lock);
    for (;;) {
        if (!m_stream || handle != m_stream->GetHandle())
            return 0;
        // Each read lands at the start of the same buffer, so parseData must consume the bytes
        // before the next read.
        uint8_t* buf = m_reader.getRecvBuffer();
        if (!buf) {
            // Retrying at once would spin; a stream that cannot read is lost.
            RPC_LOG(Infra::logLevelError, ",Recv buf is null or buflen no larger than 0!\n");
            disconnect(ConnectFailure::closed, ENOMEM);
            return 0;
        }
        const int size = static_cast<int>(m_reader.getRecvBufferSize());
        int n = static_cast<CSockStream*>(m_stream)->Recv(reinterpret_cast<char*>(buf), size);
        logReceived(n, handle);
        if (n < 0) {
            RPC_LOG(Infra::logLevelDebug, ", Sock Recv null.\n");
            disconnect(ConnectFailure::closed, NetFramework::getSocketErrno());
            handle_recv_stream();
            return 0;
        }
        if (n < size) {
            parseData(static_cast<unsigned>(n));
            handle_recv_stream();
            return 0;
        }
        if (parseData(static_cast<unsigned>(n)) != 0) {
            LUMA_LOG(Infra::logLevelWarn, "this:%p,parseData error!\n", (void*)this);
            handle_recv_stream();
            return 0;
        }
        // A full buffer: deliver what is complete, then drain the burst.
        handle_recv_stream();
    }
}

// Returns 0 to go on and -1 once the connection has been ended. A wrong magic is reported to the
// owner before the disconnect, so MSG_ILLEGAL_DATA is posted ahead of MSG_CONNECTION_GONE.
int CRPCUniformStream::parseData(unsigned count)
{
    int r = m_reader.SetValidDataLen(count);
    if (r < 0) {
        RPC_LOG(Infra::logLevelWarn, ",SetValidDataLen error!\n");
        disconnect(ConnectFailure::invalid, 0);
        return -1;
    }
    if (r == 0) {
        RPC_LOG(Infra::logLevelWarn, ",Magic error!\n");
        deal_data_arrive();
        disconnect(ConnectFailure::invalid, 0);
        return -1;
    }
    return 0;
}

void CRPCUniformStream::deal_data_arrive()
{
    RPC_LOG(Infra::logLevelError, ",Illegal data arrive, operation not supported now!\n");
    m_reader.clear();
    if (m_owner != 0)
        Notify(m_owner, MSG_ILLEGAL_DATA, 0);
}

// Passes bytes read by someone else through the path that handle_input uses, in pieces that fit
// the receive buffer: 150000 bytes go as 65536, 65536 and 18928. A result of -1 tells Attach not
// to register the socket for reading.
int CRPCUniformStream::dealBufffer(const char* bytes, int length)
{
    uint8_t* buf = m_reader.getRecvBuffer();
    if (!buf) {
        RPC_LOG(Infra::logLevelError, ",Recv Buf ptr is null!\n");
        return -1;
    }
    const int size = static_cast<int>(m_reader.getRecvBufferSize());
    for (int off = 0; off < length;) {
        int n = length - off < size ? length - off : size;
        std::memcpy(buf, bytes + off, static_cast<size_t>(n));
        off += n;
        if (parseData(static_cast<unsigned>(n)) != 0) {
            handle_recv_stream();
            return -1;
        }
        handle_recv_stream();
        // The delivery above released the lock, so the connection may have ended in between; the
        // remaining bytes are then dropped.
        if (m_state != stateConnected)
            return -1;
    }
    return 0;
}

// The caller must hold m_lock and holds it again on return, but state, socket and owner may have
// changed meanwhile. Exceptions from the proc are caught here so that the lock is taken again in
// every case; otherwise the caller's guard would release a lock it no longer holds.
void CRPCUniformStream::emit(MessageNodePtr& node)
{
    // Released so that the proc may call back into the stream.
    m_lock.leave();
    try {
        m_signal(node);
    } catch (...) {
        LUMA_LOG(Infra::logLevelError, "this:%p,Des:%s,message proc threw!\n", (void*)this,
                 m_description.c_str());
    }
    m_lock.enter();
}

// Delivers complete messages in order until the reader has none left. The text belongs to this
// function from get_full_node on, so each way out of a round frees it.
void CRPCUniformStream::handle_recv_stream()
{
    for (;;) {
        char* text = nullptr;
        uint32_t length = 0;
        Memory::CPacket attachment;
        if (m_reader.get_full_node(&text, &length, attachment) != 0)
            return;
        // Tested for every message, since the proc that got the previous one may have ended the
        // connection. The rest are still taken out and freed, but not delivered.
        if (m_state != stateConnected) {
            delete[] text;
            continue;
        }
        MessageNodePtr node;
        bool parsed = false;
        try {
            node.reset(new MessageNode());
            node->attachment = attachment;
            Json::ReaderWrapper wrapper;
            // The end is found with strlen, which relies on the NUL that get_full_node puts behind
            // the text.
            parsed = wrapper.parse(text, text + std::strlen(text), node->message, true);
        } catch (...) {
            parsed = false;
        }
        if (!parsed) {
            // Only this message is lost; the ones behind it still go out now.
            RPC_LOG(Infra::logLevelWarn, ",wrapper.parse(buf, buf + strllen(buf), message) ERROR!\n");
            if (Infra::Detail::logEnabled(Infra::logLevelDebug))
                RPC_LOG_SP(Infra::logLevelDebug, ", unparsed text:%s\n", JsonUtil::maskText(text, std::strlen(text)).c_str());
            delete[] text;
            continue;
        }
        delete[] text;
        if (Infra::Detail::logEnabled(Infra::logLevelInfo))
            RPC_LOG_SP(Infra::logLevelInfo, ",Recv:%s\n", JsonUtil::styledForLog(node->message).c_str());
        emit(node);
    }
}

// Takes the events posted to this stream, as opposed to those it posts to its owner.
// MSG_CONNECTION_GONE occurs in both directions: here the in-process side has ended, and
// disconnect passes the same number on to the owner.
int CRPCUniformStream::handle_message(long, int type, long)
{
    Infra::CGuard g(m_lock);
    switch (type) {
    case MSG_SOCKET_EXCEPTION:
        RPC_LOG(Infra::logLevelWarn, ", Sock error!\n");
        disconnect(ConnectFailure::closed, 0);
        break;
    case MSG_SPACE_AVAILABLE:
        sendPackets();
        break;
    case MSG_CONNECTION_GONE:
        RPC_LOG(Infra::logLevelDebug, ", inproc connect close!\n");
        disconnect(ConnectFailure::closed, 0);
        break;
    case MSG_RESPONSE_READY: {
        IRPCInprocLink* link = IRPCInprocLink::installed();
        MessageNodePtr response;
        // One response is fetched per message, without a loop, so three waiting responses need
        // three messages. The response is held in a local pointer and outlives the time in which
        // emit has released the lock.
        if (m_rpcSession && link && link->fetchResponse(m_rpcSession, response) && response)
            emit(response);
        break;
    }
    default:
        break;
    }
    return 0;
}

// Requires a stream created with new, which nobody may touch afterwards. The lock is not taken,
// because the guard would release a mutex that was already destroyed.
int CRPCUniformStream::handle_close(CNetHandler*)
{
    delete this;
    return 0;
}

} // namespace RPCFramework
} // namespace Orvane
