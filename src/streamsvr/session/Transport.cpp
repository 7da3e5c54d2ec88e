/*
 * Supplies the transport factories and the base behaviour that concrete transports override.
 * Optional operations answer -1 or do nothing here, so a subclass implements only what its socket
 * type supports. Nothing in this base closes a socket or deletes a separator; it only records who
 * owns them.
 */
#include "streamsvr/session/Transport.h"

#include "streamsvr/format/StreamLog.h"
#include "streamsvr/session/TransportTcp.h"
#include "streamsvr/session/TransportUdp.h"

namespace Orvane {
namespace StreamSvr {

// The channel id is -1 and the local port 0 until a subclass sets them.
CTransport::CTransport(bool ownsSock)
    : m_stream_separator(nullptr), m_owns_separator(true), m_owns_sock(ownsSock), m_receiving(false),
      m_channel_id(-1), m_local_port(0)
{
}

CTransport::~CTransport() {}

void CTransport::close() {}

int CTransport::setOption(int, const void*, int)
{
    return -1;
}

void CTransport::startRecv() {}

void CTransport::stopRecv() {}

int CTransport::setChannelId(int)
{
    return -1;
}

int CTransport::setStreamSeparator(IStreamSeparator*, bool)
{
    return -1;
}

int CTransport::sendDirect(const char*, int)
{
    return -1;
}

void CTransport::setDataProc(const TransportDataProc& proc)
{
    // The lock keeps a reader holding the same mutex from seeing a half-assigned delegate.
    Infra::CGuard guard(m_mutex);
    m_data_proc = proc;
}

CTransport* CTransport::create(int sockType, int handle, bool ownsSock)
{
    switch (sockType) {
    case transportSockTcp:
        return new CTransportTcp(handle, ownsSock);
    case transportSockUdp:
        return new CTransportUdp(handle, ownsSock);
    default:
        STREAMSVR_LOG(CStreamLog::levelError, " create failed, unsupport sockType[%d].\n", sockType);
        return nullptr;
    }
}

CTransport* CTransport::create(const Memory::TSharedPtr<NetFramework::CSock>& sock, bool ownsSock)
{
    if (!sock.get()) {
        STREAMSVR_LOG(CStreamLog::levelError, " create failed, sock is null.\n");
        return nullptr;
    }
    // Always TCP: the socket object itself hides whether the stream is plain or TLS.
    return new CTransportTcp(sock, ownsSock);
}

}  // namespace StreamSvr
}  // namespace Orvane
