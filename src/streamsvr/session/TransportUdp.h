#ifndef ORVANE_STREAMSVR_SESSION_TRANSPORTUDP_H
#define ORVANE_STREAMSVR_SESSION_TRANSPORTUDP_H

#include <sys/socket.h>

#include <atomic>
#include <cstdint>

#include "netframework/MediaStreamReceiver.h"
#include "netframework/SockDgram.h"
#include "streamsvr/session/Transport.h"

namespace Orvane {
namespace StreamSvr {

// One UDP socket of a track (RTP or RTCP): every datagram read is handed to
// the data delegate with the channel id, unless the SSRC or source filter
// drops it. Datagrams arrive in arrival order (there is no re-ordering).
class CTransportUdp : public CTransport, public NetFramework::CMediaStreamReceiver
{
public:
    enum { initialBufferSize = 4096, bufferStep = 4096, maxBufferSize = 65536 };
    // Datagrams one receive step reads at most (a flooding peer leaves the
    // rest for the next step, after the other receivers of the thread).
    enum { recvBudgetDatagrams = 256 };

    CTransportUdp(int handle, bool ownsSock);

    void close() override;
    int setOption(int key, const void* value, int length) override;
    void startRecv() override;
    void stopRecv() override;
    int setChannelId(int id) override;
    int send(const char* data, int length, int mode) override;

    int handle_stream_input() override;
    int GetReceiveHandle() const override;
    int handle_close(NetFramework::CNetHandler* handler) override;

    int getBufferSize() const { return m_buffer_size; }

private:
    ~CTransportUdp() override;
    int setBufferOption(int key, int option, const char* name, const void* value, int length);
    bool fromAllowedSource(const struct sockaddr_storage& from) const;

    NetFramework::CSockDgram m_udp_sock;
    int m_buffer_size;
    // Set by the session once the SETUP answer is read, while receiving.
    std::atomic<std::uint32_t> m_ssrc_filter;
    bool m_source_filter_set;
    struct sockaddr_storage m_source_filter;
};

}  // namespace StreamSvr
}  // namespace Orvane

#endif
