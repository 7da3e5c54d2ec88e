// The transport channel whose media does not share the RTSP connection: each
// channel id (RTP 2m, RTCP 2m + 1 of media m) has a UDP transport of its own
// over a socket the caller bound.
#ifndef ORVANE_STREAMSVR_SESSION_TRANSPORTCHANNELINDEPENT_H
#define ORVANE_STREAMSVR_SESSION_TRANSPORTCHANNELINDEPENT_H

#include <cstdint>

#include "netautoadaptor/MediaFrame.h"
#include "netautoadaptor/NAATypes.h"
#include "streamsvr/session/TransportChannel.h"

namespace Orvane {
namespace StreamSvr {

class CTransportChannelIndImpl;

class CTransportChannelIndepent : public CTransportChannel
{
public:
    enum { workModeSendOnly = 1 };
    enum { packetModeRaw = 0, packetModeDollar = 1 };
    // setOption names: the transport options of the same numbers.
    enum { optSendBuffer = 0, optRecvBuffer = 1, optMulticastTTL = 4, optSsrcFilter = 6 };

    static CTransportChannelIndepent* create(int workMode);
    static void destroy(CTransportChannelIndepent* channel);

    // fd: a bound datagram socket (-1: none); with a remote address and port
    // the transport sends there.
    int addDataChannel(int fd, int channelId, const char* remoteAddress, std::uint16_t remotePort, bool ownsSock);
    int setOption(int channelId, int option, std::uint32_t value);

    int setTransStrategyProcessor(CTransportStrategy* strategy) override;
    int setMediaAdapter(IMediaAdapter* adapter) override;
    int setMediaCallback(const MediaProc& proc) override;
    int sendMedia(CMediaFrame& frame, int channel, int flag) override;
    void stop() override;
    // Type 0: the strategy's algorithm, the configuration's first word.
    int setStrategy(int type, const void* config) override;
    void setFrameState(CFrameState* state) override;

    // Direct send of a frame's '$' packets (or raw pieces) on the channel;
    // the bytes walked, or -1.
    int send(CMediaFrame& frame, int channelId);
    // The strategy's frame callback: the whole packets within length.
    int onSend(NetAutoAdaptor::MediaFramePtr& frame, int length, bool allFlag,
               const NetAutoAdaptor::UserInfo& identity);

    void setPacketMode(int mode);
    void setChunkSize(int size);

private:
    explicit CTransportChannelIndepent(int workMode);
    ~CTransportChannelIndepent() override;

    CTransportChannelIndImpl* m_impl;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
