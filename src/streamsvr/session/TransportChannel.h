// Base of the transport channels through which one media session receives
// and sends its media: the interleaved channel shares the RTSP connection,
// the independent channel has one datagram socket per channel id.
#ifndef ORVANE_STREAMSVR_SESSION_TRANSPORTCHANNEL_H
#define ORVANE_STREAMSVR_SESSION_TRANSPORTCHANNEL_H

#include <cstdint>

#include "infra/Function.h"
#include "streamsvr/format/MediaAdapter.h"
#include "streamsvr/format/MediaFrame.h"

namespace Orvane {
namespace StreamSvr {

class CFrameState;
class CTransportStrategy;

class CTransportChannel
{
public:
    enum { kindNone = 0, kindInterleave = 1, kindIndependent = 2 };

    // Received media: (interleave channel, packet).
    typedef Infra::TFunction2<void, int, CMediaFrame&> MediaProc;
    // After a frame went out through the strategy: (frames still queued in
    // the policy, the frame, 0).
    typedef Infra::TFunction3<void, int, CMediaFrame&, int> FrameSentProc;

    virtual ~CTransportChannel() {}

    // Takes the strategy over (deleted with the channel), binds its frame
    // callback to this channel and starts it.
    virtual int setTransStrategyProcessor(CTransportStrategy* strategy) = 0;
    // Taken over: released with the channel.
    virtual int setMediaAdapter(IMediaAdapter* adapter) = 0;
    virtual int setMediaCallback(const MediaProc& proc) = 0;
    // Flags of sendMedia: a frame that may wait for room on the connection,
    // or a timed report that never waits (dropped when it cannot go now).
    enum { sendMayWait = 1, sendNoWait = 2 };
    virtual int sendMedia(CMediaFrame& frame, int channel, int flag) = 0;
    virtual void stop() = 0;
    virtual int setStrategy(int option, const void* value) = 0;
    // Not owned; null detaches.
    virtual void setFrameState(CFrameState* state) { (void)state; }
    virtual int getStrategy(int option, std::uint8_t* value)
    {
        (void)option;
        (void)value;
        return -1;
    }
    virtual int setFrameSentCallback(const FrameSentProc& proc)
    {
        (void)proc;
        return -1;
    }

    int kind() const { return m_kind; }

protected:
    explicit CTransportChannel(int kind = kindNone) : m_kind(kind) {}

private:
    int m_kind;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
