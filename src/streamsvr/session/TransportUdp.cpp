/*
 * Receives and sends datagrams on one UDP socket, with size, SSRC and source checks between the
 * socket and the data delegate. The receive step reads datagrams in a loop, drops those that fail
 * a check, and hands the others on under the channel id; a receive error is reported as an empty
 * frame on channel -1. The delegate and the source filter are shared under the transport mutex,
 * while the SSRC filter is atomic. Each receive step holds a call on m_steps, which close() and
 * handle_close() wait for, so neither tears down under a running step.
 */
#include "streamsvr/session/TransportUdp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>

#include <cstring>

#include "netframework/NetError.h"
#include "netframework/SockAddrStorage.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// The host part of an address in IPv6 form (IPv4 as mapped), so that an
// IPv4 sender seen on a dual-stack socket matches its IPv4 filter.
bool hostOf(const struct sockaddr_storage& a, struct in6_addr& out)
{
    // The mapped form is ten zero bytes, two 0xff bytes, then the four IPv4 address bytes. The
    // memset matters because fromAllowedSource compares all 16 bytes. Any family other than IPv4
    // and IPv6 yields false and leaves out unset.
    if (a.ss_family == AF_INET) {
        const struct sockaddr_in& v4 = reinterpret_cast<const struct sockaddr_in&>(a);
        std::memset(&out, 0, sizeof out);
        out.s6_addr[10] = 0xff;
        out.s6_addr[11] = 0xff;
        std::memcpy(&out.s6_addr[12], &v4.sin_addr, 4);
        return true;
    }
    if (a.ss_family == AF_INET6) {
        out = reinterpret_cast<const struct sockaddr_in6&>(a).sin6_addr;
        return true;
    }
    return false;
}

std::uint32_t be32(const std::uint8_t* p)
{
    // The casts come before the shifts because a uint8_t promotes to signed int, where a top byte
    // of 0x80 or more shifted by 24 would reach the sign bit. Bytes 00 00 01 02 give 258 on any
    // host.
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

CTransportUdp::CTransportUdp(int handle, bool ownsSock)
    : CTransport(ownsSock), m_buffer_size(initialBufferSize), m_ssrc_filter(0), m_source_filter_set(false)
{
    std::memset(&m_source_filter, 0, sizeof m_source_filter);
    // A failed attach is only logged and the object still exists; m_local_port is then left as the
    // base class set it.
    if (m_udp_sock.Attach(handle) != 0)
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "m_udp_sock attch failed fd %d \n", handle);
    NetFramework::CSockAddrStorage local;
    if (m_udp_sock.IsValid() && m_udp_sock.GetLocalAddr(local) == 0)
        m_local_port = local.GetPort();
}

CTransportUdp::~CTransportUdp()
{
    // Without ownership the descriptor belongs to the caller, so it is detached before m_udp_sock
    // is destroyed instead of being closed here.
    if (!m_owns_sock) {
        m_udp_sock.Detach();
    } else if (m_udp_sock.IsValid()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "release sock fd %d \n", m_udp_sock.GetHandle());
        m_udp_sock.Close();
    }
}

void CTransportUdp::close()
{
    {
        // Clearing the delegate before the wait means a step that reaches its next datagram copies
        // an empty one and calls nothing. The lock is released before the wait, since a running
        // step needs it to finish.
        Infra::CGuard guard(CTransport::m_mutex);
        m_data_proc = TransportDataProc();
    }
    // A receive step on another thread calls the delegate without the lock:
    // it ends first (from inside the delegate it drops the rest).
    m_steps.wait();
    NetFramework::CMediaStreamReceiver::Close();
}

int CTransportUdp::setBufferOption(int key, int option, const char* name, const void* value, int length)
{
    if (length < static_cast<int>(sizeof(int)))
        return -1;
    int wanted = *static_cast<const int*>(value);
    int fd = m_udp_sock.GetHandle();
    int old = 0;
    socklen_t len = sizeof old;
    int ret = ::getsockopt(fd, SOL_SOCKET, option, &old, &len);
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CTransportUdp::setOption %s, oldbuf:%u, ret:%d, %s:%u \n", name,
                      static_cast<unsigned>(old), ret, key == transportOptSndBuffer ? "sendbuf" : "recvbuf",
                      static_cast<unsigned>(wanted));
    // Only this call's result is returned. The reads before and after it serve the log, as the
    // kernel may settle on a size other than the one asked for.
    int set = ::setsockopt(fd, SOL_SOCKET, option, &wanted, sizeof wanted);
    int cur = 0;
    len = sizeof cur;
    ret = ::getsockopt(fd, SOL_SOCKET, option, &cur, &len);
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CTransportUdp::setOption %s, curbuf:%u, ret:%d \n", name,
                      static_cast<unsigned>(cur), ret);
    return set;
}

int CTransportUdp::setOption(int key, const void* value, int length)
{
    if (value == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "setOption failed, invalid parameter.\n");
        return -1;
    }
    switch (key) {
    case transportOptSndBuffer:
        return setBufferOption(key, SO_SNDBUF, "transportOptSndBuffer", value, length);
    case transportOptRecvBuffer:
        return setBufferOption(key, SO_RCVBUF, "transportOptRecvBuffer", value, length);
    case transportOptRemoteAddr:
        return m_udp_sock.SetRemote(*static_cast<const NetFramework::CSockAddr*>(value));
    case transportOptMulticastIF:
        return m_udp_sock.SetMulticastIF(static_cast<const char*>(value));
    case transportOptMulticastTTL:
        if (length < 1)
            return -1;
        return m_udp_sock.SetMulticastTTL(*static_cast<const std::uint8_t*>(value));
    case transportOptSsrcFilter: {
        if (length < static_cast<int>(sizeof(std::uint32_t)))
            return -1;
        std::uint32_t ssrc;
        // The value is in host byte order, since the receive step compares it with the result of
        // be32. Copying it puts no alignment demand on the caller's pointer, and storing 0 turns
        // the filter off.
        std::memcpy(&ssrc, value, sizeof ssrc);
        m_ssrc_filter = ssrc;
        return 0;
    }
    case transportOptSourceFilter: {
        const NetFramework::CSockAddr* addr = static_cast<const NetFramework::CSockAddr*>(value);
        Infra::CGuard guard(CTransport::m_mutex);
        // Address and flag change under one lock, so a receive step never pairs a new address with
        // an old flag. If GetAddr yields null, the earlier filter is gone as well and -1 is
        // returned.
        std::memset(&m_source_filter, 0, sizeof m_source_filter);
        m_source_filter_set = addr->GetAddr(reinterpret_cast<struct sockaddr*>(&m_source_filter)) != nullptr;
        return m_source_filter_set ? 0 : -1;
    }
    case transportOptLowSpeedRecv:
    case transportOptCopyOptimizing:
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "setOption failed, unimplement, optName=%d.\n", key);
        return -1;
    default:
        return CTransport::setOption(key, value, length);
    }
}

void CTransportUdp::startRecv()
{
    // The flag is reset before receiving starts, because a step that still saw it set would leave
    // without reading.
    m_stopping = false;
    StartReceive(0, 0, 1.0f);
}

void CTransportUdp::stopRecv()
{
    // Set first, so a step already running leaves before its next datagram; the one in hand may
    // still reach the delegate.
    m_stopping = true;
    StopReceive();
}

int CTransportUdp::setChannelId(int id)
{
    m_channel_id = id;
    return 0;
}

int CTransportUdp::send(const char* data, int length, int /*mode*/)
{
    if (data == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "data == NULL, invalid parameter.\n");
        return -1;
    }
    int ret = m_udp_sock.Send(data, length);
    if (ret < 0) {
        char text[128];
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "reason %s\n",
                          NetFramework::socketErrorText(text, sizeof text));
    }
    return ret;
}

bool CTransportUdp::fromAllowedSource(const struct sockaddr_storage& from) const
{
    // Only hosts are compared, so the sender's port does not matter. The caller holds the
    // transport mutex, which guards m_source_filter.
    struct in6_addr want, got;
    return hostOf(m_source_filter, want) && hostOf(from, got) && std::memcmp(&want, &got, sizeof want) == 0;
}

int CTransportUdp::GetReceiveHandle() const
{
    return m_udp_sock.GetHandle();
}

int CTransportUdp::handle_stream_input()
{
    if (m_buffer_size <= 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "udp recv buff invalid \n");
        return -1;
    }
    // Held until the function returns, so it also covers the delegate calls and the error report
    // at the end.
    Infra::CCallGate::CCall step(m_steps);
    if (!step)
        return 0;  // closing
    int fd = m_udp_sock.GetHandle();
    bool failed = false;
    // Dropped and filtered datagrams use up a turn too, so a flood of unwanted ones still ends the
    // step.
    for (int taken = 0; taken < recvBudgetDatagrams; ++taken) {
        if (m_stopping)
            break;
        // Read afresh for each datagram, so a buffer grown by the previous one is already used
        // within this step.
        int size = m_buffer_size;
        CMediaFrame frame(static_cast<std::uint32_t>(size), CMediaFrame::memPacket);
        if (!frame.valid() || frame.getBuffer() == nullptr) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "frame invalid! this=%p\n", static_cast<void*>(this));
            failed = true;
            break;
        }
        struct sockaddr_storage from;
        socklen_t fromLen = sizeof from;
        std::memset(&from, 0, sizeof from);
        // MSG_TRUNC gives the datagram's real length, so a cut one is seen.
        ssize_t n = ::recvfrom(fd, frame.getBuffer(), static_cast<size_t>(size), MSG_TRUNC,
                               reinterpret_cast<struct sockaddr*>(&from), &fromLen);
        if (n < 0) {
            // Nothing to read or an interrupted call ends the step normally with 0; other errors
            // take the failure path.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "Recv failed! this=%p\n", static_cast<void*>(this));
            failed = true;
            break;
        }
        // With a 4096 buffer, a datagram of 4096 bytes fits and is delivered, but the next buffer
        // is 8192. One of 5000 is cut: the size rounds up to 8192 and the datagram is dropped.
        // Growth stops at maxBufferSize.
        if (n >= size) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "udp buffer[%d] may be small, expand it  \n", size);
            int grown = size + bufferStep;
            if (n > size)
                grown = static_cast<int>((n + bufferStep - 1) / bufferStep * bufferStep);
            m_buffer_size = grown < maxBufferSize ? grown : maxBufferSize;
            if (n > size) {
                // The kernel dropped the tail: a cut packet is worse than none.
                STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "udp datagram of %d bytes truncated, dropped\n",
                                  static_cast<int>(n));
                continue;
            }
        }
        // An empty datagram is legal in UDP and does not mean end of stream, so reading goes on.
        if (n == 0)
            continue;
        const std::uint8_t* p = frame.getBuffer();
        // One copy serves both the test and the comparison, as another thread may change the
        // filter in between. The RTP header holds the SSRC in bytes 8 to 11; datagrams under 12
        // bytes skip this check.
        std::uint32_t ssrc = m_ssrc_filter;
        if (ssrc != 0 && n >= 12 && be32(p + 8) != ssrc)
            continue;
        frame.resize(static_cast<std::uint32_t>(n));
        TransportDataProc proc;
        {
            // The delegate is copied under the lock and called after its release, so it can call
            // methods that take the same mutex, such as close().
            Infra::CGuard guard(CTransport::m_mutex);
            if (m_source_filter_set && !fromAllowedSource(from))
                continue;
            proc = m_data_proc;
        }
        if (!proc.empty())
            proc(m_channel_id, frame);
    }
    // The failure is reported once, after the loop, so datagrams read earlier in the step have
    // already been delivered.
    if (failed) {
        TransportDataProc proc;
        {
            Infra::CGuard guard(CTransport::m_mutex);
            proc = m_data_proc;
        }
        CMediaFrame empty;
        if (!proc.empty())
            proc(-1, empty);
        return -1;
    }
    return 0;
}

int CTransportUdp::handle_close(NetFramework::CNetHandler* /*handler*/)
{
    // Closing the gate first turns new steps away, and the wait lets running ones end before the
    // object goes. The object must come from new, and nothing may touch it after this call.
    m_steps.close();
    m_steps.wait();
    delete this;
    return -1;
}

}  // namespace StreamSvr
}  // namespace Orvane
