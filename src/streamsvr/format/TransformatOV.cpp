/*
 * Packs own frames for sending: each selected track gets its own RTP packer, while a packetTs
 * destination runs all tracks through one muxer in slot 0. setParameter reads the SDP, picks the
 * tracks and hands each packer its start state, so it has to run before frames are put in.
 * getTrackInfo fetches the packer's current sequence number and time stamp into m_pack_state and
 * the track record, and restorePackState writes that copy back. getPacket also keeps the sent
 * octet and packet counts. The interleaved variant differs in log name, source type and a size
 * filter.
 */
#include "streamsvr/format/TransformatOV.h"

#include "streamsvr/format/Rtp2Frame.h"
#include "streamsvr/format/SdpHelper.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/StreamRandom.h"

namespace Orvane {
namespace StreamSvr {

// Log lines carry the source names "transformatov" and
// "transformatovinterleave", which are part of their text.
#define OV_LOG_OBJ(level, ...) STREAMSVR_LOG_OBJ_AT("transformatov", nullptr, level, __VA_ARGS__)
#define OVI_LOG_OBJ(level, ...) STREAMSVR_LOG_OBJ_AT("transformatovinterleave", nullptr, level, __VA_ARGS__)

// Passes quiet as false, so this class logs its own creation and destruction; the interleaved
// class passes true and logs under its own name.
CTransformatOV::CTransformatOV(int dstType) : CTransformatOV(dstType, false)
{
    OV_LOG_OBJ(CStreamLog::levelDebug, "create CTransformatOV, dstPktType=%d\n", dstType);
}

CTransformatOV::CTransformatOV(int dstType, bool quiet) : m_configured(false), m_quiet(quiet)
{
    m_dst_packet_type = static_cast<std::uint32_t>(dstType);
    m_src_packet_type = packetOwnFrames;
    for (MediaTrackInfo& t : m_track_info) {
        // One random 16-bit value starts both the sequence number and the time stamp, which
        // setParameter later copies into the packer.
        std::uint16_t start = streamRandom16();
        t.lastSequence = start;
        t.rtpTimestamp = start;
    }
}

CTransformatOV::~CTransformatOV()
{
    if (!m_quiet)
        OV_LOG_OBJ(CStreamLog::levelInfo, "destroy CTransformatOV, dstPktType=%d\n",
                          static_cast<int>(m_dst_packet_type));
}

bool CTransformatOV::isRtpDestination() const
{
    return m_dst_packet_type == packetRtp || m_dst_packet_type == packetRtpOwnFrames ||
           m_dst_packet_type == packetTsOverRtp;
}

// May be called again: the SDP is parsed anew, but once m_configured is set an RTP track only gets
// a fresh interleave record and its start state is not sent a second time. m_configured is set at
// the very end, so after a failed call the next one goes the full way again and reuses parsers
// that already exist.
int CTransformatOV::setParameter(const TransformatParam* param)
{
    OV_LOG_OBJ(CStreamLog::levelDebug, "CTransformatOV::setParameter, init state is %d \n",
                      m_configured ? 1 : 0);
    CSdpParser sdp;
    if (attachSdp(param, sdp) < 0)
        return -1;
    int total = sdp.getMediaTotalNum();
    if (total == 0) {
        OV_LOG_OBJ(CStreamLog::levelError, "CTransformatOV getMediaTotal is 0 \n");
        return -1;
    }
    OV_LOG_OBJ(CStreamLog::levelDebug, "CTransformatOV getMediaTotal is %d \n", total);
    CSdpHelper helper(&sdp);
    int lastVideo = -1, lastAudio = -1;
    for (int i = 0; i < total; ++i) {
        int track = -1;
        if (!selectTrack(sdp, i, param->role, false, track))
            continue;
        if (!validIndex(track)) {
            OV_LOG_OBJ(CStreamLog::levelError, "track id error! trackid=%d \n", track);
            return -1;
        }
        std::uint32_t kind = 0xFFFFFFFFu;
        int enc = helper.getPayload(i, &kind, nullptr);
        // At most one of the two is set, as kind has one value; the other stays -1 and reaches the
        // muxer as 0xFFFFFFFF. lastVideo and lastAudio keep the last codec found, so of two audio
        // tracks the second counts for a packetTs muxer.
        int video = kind == CSdpHelper::mediaKindVideo ? enc : -1;
        int audio = kind == CSdpHelper::mediaKindAudio ? enc : -1;
        if (video != -1)
            lastVideo = video;
        if (audio != -1)
            lastAudio = audio;

        RtpPackState state;
        state.encodeType = static_cast<std::uint32_t>(enc < 0 ? 0 : enc);
        int pt = sdp.getMediaPayloadType(i);
        // 33 is the static RTP payload type of an MPEG transport stream, so the SDP's number is
        // used just for other destinations, with 0 in place of a negative one.
        state.payloadType = static_cast<std::uint8_t>(m_dst_packet_type == packetTsOverRtp ? 33 : (pt < 0 ? 0 : pt));
        state.sequence = m_track_info[track].lastSequence;
        state.timestamp = m_track_info[track].rtpTimestamp;
        state.ssrc = m_track_info[track].ssrc;
        state.clockRate = static_cast<std::uint32_t>(helper.getSample(i));
        state.flags = m_dst_packet_type == packetRtpOwnFrames ? RtpPackState::flagWholeOwnFrames : 0;
        OV_LOG_OBJ(CStreamLog::levelDebug, "CTransformatOV m_dst_packet_type is %d \n",
                          static_cast<int>(m_dst_packet_type));
        // A packetTs destination needs no more per track than the codec noted above, since its one
        // muxer is set up after the loop. An unsupported type also passes here and is refused
        // there.
        if (!isRtpDestination())
            continue;
        InterleaveParam il;
        getInterleaveParam(track, il);
        if (m_configured) {
            if (!m_stream_parser[track])
                OV_LOG_OBJ(CStreamLog::levelError, "invalid stream paraser for trackid = %d\n", track);
            else
                m_stream_parser[track]->SetParam(il);
            continue;
        }
        OV_LOG_OBJ(CStreamLog::levelInfo, "CTransformatOV create_stream_parser for mediaIndex %d \n", track);
        int dstStream = m_dst_packet_type == packetTsOverRtp ? streamTsOverRtp : streamRtp;
        if (create_stream_parser(track, streamFrameAuto, dstStream) < 0) {
            OV_LOG_OBJ(CStreamLog::levelError,
                              "create_stream_parser for mediaIndex %d ,StreamType_Frame_Auto --> StreamType_RTP "
                              "failed. \n",
                              track);
            return -1;
        }
        // The start state is kept as well as sent: restorePackState writes it back until
        // getTrackInfo has fetched a newer one.
        m_pack_state[track] = state;
        m_stream_parser[track]->SetParam(state);
        m_stream_parser[track]->SetParam(il);
        m_track_info[track].octetsSent = 0;
        m_track_info[track].packetsSent = 0;
        if (m_dst_packet_type == packetTsOverRtp) {
            OV_LOG_OBJ(CStreamLog::levelInfo, "ts over rtp : ts param (video type:%d, audio type:%d)\n", video,
                              audio);
            TsMuxParam ts = {static_cast<std::uint32_t>(video), static_cast<std::uint32_t>(audio), 7};
            m_stream_parser[track]->SetParam(ts);
        }
    }
    if (m_dst_packet_type == packetTs) {
        OV_LOG_OBJ(CStreamLog::levelDebug, "ts param (video type:%d, audio type:%d)\n", lastVideo, lastAudio);
        if (create_stream_parser(0, streamFrameAuto, streamTs) < 0) {
            OV_LOG_OBJ(CStreamLog::levelError, "create ts muxer failed\n");
            return -1;
        }
        TsMuxParam ts = {static_cast<std::uint32_t>(lastVideo), static_cast<std::uint32_t>(lastAudio), 7};
        m_stream_parser[0]->SetParam(ts);
        InterleaveParam il;
        getInterleaveParam(0, il);
        // The single transport stream goes out without interleaved framing, but the record still
        // carries the packet size.
        il.enable = 0;
        m_stream_parser[0]->SetParam(il);
    } else if (!isRtpDestination()) {
        OV_LOG_OBJ(CStreamLog::levelError, "OV transformat do not support type: %d\n",
                          static_cast<int>(m_dst_packet_type));
        return -1;
    }
    m_configured = true;
    return 0;
}

int CTransformatOV::putPacket(int index, const CMediaFrame& frame)
{
    return CTransformat::putPacket(m_dst_packet_type == packetTs ? 0 : index, frame);
}

int CTransformatOV::getPacket(int index, CMediaFrame& out)
{
    if (isRtpDestination() && validIndex(index)) {
        // The sink reuses one frame for its whole drain loop: the frame
        // handed out last time is counted now.
        std::uint32_t length = out.valid() ? out.size() : 0;
        m_track_info[index].octetsSent += length;
        // Rounds up to whole packets: 3000 octets at 1460 give (3000 + 1459) / 1460 = 3, and an
        // empty out gives 1459 / 1460 = 0. The counting has to come before the base call, which
        // overwrites out.
        m_track_info[index].packetsSent += (length + m_max_packet_size - 1) / m_max_packet_size;
    }
    return CTransformat::getPacket(m_dst_packet_type == packetTs ? 0 : index, out);
}

int CTransformatOV::getTrackInfo(int index, MediaTrackInfo& out)
{
    if (!validIndex(index)) {
        OV_LOG_OBJ(CStreamLog::levelError, "invalid trackId:%d\n", index);
        return -1;
    }
    if (isRtpDestination()) {
        if (m_stream_parser[index]) {
            // Besides serving the caller, this refreshes the snapshot for restorePackState: call
            // it, pack some frames, then restore, and the packer is given the state it had at this
            // call.
            m_stream_parser[index]->GetParam(m_pack_state[index]);
            m_track_info[index].rtpTimestamp = m_pack_state[index].timestamp;
            m_track_info[index].lastSequence = m_pack_state[index].sequence;
        } else {
            m_track_info[index].trackId = index;
        }
    }
    return CTransformat::getTrackInfo(index, out);
}

int CTransformatOV::restorePackState(int index)
{
    if (!validIndex(index)) {
        OV_LOG_OBJ(CStreamLog::levelError, "invalid trackId:%d\n", index);
        return -1;
    }
    // With nothing to restore, as for a packetTs muxer or a track without a packer, the answer is
    // still 0.
    if (isRtpDestination() && m_stream_parser[index])
        m_stream_parser[index]->SetParam(static_cast<const RtpPackState&>(m_pack_state[index]));
    return 0;
}

CTransformatOVInterleave::CTransformatOVInterleave(int dstType) : CTransformatOV(dstType, true)
{
    m_src_packet_type = packetOwnInterleaved;
    OVI_LOG_OBJ(CStreamLog::levelInfo, "create CTransformatOVInterleave, dstPktType=%d\n", dstType);
}

CTransformatOVInterleave::~CTransformatOVInterleave()
{
    OVI_LOG_OBJ(CStreamLog::levelInfo, "destroy CTransformatOVInterleave, dstPktType=%d\n",
                      static_cast<int>(m_dst_packet_type));
}

int CTransformatOVInterleave::putPacket(int index, const CMediaFrame& frame)
{
    // Validity is checked before size() is read. A skipped frame answers 0, the same as a parser
    // that needs more input.
    if (!frame.valid())
        return -1;
    if (frame.size() == 6)
        return 0;
    return CTransformatOV::putPacket(index, frame);
}

} // namespace StreamSvr
} // namespace Orvane
