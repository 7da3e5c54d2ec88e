// Follows the frames a media session's channels have sent whole: finds gaps
// in each track's frame sequence numbers and, when asked, reports lost frames
// and the information of every frame to the session's observer.
#ifndef ORVANE_STREAMSVR_SESSION_FRAMESTATE_H
#define ORVANE_STREAMSVR_SESSION_FRAMESTATE_H

#include <atomic>
#include <cstdint>

#include "netframework/MediaPacket.h"
#include "streamsvr/format/FrameInfo.h"
#include "streamsvr/session/MediaEventObserver.h"

namespace Orvane {
namespace StreamSvr {

class CNAAMediaFrameImpl;

class CFrameState
{
public:
    enum { maxTracks = 8, reportedTracks = 3 };
    enum { flagLostFrame = 1, flagFrameInfo = 2 };
    enum { eventLostFrame = 9, eventFrameInfo = 15 };
    // Kinds of frame object given to fillFrameInfo.
    enum { kindNaaFrame = 0, kindMediaFrame = 1 };

    // The observer is not owned and may be null.
    explicit CFrameState(IMediaEventObserver* observer);

    // Restarts the gap test of every track and stores the flags (bit 0 lost
    // frames, bit 1 every frame's information).
    void setFlags(std::uint32_t flags);
    bool isEnabled() const { return m_flags.load(std::memory_order_relaxed) != 0; }

    // Describes a frame in the record: kind 0 a NetAutoAdaptor::IMediaFrame
    // made by CNAAMediaFrameImpl, kind 1 a CMediaFrame. -1 for an odd
    // (RTCP) channel or a missing argument.
    static int fillFrameInfo(CFrameInfo* info, std::uint32_t channel, int kind, void* frame,
                             std::uint32_t sentLow, std::uint32_t sentHigh);

    // A frame went out whole; the signature of a media stream sender's send
    // procedure (the tag word and byte count are not used).
    void onFrameInfo(NetFramework::CMediaPacket* packet, long tag, std::uint64_t bytes);

    // A channel's strategy frame went out whole: when enabled, describes it
    // (with its push time) in the channel's record and reports it.
    void frameSent(CFrameInfo* record, std::uint32_t channel, CNAAMediaFrameImpl* frame, std::uint64_t bytes);

private:
    IMediaEventObserver* m_observer;
    // Single words without a lock: a flag change while sending at worst
    // reports or misses one gap.
    std::atomic<std::uint32_t> m_last_sequence[maxTracks];
    std::atomic<std::uint32_t> m_flags;
};

}  // namespace StreamSvr
}  // namespace Orvane

#endif
