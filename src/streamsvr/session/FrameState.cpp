/*
 * Reports sent frames to an observer and watches the sequence numbers of each track for gaps.
 * frameSent has fillFrameInfo copy the frame's channel, sequence, type and times into the caller's
 * record; onFrameInfo then reads that record, raises the events the flags ask for and keeps the
 * sequence for the next comparison. Flags and sequences are separate atomics, used without a lock.
 */
#include "streamsvr/session/FrameState.h"

#include "infra/Time.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/session/NAAMediaFrameImpl.h"

namespace Orvane {
namespace StreamSvr {

namespace {
const char kLostFrame[] = "lost frame";
}

CFrameState::CFrameState(IMediaEventObserver* observer) : m_observer(observer), m_flags(0)
{
    for (std::atomic<std::uint32_t>& s : m_last_sequence)
        s.store(0, std::memory_order_relaxed);
}

// Clearing the sequences makes the next frame of each track a new starting point; otherwise frames
// that passed while reporting was off would look like a loss.
void CFrameState::setFlags(std::uint32_t flags)
{
    for (std::atomic<std::uint32_t>& s : m_last_sequence)
        s.store(0, std::memory_order_relaxed);
    m_flags.store(flags, std::memory_order_relaxed);
}

int CFrameState::fillFrameInfo(CFrameInfo* info, std::uint32_t channel, int kind, void* frame,
                               std::uint32_t sentLow, std::uint32_t sentHigh)
{
    CMediaFrame* media = nullptr;
    if (info && frame && kind == kindNaaFrame) {
        // A void pointer must be cast back to the type it was made from, so callers pass an
        // IMediaFrame pointer for this kind, as frameSent does, and a CMediaFrame pointer for the
        // other. The dynamic_cast gives null for a different implementation.
        CNAAMediaFrameImpl* naa =
            dynamic_cast<CNAAMediaFrameImpl*>(static_cast<NetAutoAdaptor::IMediaFrame*>(frame));
        media = naa ? naa->getFrame() : nullptr;
    } else if (info && frame && kind == kindMediaFrame) {
        media = static_cast<CMediaFrame*>(frame);
    }
    if (media == nullptr) {
        STREAMSVR_LOG(CStreamLog::levelError, "null point, frameinfo=%p, naaMediaFrame=%p, frametype=%d  \n",
                      static_cast<void*>(info), frame, kind);
        return -1;
    }
    // Only even channels are accepted; an odd one returns -1, without a log line for kindNaaFrame.
    if (channel & 1) {
        if (kind == kindMediaFrame)
            STREAMSVR_LOG(CStreamLog::levelError, "invaild channelid:%d \n", static_cast<int>(channel));
        return -1;
    }
    CFrameInfo::Timing& t = info->timing();
    t.channelId = channel;
    t.sequence = media->getSequence();
    t.frameType = static_cast<std::uint32_t>(media->getType());
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and low 5
    // give 0x100000005.
    t.handOverTime = (static_cast<std::uint64_t>(sentHigh) << 32) | sentLow;
    for (int i = 0; i < 6; ++i)
        t.timeStamps[i] = media->getTimeStamp(i);
    return 0;
}

void CFrameState::frameSent(CFrameInfo* record, std::uint32_t channel, CNAAMediaFrameImpl* frame,
                            std::uint64_t bytes)
{
    if (!isEnabled())
        return;
    // The frame is used before fillFrameInfo can check it, so it must not be null; a null record
    // is caught there.
    std::uint64_t pushed = frame->getPushTime();
    if (fillFrameInfo(record, channel, kindNaaFrame, static_cast<NetAutoAdaptor::IMediaFrame*>(frame),
                      static_cast<std::uint32_t>(pushed), static_cast<std::uint32_t>(pushed >> 32)) == 0)
        onFrameInfo(record, 80, bytes);
}

void CFrameState::onFrameInfo(NetFramework::CMediaPacket* packet, long /*tag*/, std::uint64_t /*bytes*/)
{
    CFrameInfo* info = dynamic_cast<CFrameInfo*>(packet);
    if (info == nullptr) {
        STREAMSVR_LOG(CStreamLog::levelError, "frameInfo error, packet:%p \n", static_cast<void*>(packet));
        return;
    }
    const CFrameInfo::Timing& t = info->timing();
    // Channel 4 is track 2. Ids from 0x80000000 up turn negative in the cast, hence the test below
    // zero.
    int track = static_cast<int>(t.channelId) / 2;
    if (track < 0 || track >= maxTracks) {
        STREAMSVR_LOG(CStreamLog::levelError, "trackid invalid = %d \n", track);
        return;
    }
    std::uint32_t flags = m_flags.load(std::memory_order_relaxed);
    bool reported = track < reportedTracks;
    if ((flags & flagFrameInfo) && reported && m_observer) {
        // The event lives on the stack, so an observer must not keep its address after the call.
        MediaEventInfo ev = {0, 0, info, 0};
        m_observer->onSessionEvent(eventFrameInfo, &ev);
    }
    std::uint32_t last = m_last_sequence[track].load(std::memory_order_relaxed);
    // A stored 0 means there is nothing to compare with. Unsigned subtraction covers the wrap: 0
    // after 0xFFFFFFFF differs by 1 and is no loss, while 9 after 7 gives 2 and is reported, as is
    // a repeated number.
    if (last != 0 && t.sequence - last != 1 && reported) {
        std::uint64_t delay = Infra::CTime::getCurrentMilliSecond() - t.handOverTime;
        STREAMSVR_LOG(CStreamLog::levelDebug,
                      "The Event:Lost Packet Happened! Statis: last[%d] -> new[%d], trackid=%d, frametype=%c."
                      "delay=%llu(ms) \n",
                      static_cast<int>(last), static_cast<int>(t.sequence), track, static_cast<char>(t.frameType),
                      static_cast<unsigned long long>(delay));
        if ((flags & flagLostFrame) && m_observer) {
            MediaEventInfo ev = {static_cast<std::uint32_t>(track), 10, kLostFrame, 0};
            m_observer->onSessionEvent(eventLostFrame, &ev);
        }
    }
    // Stored after a gap as well, so one gap is reported once and not again on the frames that
    // follow.
    m_last_sequence[track].store(t.sequence, std::memory_order_relaxed);
}

}  // namespace StreamSvr
}  // namespace Orvane
