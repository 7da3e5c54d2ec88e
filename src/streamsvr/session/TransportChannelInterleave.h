// The transport channel that carries every track and every RTSP text message
// of a session over the session's one TCP connection: a TCP transport with a
// stream separator reads it, and media and commands are written to it without
// a command ever landing inside a '$' packet.
#ifndef ORVANE_STREAMSVR_SESSION_TRANSPORTCHANNELINTERLEAVE_H
#define ORVANE_STREAMSVR_SESSION_TRANSPORTCHANNELINTERLEAVE_H

#include <cstdint>

#include "memory/SharedPtr.h"
#include "netautoadaptor/MediaFrame.h"
#include "netautoadaptor/NAATypes.h"
#include "netframework/Sock.h"
#include "streamsvr/session/TransportChannel.h"

namespace Orvane {
namespace StreamSvr {

class IStreamSeparator;
class CTransportChannelIntImpl;

class CTransportChannelInterleave : public CTransportChannel
{
public:
    // Received RTSP text messages.
    typedef Infra::TFunction1<void, CMediaFrame&> CommandProc;
    // The receive error when the connection fails.
    typedef Infra::TFunction1<void, int> ExceptionProc;

    static CTransportChannelInterleave* create();
    // Stops the strategy and the transport, then deletes the channel. Not
    // from inside one of its callbacks.
    static void destroy(CTransportChannelInterleave* channel);

    // The flag is handed to the transport as its owns-socket flag.
    int setInterleaveChannelSock(const Memory::TSharedPtr<NetFramework::CSock>& sock, std::uint8_t flag);
    // Receiving starts here, when a command or media callback is set.
    int setStreamSeparator(IStreamSeparator* separator, std::uint8_t flag);
    int addInterleaveChannel(int channel);
    int setCommandCallback(const CommandProc& proc);
    // An empty delegate detaches.
    int setExceptionCallback(const ExceptionProc& proc);
    // "RecvInteval", "TransportOptRecvBuffer", "TransportOptSndBuffer",
    // "TransportRtpPacketOptimizing"; 0 for a known name whatever the transport says.
    int setOption(const char* name, const void* value, int length);
    int sendCommand(const CMediaFrame& message);

    int setTransStrategyProcessor(CTransportStrategy* strategy) override;
    int setMediaAdapter(IMediaAdapter* adapter) override;
    int setMediaCallback(const MediaProc& proc) override;
    int sendMedia(CMediaFrame& frame, int channel, int flag) override;
    void stop() override;
    // 0: the strategy's algorithm (int), 1: write directly even with a
    // strategy (first byte), 2: the policy's buffer strategy (int).
    int setStrategy(int option, const void* value) override;
    void setFrameState(CFrameState* state) override;
    int getStrategy(int option, std::uint8_t* value) override;
    int setFrameSentCallback(const FrameSentProc& proc) override;

    // The strategy's frame callback: writes at most budget bytes of the frame
    // from its read offset (which it leaves where it was); the bytes taken.
    int sendProcessor(NetAutoAdaptor::MediaFramePtr& frame, int budget, bool lastSlice,
                      const NetAutoAdaptor::UserInfo& identity);

private:
    CTransportChannelInterleave();
    ~CTransportChannelInterleave() override;

    CTransportChannelIntImpl* m_impl;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
