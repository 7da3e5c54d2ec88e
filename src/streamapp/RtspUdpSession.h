// The RTSP session whose media travels over UDP, unicast or multicast: one
// pair of datagram sockets (RTP, RTCP) per SDP media is prepared after the
// description, offered in each SETUP, moved to the answer's ports when the
// device names others, and handed to one independent transport channel.
// RTSP itself stays on the TCP connection.
#ifndef ORVANE_STREAMAPP_RTSPUDPSESSION_H
#define ORVANE_STREAMAPP_RTSPUDPSESSION_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netframework/SockDgram.h"
#include "streamapp/RtspClientSessionImpl.h"

namespace Orvane {
namespace StreamSvr {
class CTransportChannelIndepent;
}  // namespace StreamSvr

namespace StreamApp {

class CRtspUdpSession : public CRtspClientSessionImpl
{
public:
    // transType 0 unicast, 2 multicast.
    explicit CRtspUdpSession(int transType);

    int handle_close(NetFramework::CNetHandler* handler) override;

    // Process-wide: the next free pair of consecutive UDP ports (base even
    // from 10000 up, wrapping at 59998 once); 0 or -1 when a whole cycle
    // found none.
    static int getContinuousPair(int& base, int& rtpPort, int& rtcpPort);

    struct SockPair
    {
        std::string address;   // the media's connection address (a group), empty when none
        std::uint32_t ownerCSeq = 0;
        std::uint32_t ssrc = 0;
        int rtpPort = 0;
        int rtcpPort = 0;
        int ttl = 0;
        NetFramework::CSockDgram rtp;
        NetFramework::CSockDgram rtcp;
    };
    // Observation for tests.
    std::size_t pairCount() const { return m_pairs.size(); }
    const SockPair* pair(std::size_t i) const { return i < m_pairs.size() ? m_pairs[i].get() : nullptr; }

protected:
    ~CRtspUdpSession() override;

    int set_setup_info(int mediaIndex) override;
    int on_describe_rsp() override;
    int on_setup_rsp(std::uint32_t cseq, int mediaIndex) override;
    int release_transport() override;
    int stop_media() override;
    int setMediaAdapter(StreamSvr::IMediaAdapter* adapter) override;
    void destroy_channels() override;

private:
    int generateSocketPairs(int count);
    int openPair(SockPair& pair, bool multicast);
    int reopen(NetFramework::CSockDgram& sock, const TransportInfo& answer, int port);
    void closePairs();
    void reportOnce();

    std::vector<std::unique_ptr<SockPair>> m_pairs;
    std::atomic<StreamSvr::CTransportChannelIndepent*> m_indep;
    Infra::CMutex m_pairMutex;
};

}  // namespace StreamApp
}  // namespace Orvane

#endif
