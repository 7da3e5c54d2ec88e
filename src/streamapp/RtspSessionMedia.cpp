// The RTSP session's side of its media session: creation with the session's
// options, the receive configuration of each track, play, stop and the
// packet procedure.
#include "streamapp/RtspClientSessionImpl.h"

#include <cctype>
#include <cstdio>

#include "streamapp/OnvifTalkStreamSource.h"
#include "streamapp/TransformatFactory.h"
#include "streamsvr/format/SdpParser.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/session/MediaSession.h"

#define APP_LOG(level, ...) STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_APP, level, __VA_ARGS__)

namespace Orvane {
namespace StreamApp {

using StreamSvr::CMediaSession;
using StreamSvr::CStreamLog;

namespace {

// The description the data sink hands its transformats: every received
// media must be parsed at its media index. The transformats take a
// "sendonly" media (a device that marks what it sends) under its control
// track id in role 0 and skip it in role 1, so role 1 with the direction
// lines of the received media taken out puts each one at its index whatever
// its trackID says.
std::string receivedView(const std::string& sdp)
{
    std::string out;
    out.reserve(sdp.size());
    std::size_t at = 0;
    while (at < sdp.size()) {
        std::size_t end = sdp.find('\n', at);
        std::size_t next = end == std::string::npos ? sdp.size() : end + 1;
        std::string line = sdp.substr(at, next - at);
        std::string bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r' || bare.back() == ' '))
            bare.pop_back();
        for (char& c : bare)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (bare != "a=sendonly")
            out += line;
        at = next;
    }
    return out;
}

}  // namespace

int CRtspClientSessionImpl::mediaCreate(bool retireOld)
{
    if (m_mediaSession) {
        if (retireOld) {
            // A channel of the old connection may still feed it.
            if (m_retiredMedia)
                mediaDestroy(m_retiredMedia);
            m_retiredMedia = m_mediaSession;
            m_mediaSession = nullptr;
        } else {
            mediaDestroy(m_mediaSession);
        }
    }
    CMediaSession* session = CMediaSession::create(this);
    if (!session)
        return -1;
    std::uint32_t flags = m_streamFlags & 1u;
    session->setOption(StreamSvr::MEDIA_SESSION_SINK_OPTION, &flags, sizeof flags);
    if (m_frameStateFlag) {
        std::uint32_t one = 1;
        session->setOption(StreamSvr::MEDIA_SESSION_FRAME_STATE, &one, sizeof one);
    }
    if (m_rtpNonstandard == 1)
        session->setOption(StreamSvr::MEDIA_SESSION_RTP_NONSTANDARD, &m_rtpNonstandard, 1);
    m_mediaSession = session;
    // A packet procedure attached before (a redirect) goes on.
    PacketProc proc;
    {
        Infra::CGuard guard(m_ownerMutex);
        proc = m_packetProc;
    }
    if (!proc.empty())
        session->attachDataProc(StreamSvr::packetOwnFrames, proc);
    return 0;
}

void CRtspClientSessionImpl::mediaDestroy(StreamSvr::CMediaSession*& session)
{
    if (!session)
        return;
    StreamSvr::MediaStopInfo all;
    session->stopMedia(all);
    session->destroy();
    session = nullptr;
}

bool CRtspClientSessionImpl::mediaReady() const
{
    return m_mediaSession != nullptr;
}

int CRtspClientSessionImpl::mediaInitData(int kind)
{
    StreamSvr::MediaDataAttr attr;
    attr.attr = static_cast<std::uint32_t>(kind);
    attr.src_type = (kind & StreamSvr::mediaDataOut) ? StreamSvr::mediaSourceLive : StreamSvr::mediaSourceNone;
    attr.sourceId = m_talkSourceName.c_str();
    if (kind & StreamSvr::mediaDataOut)
        attr.liveCreateProc =
            StreamSvr::LiveStreamCreateProc(&CRtspClientSessionImpl::createTalkSource, this);
    return m_mediaSession->initData(attr);
}

StreamSvr::ILiveStreamSource* CRtspClientSessionImpl::createTalkSource(const char*)
{
    // The back channel's stream: the session's SDP as its description.
    StreamSvr::LiveStreamInfo info;
    info.clear();
    info.type = 1;
    const char* sdp = m_sdp->getSdp();
    if (sdp)
        std::snprintf(info.text, sizeof info.text, "%s", sdp);
    return COnvifTalkStreamSource::create(info);
}

int CRtspClientSessionImpl::mediaStartStreaming()
{
    return m_mediaSession ? m_mediaSession->startStreaming(CMediaSession::StreamProc()) : -1;
}

int CRtspClientSessionImpl::bindMediaChannel(StreamSvr::CTransportChannel* channel)
{
    return m_mediaSession ? m_mediaSession->init(channel, nullptr) : -1;
}

int CRtspClientSessionImpl::mediaConfig(int index, int direction, int rtp, int rtcp, int sinkType, bool needRtcp)
{
    StreamSvr::MediaConfigInfo info;
    info.mediaIndex = index;
    info.dataDirection = static_cast<std::uint32_t>(direction);
    info.rtp_channel = rtp;
    info.rtcp_channel = needRtcp ? rtcp : -1;
    info.pkttype = sinkType;
    info.maxPacketSize = 1460;
    info.dataSinkTransformatProc = StreamSvr::TransformatCreateProc(&TransformatFactory::create);
    info.sendTransformatProc = StreamSvr::TransformatCreateProc(&TransformatFactory::create);
    info.trackDesc.type = 1;
    info.trackDesc.text = m_backChannel ? m_info->describeReply.body : receivedView(m_info->describeReply.body);
    info.need_rtcp = needRtcp ? 1 : 0;
    StreamSvr::MediaConfigResult result;
    return m_mediaSession->configMedia(info, result);
}

int CRtspClientSessionImpl::mediaPlay()
{
    if (!m_mediaSession)
        return -1;
    StreamSvr::MediaPlayInfo play;
    play.mediaIndex = -1;
    play.speed = m_info->play.speed;
    const RangeInfo& range = m_info->play.range;
    switch (range.kind) {
    case RangeInfo::NPT:
        play.rangeType = StreamSvr::mediaRangeNpt;
        play.range.nptStart = range.nptStart;
        play.range.nptEnd = range.nptEnd > 0.0 ? range.nptEnd : 0.0;
        break;
    case RangeInfo::BYTE:
        play.rangeType = StreamSvr::mediaRangeByte;
        play.range.byteStart = range.byteStart;
        play.range.byteEnd = range.byteEnd;
        break;
    case RangeInfo::CLOCK: {
        play.rangeType = StreamSvr::mediaRangeClock;
        const ClockTime* from[] = {&range.clockStart, &range.clockEnd};
        StreamSvr::MediaClockTime* to[] = {&play.range.clockStart, &play.range.clockEnd};
        for (int i = 0; i < 2; ++i) {
            to[i]->year = from[i]->year;
            to[i]->month = from[i]->month;
            to[i]->day = from[i]->day;
            to[i]->hour = from[i]->hour;
            to[i]->minute = from[i]->minute;
            to[i]->second = from[i]->second;
        }
        break;
    }
    default: break;
    }
    StreamSvr::MediaPlayResponseInfo response;
    return m_mediaSession->playMedia(play, response);
}

int CRtspClientSessionImpl::mediaStop()
{
    if (!m_mediaSession)
        return 0;
    StreamSvr::MediaStopInfo all;
    return m_mediaSession->stopMedia(all);
}

int CRtspClientSessionImpl::mediaAttach(const PacketProc& proc)
{
    {
        Infra::CGuard guard(m_ownerMutex);
        m_packetProc = proc;
    }
    // Not under the session lock: the sink's lock is held while frames are
    // delivered, and a frame callback may take locks that are held around
    // calls into this session.
    StreamSvr::CMediaSession* media;
    {
        Infra::CGuard guard(m_mutex);
        media = m_mediaSession;
    }
    return media ? media->attachDataProc(StreamSvr::packetOwnFrames, proc) : -1;
}

int CRtspClientSessionImpl::mediaDetach()
{
    bool attached;
    {
        Infra::CGuard guard(m_ownerMutex);
        attached = !m_packetProc.empty();
        m_packetProc = PacketProc();
    }
    // Nothing attached, nothing to detach: a close before the description
    // (no data sink yet) is no fault.
    if (!attached)
        return 0;
    StreamSvr::CMediaSession* media;
    {
        Infra::CGuard guard(m_mutex);
        media = m_mediaSession;
    }
    return media ? media->detachDataProc(StreamSvr::packetOwnFrames) : -1;
}

int CRtspClientSessionImpl::attachPacketProc(const PacketProc& proc)
{
    return mediaAttach(proc);
}

int CRtspClientSessionImpl::detachPacketProc()
{
    return mediaDetach();
}

}  // namespace StreamApp
}  // namespace Orvane
