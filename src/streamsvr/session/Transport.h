// A transport owns one socket of a media path and moves its bytes: TCP (or
// TLS) through a stream separator, or UDP datagrams. Transports are media
// receivers polled by the receive pools; the reactor deletes them after
// close().
#ifndef ORVANE_STREAMSVR_SESSION_TRANSPORT_H
#define ORVANE_STREAMSVR_SESSION_TRANSPORT_H

#include <atomic>
#include <cstdint>

#include "infra/Function.h"
#include "infra/CallGate.h"
#include "infra/Mutex.h"
#include "memory/SharedPtr.h"
#include "netframework/Sock.h"
#include "streamsvr/format/MediaFrame.h"

namespace Orvane {
namespace StreamSvr {

class IStreamSeparator;

// setOption keys (value pointed to, length in bytes).
enum TransportOption
{
    transportOptSndBuffer = 0,       // int bytes
    transportOptRecvBuffer = 1,      // int bytes
    transportOptRemoteAddr = 2,      // UDP: const NetFramework::CSockAddr*, connects a unicast remote
    transportOptMulticastIF = 3,     // UDP: dotted interface address text
    transportOptMulticastTTL = 4,    // UDP: TTL in the first byte
    transportOptLowSpeedRecv = 5,    // TCP: int pause in ms before each read, -1 none
    transportOptSsrcFilter = 6,      // UDP: u32 SSRC (host order), 0 = no filter
    transportOptCopyOptimizing = 7,  // TCP: int, 1 = separators avoid copies
    // UDP: const NetFramework::CSockAddr* whose host is the only accepted
    // sender (the port is not compared); null value or an invalid address
    // clears it. For unconnected sockets (no remote port known, multicast).
    transportOptSourceFilter = 8,
};

// Socket types of the handle factory.
enum { transportSockTcp = 0, transportSockUdp = 1 };

// send modes of the TCP transport.
enum
{
    transportSendLastPart = 0,  // the last (or only) part of a media packet
    transportSendMorePart = 1,  // a part of a media packet; more parts follow
    transportSendCommand = 2,   // an RTSP text message
};

// Called with (channel id, packet) for each received packet; once with
// (negative result, empty frame) when receiving fails.
typedef Infra::TFunction2<void, int, CMediaFrame&> TransportDataProc;

class CTransport
{
public:
    // 0: TCP over a stream handle, 1: UDP over a datagram handle; null
    // (logged) for other types.
    static CTransport* create(int sockType, int handle, bool ownsSock);
    // TCP over a connected plain or TLS stream socket; null for an empty one.
    static CTransport* create(const Memory::TSharedPtr<NetFramework::CSock>& sock, bool ownsSock);

    virtual ~CTransport();
    // Ends the transport: the reactor deletes it afterwards; the caller must
    // not touch it again.
    virtual void close();
    virtual int setOption(int key, const void* value, int length);
    virtual void startRecv();
    virtual void stopRecv();
    virtual int setChannelId(int id);
    virtual int setStreamSeparator(IStreamSeparator* separator, bool owns);
    // One write, nothing buffered; the write's result.
    virtual int sendDirect(const char* data, int length);
    // Bytes of data taken, 0 when none, negative on failure.
    virtual int send(const char* data, int length, int mode) = 0;

    // Set before startRecv.
    void setDataProc(const TransportDataProc& proc);
    int getChannelId() const { return m_channel_id; }
    std::uint16_t getLocalPort() const { return m_local_port; }

protected:
    explicit CTransport(bool ownsSock);

    TransportDataProc m_data_proc;
    IStreamSeparator* m_stream_separator;
    bool m_owns_separator;
    bool m_owns_sock;
    bool m_receiving;
    // Set by a stop before it waits for the receive path, so a read loop fed
    // by a peer that never pauses ends instead of starving the stop.
    std::atomic<bool> m_stopping{false};
    int m_channel_id;
    std::uint16_t m_local_port;
    // Guards the delegate and the receive state (re-entrant); never held
    // while the delegate runs.
    Infra::CMutex m_mutex;
    // The receive step in progress: a stop or close waits for it, except
    // from inside its own delegate.
    Infra::CCallGate m_steps;
};

// Linux reads back twice the buffer size that was set: a size counts as
// already set when the read-back is the value or its double.
inline bool sockBufferMatches(int current, int wanted)
{
    return current == wanted || (wanted > 0 && current / 2 == wanted && current % 2 == 0);
}

}  // namespace StreamSvr
}  // namespace Orvane

#endif
