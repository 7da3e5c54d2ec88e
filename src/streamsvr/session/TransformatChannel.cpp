/*
 * Runs frames through an optional converter and distributes the results. With a converter,
 * inputFrame puts each frame in, drains the packets that come out and stamps them with the source
 * frame's metadata; without one it passes a copy straight to the attached procedures. Converted
 * packets go to the procedures until a first sender is attached, and from then on to the send
 * buffer. Conversion starts only after setParameter. A channel is made by create and ended by
 * destroy.
 */
#include "streamsvr/session/TransformatChannel.h"

#include <algorithm>
#include <new>

#include "infra/Time.h"
#include "netframework/MediaBuffer.h"
#include "streamsvr/format/FrameInfo.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/StreamRandom.h"
#include "streamsvr/session/FrameState.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// Decides only the low part of the tag in putToBuffer: 1 for these types, 10 for others.
bool keyFrame(int type) { return type == 'I' || type == 'J' || type == 1; }

} // namespace

CTransformatChannel* CTransformatChannel::create(ITransformat* transformat)
{
    return new (std::nothrow) CTransformatChannel(transformat);
}

CTransformatChannel::CTransformatChannel(ITransformat* transformat)
    : m_transformat(transformat), m_dataSignal(dataSlots), m_count(0), m_buffer(nullptr), m_enabled(false)
{
    // Random starts from the shared generator: channels made in the same
    // second still differ.
    for (MediaTrackInfo& t : m_track) {
        // These values are reported by getTrackInfo only when there is no transformat. One random
        // number serves both timestamp and SSRC, and the sequence is its remainder: 20500 gives
        // 500.
        t = MediaTrackInfo();
        std::uint32_t r = streamRandom(32767);
        t.rtpTimestamp = r;
        t.ssrc = r;
        t.lastSequence = static_cast<std::uint16_t>(r % 1000);
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "create transformat channel , ITransformat=%p \n",
                      static_cast<void*>(m_transformat));
}

CTransformatChannel::~CTransformatChannel()
{
    // The transformat is not deleted here, because destroy has already ended it; the private
    // destructor leaves destroy as the way for users to end a channel.
    delete m_buffer;
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "destroy transformat channel , ITransformat=%p \n",
                      static_cast<void*>(m_transformat));
}

void CTransformatChannel::destroy()
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "transformat channel destroy, this:%p!\n", static_cast<void*>(this));
    if (m_transformat) {
        m_transformat->destroy();
        m_transformat = nullptr;
    }
    // No member may be touched after this, and the caller's pointer is dead too.
    delete this;
}

int CTransformatChannel::attach(const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender)
{
    Infra::CGuard guard(m_mutex);
    if (sender == nullptr) {
        int ret = m_dataSignal.attach(proc);
        if (ret < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "transformat channel attach failed!\n");
            return -1;
        }
        ++m_count;
        return ret;
    }
    // A sender is accepted once; a second entry would make m_count disagree with the number of
    // distinct senders.
    if (std::find(m_senders.begin(), m_senders.end(), sender) != m_senders.end())
        return -1;
    // Made for the first sender and kept until the destructor, even when all senders have left.
    // Its existence is what makes inputFrame send converted packets to the buffer instead of the
    // signal.
    if (m_buffer == nullptr) {
        m_buffer = new (std::nothrow) NetFramework::CMediaBuffer;
        if (m_buffer == nullptr)
            return -1;
    }
    m_buffer->AddSender(sender);
    m_senders.push_back(sender);
    return ++m_count;
}

int CTransformatChannel::detach(const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender)
{
    Infra::CGuard guard(m_mutex);
    if (sender == nullptr) {
        int ret = m_dataSignal.detach(proc, true);
        if (ret < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "transformat channel detach failed! ret=%d \n", ret);
            return -1;
        }
        --m_count;
        return ret;
    }
    std::list<NetFramework::CMediaStreamSender*>::iterator it = std::find(m_senders.begin(), m_senders.end(), sender);
    // An unknown sender is refused before m_count changes, so a repeated detach does no harm to
    // the count.
    if (it == m_senders.end())
        return -1;
    if (m_buffer)
        m_buffer->RemoveSender(sender);
    m_senders.erase(it);
    return --m_count;
}

int CTransformatChannel::count()
{
    Infra::CGuard guard(m_mutex);
    return m_count;
}

int CTransformatChannel::setParameter(const MediaParameter& parameter)
{
    // Set even without a transformat, where it has no effect because inputFrame passes frames on
    // before looking at it.
    m_enabled = true;
    if (m_transformat) {
        // The converted parameters live only until the end of this block, and the transformat is
        // given their address.
        TransformatParam p = parameter.toTransformatParam();
        m_transformat->setParameter(&p);
    }
    return 0;
}

int CTransformatChannel::setTrackInfo(int mediaIndex, std::uint8_t interleavedChannel)
{
    if (m_transformat)
        m_transformat->setTrackId(mediaIndex, interleavedChannel);
    return 0;
}

int CTransformatChannel::getTrackInfo(MediaTrackInfo* info, int mediaIndex)
{
    if (info == nullptr)
        return 0;
    // A transformat answers for its own tracks. Without one, an index outside 0 to 7 leaves info
    // untouched, and the result is still 0.
    if (m_transformat) {
        m_transformat->getTrackInfo(mediaIndex, *info);
    } else if (mediaIndex >= 0 && mediaIndex < maxTracks) {
        info->rtpTimestamp = m_track[mediaIndex].rtpTimestamp;
        info->ssrc = m_track[mediaIndex].ssrc;
        info->lastSequence = m_track[mediaIndex].lastSequence;
    }
    return 0;
}

int CTransformatChannel::refreshTrackInfo(int mediaIndex)
{
    if (m_transformat)
        m_transformat->restorePackState(mediaIndex);
    return 0;
}

int CTransformatChannel::setMediaAdapter(MediaAdapterPtr adapter)
{
    if (m_transformat)
        m_transformat->setMediaAdapter(adapter);
    return 0;
}

int CTransformatChannel::inputFrame(int mediaIndex, CMediaFrame& frame)
{
    // Read before conversion, because out is overwritten by getPacket and each resulting packet
    // must carry the source's type and level again.
    int type = frame.getType();
    int level = frame.getLevel();
    CMediaFrame out(frame);
    if (m_transformat == nullptr) {
        out.setType(type);
        out.setLevel(level);
        m_dataSignal(mediaIndex, out);
        return 0;
    }
    // Frames that arrive before setParameter are dropped, and the 0 returned does not show it.
    if (!m_enabled)
        return 0;
    int r = m_transformat->putPacket(mediaIndex, frame);
    // Only 1 means that packets are ready to fetch; any other answer goes back to the caller as it
    // is.
    if (r != 1)
        return r;
    // One input frame may yield several packets, so the loop runs until getPacket returns
    // something other than 0. All of them get the same sequence, auxiliary word and six timestamps
    // from the source frame.
    while (m_transformat->getPacket(mediaIndex, out) == 0) {
        out.setType(type);
        out.setLevel(level);
        out.setSequence(frame.getSequence());
        out.setAuxWord(frame.getAuxWord(0), 0);
        for (int i = 0; i < 6; ++i) {
            std::uint64_t t = frame.getTimeStamp(i);
            // The setter takes the low and the high half separately: 0x100000002 is passed as 2
            // and 1.
            out.setTimeStamp(static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32), i);
        }
        if (m_buffer == nullptr)
            m_dataSignal(mediaIndex, out);
        else
            putToBuffer(mediaIndex, frame, out);
    }
    return r;
}

void CTransformatChannel::putToBuffer(int mediaIndex, CMediaFrame& source, CMediaFrame& out)
{
    // The media index fills the top byte. Index 2 gives 0x02000001 for a key frame and 0x0200000a
    // otherwise; head and body carry the same tag.
    std::uint32_t tag = (static_cast<std::uint32_t>(mediaIndex) << 24) | (keyFrame(source.getType()) ? 1u : 10u);
    // Queued in the order head, frame information, body. A part that is absent or cannot be
    // allocated is left out and the others still go in.
    Stream::CMediaFrame head = out.getHeadPacket();
    if (head.valid()) {
        // The head's own length: a fixed 6 would send two bytes past a
        // 4-byte RTP interleave head.
        if (CMediaFrame* h = new (std::nothrow) CMediaFrame(head))
            m_buffer->Put(h, static_cast<int>(head.size()), 0, tag);
    }
    if (CFrameInfo* info = new (std::nothrow) CFrameInfo) {
        std::uint64_t now = Infra::CTime::getCurrentMilliSecond();
        // Described from the source frame, not the converted packet. The index is doubled, so
        // media 3 is entered as 6, and the millisecond clock is passed as two 32-bit halves.
        if (CFrameState::fillFrameInfo(info, 2 * static_cast<std::uint32_t>(mediaIndex), CFrameState::kindMediaFrame,
                                       &source, static_cast<std::uint32_t>(now),
                                       static_cast<std::uint32_t>(now >> 32)) == 0)
            m_buffer->PutPacket(info, 80);
        else
            info->release();
    }
    if (CMediaFrame* body = new (std::nothrow) CMediaFrame(out))
        m_buffer->Put(body, static_cast<int>(body->size()), 1, tag);
}

} // namespace StreamSvr
} // namespace Orvane
